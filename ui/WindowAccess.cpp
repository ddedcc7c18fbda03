// SPDX-License-Identifier: Apache-2.0
#include "ui/WindowAccess.h"

#include "ui/LinkChoice.h"
#include "ui/MorvDiag.h"

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>
#include <QTableView>

namespace morv {

LiveStatus::LiveStatus(QWidget* parent) : QLabel(parent)
{
    setObjectName(QStringLiteral("LB_LastLine"));
    setTextFormat(Qt::PlainText);
    // As wide as the status bar gives it: the line is cut to fit, never the bar widened.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setAccessibleDescription(QStringLiteral("The latest line of the log"));
}

void LiveStatus::announce(const QString& line)
{
    line_ = line;
    setToolTip(line);
    showLine();
    // The name is what a screen reader says: the line itself. Setting it tells the reader of the
    // change; the alert asks it to speak it though the focus is elsewhere.
    setAccessibleName(line);
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
    emit announced(line);
}

void LiveStatus::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    showLine();
}

void LiveStatus::showLine()
{
    setText(fontMetrics().elidedText(line_, Qt::ElideRight, std::max(0, contentsRect().width())));
}

namespace {

// Moving through the list with these keys changes its current row, as a click does.
bool MovesInList(int key)
{
    switch (key) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Space:
    case Qt::Key_Select:
        return true;
    default:
        return false;
    }
}

// Fills the fields when the keyboard has moved the list's current row: on the key's release, as
// a click fills them on the button's, once the view has moved.
class ListKeys : public QObject {
public:
    ListKeys(TTheMorv& window) : QObject(&window), window_(window) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyRelease) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (!key->isAutoRepeat() && MovesInList(key->key()))
                window_.LV_MorvClick();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    TTheMorv& window_;
};

void Name(QWidget* widget, const QString& name, const QString& description = {})
{
    widget->setAccessibleName(name);
    if (!description.isEmpty())
        widget->setAccessibleDescription(description);
}

} // namespace

void SetUpKeyboardAndAccess(TTheMorv& window)
{
    // Shortcuts, each on the window so that it works wherever the focus is.
    auto* discover = new QShortcut(QKeySequence(Qt::Key_F5), &window);
    discover->setObjectName(QStringLiteral("DiscoverKey"));
    QObject::connect(discover, &QShortcut::activated, window.BT_Discover, &QPushButton::click);
    auto* toList = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_L), &window);
    toList->setObjectName(QStringLiteral("ListKey"));
    QObject::connect(toList, &QShortcut::activated, &window,
                     [&window] { window.LV_Morv->setFocus(Qt::ShortcutFocusReason); });
    window.Export1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    window.Exit1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    window.Assign1->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A));
    for (QAction* action : {window.Export1, window.Exit1, window.Assign1}) {
        action->setShortcutContext(Qt::WindowShortcut);
        window.addAction(action);
    }

    // The focus follows the work: keep searching, the link and Discover, the list, the new address, the password,
    // Set; then Assign, Close and the log. The shown fields are skipped while disabled.
    const QList<QWidget*> order = {window.CB_Keep, window.CB_Link, window.BT_Discover, window.LV_Morv, window.ED_IP,
                                   window.ED_Net,  window.ED_Pass,     window.BT_Set,  window.BT_Assign,
                                   window.BT_Close, window.Memo_Info,  window.ED_Mac,  window.ED_Mod};
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
    // The list has the focus first: arrows pick a device at once.
    window.LV_Morv->setFocus(Qt::OtherFocusReason);
    window.LV_Morv->installEventFilter(new ListKeys(window));

    // Accessible names (what a screen reader calls each one) and, where the purpose is not plain
    // from the name, a description.
    Name(window.BT_Discover, QStringLiteral("Discover"),
         QStringLiteral("Searches the network for devices and lists them anew (F5)"));
    Name(window.BT_Set, QStringLiteral("Set"),
         QStringLiteral("Sends the IP address and netmask to the device the MAC address field shows"));
    Name(window.BT_Close, QStringLiteral("Close"));
    Name(window.BT_Assign, QStringLiteral("Assign addresses"),
         QStringLiteral("New addresses for the selected devices, from a range or a plan file (Ctrl+Shift+A)"));
    Name(window.LV_Morv, QStringLiteral("Devices"),
         QStringLiteral("The devices that answered: MAC address, module name, IP address, netmask, link. "
                        "Moving to a row fills the fields below (Ctrl+L)"));
    Name(window.CB_Link, QStringLiteral("Link"), QStringLiteral("The network link Discover searches"));
    Name(window.ED_Mac, QStringLiteral("MAC address"), QStringLiteral("Of the selected device"));
    Name(window.ED_Mod, QStringLiteral("Module name"), QStringLiteral("Of the selected device"));
    Name(window.ED_IP, QStringLiteral("IP address"), QStringLiteral("The IP address Set gives the device"));
    Name(window.ED_Net, QStringLiteral("Netmask"), QStringLiteral("The netmask Set gives the device"));
    Name(window.ED_Pass, QStringLiteral("Password"),
         QStringLiteral("The device's password, sent with Set; it is never stored. Enter presses Set"));
    Name(window.Memo_Info, QStringLiteral("Log"), QStringLiteral("What each discovery and set reported"));
    // Each label names its field: a screen reader reads the label with the field.
    window.Label2->setBuddy(window.ED_Mac);
    window.Label1->setBuddy(window.ED_Mod);
    window.Label3->setBuddy(window.ED_IP);
    window.Label4->setBuddy(window.ED_Net);
    window.Label5->setBuddy(window.ED_Pass);

    // Every new line of the log is told to screen readers through the live status.
    auto* live = new LiveStatus(&window);
    window.statusBar()->addWidget(live, 2);
    QObject::connect(&window, &TTheMorv::lineAdded, live, &LiveStatus::announce);
}

} // namespace morv
