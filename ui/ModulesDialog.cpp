// SPDX-License-Identifier: Apache-2.0
#include "ui/ModulesDialog.h"

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace morv {

// Builds the whole dialog once from the entries, copying their texts, so it neither follows later
// changes nor needs the list afterwards. A label names the folders searched, worked out from the
// environment as it stands now, and a read-only table below has one row per entry in the loader's
// order. The width is settled last, because it depends on the filled columns.
ModulesDialog::ModulesDialog(const std::vector<ModuleEntry>& entries, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ModulesDialog"));
    setWindowTitle(QStringLiteral("Modules"));
    auto* layout = new QVBoxLayout(this);

    auto* where = new QLabel(
        QStringLiteral("Modules come from --module, then %1.")
            .arg(ModuleFolders(qEnvironmentVariable("XDG_DATA_HOME"), qEnvironmentVariable("HOME"),
                               PackageModuleFolder())
                     .join(QStringLiteral(" and "))),
        this);
    where->setWordWrap(true);
    where->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(where);

    TW_Modules = new QTableWidget(static_cast<int>(entries.size()), 4, this);
    TW_Modules->setObjectName(QStringLiteral("TW_Modules"));
    TW_Modules->setHorizontalHeaderLabels(
        {QStringLiteral("Name"), QStringLiteral("Version"), QStringLiteral("Path"), QStringLiteral("State")});
    TW_Modules->verticalHeader()->hide();
    TW_Modules->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TW_Modules->setSelectionBehavior(QAbstractItemView::SelectRows);
    TW_Modules->setWordWrap(false);
    for (int row = 0; row < static_cast<int>(entries.size()); ++row) {
        const ModuleEntry& e = entries[static_cast<std::size_t>(row)];
        const QString cells[4] = {e.name, e.version, e.path, StateText(e)};
        for (int column = 0; column < 4; ++column) {
            // The table takes ownership in setItem. The tooltip gives the full text where a narrow
            // column cuts it.
            auto* item = new QTableWidgetItem(cells[column]);
            item->setToolTip(cells[column]);
            TW_Modules->setItem(row, column, item);
        }
    }
    // Only after the cells are filled, since the widths are taken from their contents.
    TW_Modules->resizeColumnsToContents();
    TW_Modules->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(TW_Modules);
    if (entries.empty())
        layout->addWidget(new QLabel(QStringLiteral("No module was found."), this));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // The Close button has the reject role, so it arrives as rejected.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // As wide as the table's columns, so that every reason reads whole, within the screen.
    const int tableWidth = TW_Modules->horizontalHeader()->length() + 2 * TW_Modules->frameWidth()
        + TW_Modules->verticalScrollBar()->sizeHint().width();
    const int margins = layout->contentsMargins().left() + layout->contentsMargins().right();
    // At least 560, then at most the screen less 40: a table needing 1500 on a screen 1366 wide
    // gives 1326. The screen limit is applied last and so wins over the minimum.
    int width = std::max(560, tableWidth + margins);
    if (const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
        width = std::min(width, screen->availableGeometry().width() - 40);
    resize(width, 280);
}

} // namespace morv
