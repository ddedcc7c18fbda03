// SPDX-License-Identifier: Apache-2.0
#include "platform/form.h"

#include <QCloseEvent>
#include <QPointer>
#include <QWindow>

namespace morv {

namespace {

// Refuses the window system's close requests to one window while it exists. Qt accepts such a
// request without asking the widget again while the widget's close is still running, and would
// then take the window away under a close handler that is still waiting.
class CloseRequestBlocker : public QObject {
public:
    explicit CloseRequestBlocker(QWindow* window) : window_(window)
    {
        if (window_)
            window_->installEventFilter(this);
    }
    ~CloseRequestBlocker() override
    {
        if (window_)
            window_->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override
    {
        if (event->type() != QEvent::Close)
            return false;
        event->ignore();
        return true;
    }

private:
    QPointer<QWindow> window_;
};

} // namespace

TForm::TForm(QWidget* parent)
    : QMainWindow(parent)
{
}

void TForm::closeEvent(QCloseEvent* event)
{
    TCloseAction action = caHide;
    if (OnClose) {
        // While the handler runs (it may wait, dispatching events), a second close request from
        // the window system is refused: the first one decides.
        const CloseRequestBlocker blocker(windowHandle());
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
