#include "platform/form.h"

#include <QCloseEvent>

namespace morv {

TForm::TForm(QWidget* parent)
    : QMainWindow(parent)
{
}

void TForm::closeEvent(QCloseEvent* event)
{
    TCloseAction action = caHide;
    if (OnClose) {
        // Copy first: the handler may reassign OnClose while it runs.
        const TCloseEvent handler = OnClose;
        handler(this, action);
    }
    if (action == caNone) {
        event->ignore();
        return;
    }
    event->accept();
    if (action == caMinimize) {
        event->ignore();
        showMinimized();
    }
}

} // namespace morv
