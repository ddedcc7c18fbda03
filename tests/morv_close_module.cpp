// SPDX-License-Identifier: Apache-2.0
// Preloaded into the morv program by morv_close_test: once the main window is shown, it closes the
// window the way MORV_TEST_CLOSE names, as a user does, and says so on standard error.
//   window  a close event to the window, as the window system sends for its title bar's button
//   exit    File > Exit
//   button  the Close button
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QMainWindow>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

QMainWindow* ShownMainWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* window = qobject_cast<QMainWindow*>(widget);
        if (window && window->objectName() == QLatin1String("TheMorv") && window->isVisible() && window->windowHandle()
            && window->windowHandle()->isExposed())
            return window;
    }
    return nullptr;
}

bool CloseAsAsked(QMainWindow& window)
{
    const char* way = std::getenv("MORV_TEST_CLOSE");
    if (!way)
        return false;
    if (std::strcmp(way, "window") == 0) {
        QCoreApplication::postEvent(window.windowHandle(), new QCloseEvent);
    } else if (std::strcmp(way, "exit") == 0) {
        auto* exit = window.findChild<QAction*>(QStringLiteral("Exit1"));
        if (!exit)
            return false;
        exit->trigger();
    } else if (std::strcmp(way, "button") == 0) {
        auto* button = window.findChild<QPushButton*>(QStringLiteral("BT_Close"));
        if (!button)
            return false;
        button->click();
    } else {
        return false;
    }
    std::fprintf(stderr, "morv_close_module: closed by %s\n", way);
    return true;
}

void Start()
{
    auto* poll = new QTimer(QCoreApplication::instance());
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, [poll] {
        QMainWindow* window = ShownMainWindow();
        if (!window)
            return;
        poll->stop();
        if (!CloseAsAsked(*window))
            std::fprintf(stderr, "morv_close_module: cannot close the window as MORV_TEST_CLOSE asks\n");
    });
    poll->start();
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(Start)
