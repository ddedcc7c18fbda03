/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// Help > Modules…: every module the program found, with its name, version, path and whether it
// was loaded or refused and why.
#include <QDialog>

#include <vector>

#include "ui/ModuleLoader.h"

class QTableWidget;

namespace morv {

class ModulesDialog : public QDialog {
public:
    ModulesDialog(const std::vector<ModuleEntry>& entries, QWidget* parent = nullptr);

    QTableWidget* TW_Modules = nullptr;
};

} // namespace morv
