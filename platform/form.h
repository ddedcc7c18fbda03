/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// A main window whose close goes through an assignable OnClose(sender, action) event.
#include "platform/closeevent.h"

#include <QMainWindow>

namespace morv {

class TForm : public QMainWindow, public CloseEventHost {
    Q_OBJECT
public:
    explicit TForm(QWidget* parent = nullptr);

protected:
    // Runs OnClose with the action caHide; caNone keeps the window open.
    void closeEvent(QCloseEvent* event) override;
};

} // namespace morv
