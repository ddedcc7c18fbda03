// SPDX-License-Identifier: Apache-2.0
// The main window without a mouse and through Qt's accessibility interface (QAccessible), offscreen
// in a private network namespace against morv-sim: every focusable widget has a name and the role
// its kind calls for, F5, the arrow keys, Tab, typing and Enter perform a discovery and a set
// with no mouse event at all, each new log line is told to screen readers, no two commands share a
// key; and the settings file: what it keeps survives a restart, a damaged file is ignored with one
// line and written anew, and the password is never in it.
#include "tests/support/window_fixture.h"
#include "ui/AssignDialog.h"
#include "ui/DeviceListModel.h"
#include "ui/LinkChoice.h"
#include "ui/MorvDiag.h"
#include "ui/WindowAccess.h"
#include "ui/WindowSettings.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QShortcut>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <set>

// QStrings in failure messages as text.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace morv::test {
namespace {

// The role a widget of each kind reads as.
QAccessible::Role ExpectedRole(const QWidget* widget)
{
    if (qobject_cast<const QPushButton*>(widget))
        return QAccessible::PushButton;
    if (qobject_cast<const QComboBox*>(widget))
        return QAccessible::ComboBox;
    if (qobject_cast<const QRadioButton*>(widget))
        return QAccessible::RadioButton;
    if (qobject_cast<const QCheckBox*>(widget))
        return QAccessible::CheckBox;
    if (qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QPlainTextEdit*>(widget))
        return QAccessible::EditableText;
    if (qobject_cast<const QTableView*>(widget))
        return QAccessible::Table;
    return QAccessible::NoRole;
}

// Every widget of `top` that Tab can reach: named, and of the role its kind calls for.
void ExpectNamedAndOfTheirRole(QWidget* top, int atLeast)
{
    int checked = 0;
    for (QWidget* widget : top->findChildren<QWidget*>()) {
        if (!(widget->focusPolicy() & Qt::TabFocus) || !widget->isVisibleTo(top) || widget->focusProxy())
            continue;
        SCOPED_TRACE(widget->objectName().toStdString() + " " + widget->metaObject()->className());
        QAccessibleInterface* access = QAccessible::queryAccessibleInterface(widget);
        ASSERT_NE(access, nullptr);
        EXPECT_FALSE(access->text(QAccessible::Name).trimmed().isEmpty());
        const QAccessible::Role role = ExpectedRole(widget);
        EXPECT_NE(role, QAccessible::NoRole) << "a focusable widget of a kind this test does not know";
        EXPECT_EQ(access->role(), role);
        ++checked;
    }
    EXPECT_GE(checked, atLeast);
}

// The letters Alt takes to each widget of `top` (buttons, labels, menu titles); none twice.
void ExpectNoMnemonicTwice(QWidget* top, int atLeast)
{
    std::map<QChar, QString> taken;
    const auto note = [&](const QString& text) {
        const qsizetype at = text.indexOf(u'&');
        if (at < 0 || at + 1 >= text.size())
            return;
        const QChar letter = text[at + 1].toLower();
        const auto [where, added] = taken.emplace(letter, text);
        EXPECT_TRUE(added) << "Alt+" << QString(letter).toStdString() << ": " << text.toStdString() << " and "
                           << where->second.toStdString();
    };
    for (const QAbstractButton* button : top->findChildren<QAbstractButton*>())
        if (button->isVisibleTo(top))
            note(button->text());
    for (const QLabel* label : top->findChildren<QLabel*>())
        if (label->isVisibleTo(top) && label->buddy())
            note(label->text());
    if (auto* window = qobject_cast<QMainWindow*>(top))
        for (const QAction* menu : window->menuBar()->actions())
            note(menu->text());
    EXPECT_GE(static_cast<int>(taken.size()), atLeast);
}

// Counts the mouse events that reach any object.
class MouseCounter : public QObject {
public:
    int count = 0;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            ++count;
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }
};

class AccessTest : public WindowFixture {
protected:
    // Opens the window, active, so that its shortcuts take keys.
    void OpenActive()
    {
        Open();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    // A key as the operator presses it: to whatever has the focus.
    void Press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, static_cast<Qt::Key>(key), modifiers);
    }
    void Type(const QString& text)
    {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClicks(focus, text);
    }
};

TEST_F(AccessTest, EveryFocusableWidgetHasANameAndItsRole)
{
    Open();
    ReportDiscovered("MORV-SIM", "020000000071", "10.7.1.1", "255.255.0.0", "eth1");
    ASSERT_TRUE(WaitForRows(1));
    ExpectNamedAndOfTheirRole(window.get(), 9);
    // Where the purpose is not plain from the name, a description: the password is never stored.
    QAccessibleInterface* password = QAccessible::queryAccessibleInterface(window->ED_Pass);
    EXPECT_EQ(password->text(QAccessible::Name), "Password");
    EXPECT_TRUE(password->text(QAccessible::Description).contains("never stored"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(window->ED_IP)->text(QAccessible::Name), "IP address");
    // The list's rows read whole: MAC, module, IP, netmask, link, in every cell of the row.
    QAccessibleTableInterface* table = QAccessible::queryAccessibleInterface(window->LV_Morv)->tableInterface();
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->rowCount(), 1);
    for (int column = 0; column < table->columnCount(); ++column) {
        QAccessibleInterface* cell = table->cellAt(0, column);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->text(QAccessible::Name), "020000000071, MORV-SIM, 10.7.1.1, 255.255.0.0, eth1");
    }
    ExpectNoMnemonicTwice(window.get(), 10);
    // Each command's key, and none bound twice.
    EXPECT_EQ(window->Export1->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_E));
    EXPECT_EQ(window->Exit1->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    EXPECT_EQ(window->Assign1->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A));
    std::set<QKeySequence> keys;
    int bound = 0;
    for (const QAction* action : window->findChildren<QAction*>())
        for (const QKeySequence& key : action->shortcuts())
            keys.insert(key), ++bound;
    for (const QShortcut* shortcut : window->findChildren<QShortcut*>())
        keys.insert(shortcut->key()), ++bound;
    EXPECT_EQ(static_cast<int>(keys.size()), bound);
    EXPECT_TRUE(keys.count(QKeySequence(Qt::Key_F5)) && keys.count(QKeySequence(Qt::CTRL | Qt::Key_L)));
}

// F5, the arrow keys, Tab, typing and Enter: a discovery and a set on simulated devices, with no
// mouse event anywhere.
TEST_F(AccessTest, ADiscoveryAndASetFromTheKeyboardAlone)
{
    StartSim({"--devices", "2", "--mac", "020000000081", "--ip", "10.8.1.1", "--netmask", "255.255.255.0",
              "--password", "pw"});
    MouseCounter mouse;
    qApp->installEventFilter(&mouse);
    OpenActive();
    ASSERT_TRUE(WaitForRows(2));
    ASSERT_TRUE(WaitUntilNothingPending());
    EXPECT_EQ(QApplication::focusWidget(), window->LV_Morv); // the list has the focus at start
    // F5 from anywhere: a new discovery empties and fills the list again.
    window->ED_IP->setFocus();
    Press(Qt::Key_F5);
    EXPECT_EQ(Rows(), 0);
    ASSERT_TRUE(WaitForRows(2));
    // Ctrl+L to the list; Home picks the top row and fills the fields, Down the next one.
    Press(Qt::Key_L, Qt::ControlModifier);
    ASSERT_EQ(QApplication::focusWidget(), window->LV_Morv);
    // Home goes to the top row; Space selects it and fills the fields, Down goes on to the next.
    Press(Qt::Key_Home);
    Press(Qt::Key_Space);
    EXPECT_EQ(window->ED_Mac->text(), Cell(0, DeviceListModel::ColumnMac));
    Press(Qt::Key_Down);
    const QString mac = Cell(1, DeviceListModel::ColumnMac);
    EXPECT_EQ(window->ED_Mac->text(), mac);
    EXPECT_EQ(window->ED_IP->text(), Cell(1, DeviceListModel::ColumnIp));
    // Tab goes on to the IP address, the netmask and the password; each typed over.
    Press(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), window->ED_IP);
    Type("10.8.1.99");
    Press(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), window->ED_Net);
    Type("255.255.0.0");
    Press(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), window->ED_Pass);
    Type("pw");
    // Then Set, and Enter in the password field presses it.
    EXPECT_EQ(QApplication::focusWidget()->nextInFocusChain(), window->BT_Set);
    Press(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Lines().size() >= 3; }, GenerousMs)) << Lines().join('|').toStdString();
    EXPECT_EQ(Lines()[0].left(23), "Set Device " + mac);
    EXPECT_TRUE(Lines()[1].startsWith(mac + " : Set OK ! at ")) << Lines()[1].toStdString();
    EXPECT_TRUE(Lines()[2].startsWith(mac + " : read back 10.8.1.99 255.255.0.0 at ")) << Lines()[2].toStdString();
    EXPECT_EQ(Cell(Captions().indexOf(mac), DeviceListModel::ColumnIp), "10.8.1.99");
    qApp->removeEventFilter(&mouse);
    EXPECT_EQ(mouse.count, 0);
}

// The dialogs from the keyboard: Ctrl+Shift+A opens Assign addresses for the selected rows, Esc
// closes it; its fields are named too.
TEST_F(AccessTest, TheAssignDialogOpensAndClosesByKeyAndIsNamed)
{
    OpenActive();
    ReportDiscovered("MORV-SIM", "020000000091", "10.9.1.1", "255.255.0.0");
    ASSERT_TRUE(WaitForRows(1));
    Press(Qt::Key_Home);
    Press(Qt::Key_Space);
    Press(Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    AssignDialog* dialog = window->AssignWindow();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    ExpectNamedAndOfTheirRole(dialog, 5);
    ExpectNoMnemonicTwice(dialog, 5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->isAncestorOf(QApplication::focusWidget()); }, GenerousMs))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "no focus")
        << " active " << (QApplication::activeWindow() ? QApplication::activeWindow()->objectName().toStdString() : "none")
        << " dialog's focus " << (dialog->focusWidget() ? dialog->focusWidget()->objectName().toStdString() : "none");
    EXPECT_TRUE(dialog->BT_Apply->isDefault());
    Press(Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->AssignWindow() == nullptr; }, GenerousMs));
}

// The question a check asks before a set, from the keyboard: it takes the focus, Enter answers its
// default, No, and so does Esc; nothing is sent either way, and the reason goes to the log.
TEST_F(AccessTest, TheConfirmationAnswersFromTheKeyboardWithNoAsItsDefault)
{
    OpenActive();
    ASSERT_TRUE(WaitUntilNothingPending());
    window->Clear1Click();
    ReportDiscovered("PUMP", "020000000061", "10.6.0.1", "255.255.255.0");
    ASSERT_TRUE(WaitForRows(1));
    Press(Qt::Key_L, Qt::ControlModifier);
    Press(Qt::Key_Home);
    Press(Qt::Key_Space);
    ASSERT_EQ(window->ED_Mac->text(), "020000000061");
    for (const int answer : {Qt::Key_Return, Qt::Key_Escape}) {
        SCOPED_TRACE(answer == Qt::Key_Return ? "Enter" : "Esc");
        // Back to the window once the box has gone (offscreen there is no window manager to do it).
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        window->ED_IP->setFocus(Qt::ShortcutFocusReason);
        window->ED_IP->setText(QStringLiteral("10.6.0.255")); // the subnet's broadcast address: asks
        window->ED_Pass->setFocus(Qt::ShortcutFocusReason);
        const qsizetype before = Lines().size();
        Press(Qt::Key_Return); // Set
        QMessageBox* box = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                box = window->findChild<QMessageBox*>(QStringLiteral("ConfirmSet"));
                return box && box->isVisible() && box->isAncestorOf(QApplication::focusWidget());
            },
            GenerousMs));
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
        Press(answer);
        ASSERT_TRUE(QTest::qWaitFor([&] { return Lines().size() == before + 1; }, GenerousMs));
        EXPECT_TRUE(Lines().last().startsWith("Bad Attribute Value! (")) << Lines().last().toStdString();
        EXPECT_EQ(window->ProtocolControl()->Outstanding(), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window->findChild<QMessageBox*>(QStringLiteral("ConfirmSet")); },
                                    GenerousMs));
    }
}

// Each new log line reaches screen readers: the live status takes it as its accessible name (a
// name change is what tells a screen reader), read back through the accessibility interface as
// each line comes. (Offscreen no accessibility bridge is active to pass the events on to.)
TEST_F(AccessTest, NewLogLinesAreAnnounced)
{
    Open();
    ASSERT_TRUE(WaitUntilNothingPending());
    window->Clear1Click();
    auto* live = window->findChild<LiveStatus*>(QStringLiteral("LB_LastLine"));
    ASSERT_NE(live, nullptr);
    QStringList announced;
    QObject::connect(live, &LiveStatus::announced, live, [&](const QString& line) {
        EXPECT_EQ(QAccessible::queryAccessibleInterface(live)->text(QAccessible::Name), line);
        EXPECT_TRUE(window->Memo_Info->toPlainText().endsWith(line)); // the log has it already
        announced << line;
    });
    SetToAGoneDevice(); // "Set Device ...", and after its timeout the two lines of no answer
    ASSERT_TRUE(QTest::qWaitFor([&] { return Lines().size() == 3; }, GenerousMs)) << Lines().join('|').toStdString();
    EXPECT_EQ(announced, Lines());
    // Shown whole or cut to the status bar's width, never wider than it.
    EXPECT_LE(live->fontMetrics().horizontalAdvance(live->text()), live->contentsRect().width());
    EXPECT_EQ(live->toolTip(), Lines().last());
}

// ---- The settings file ---------------------------------------------------------------------

class SettingsTest : public AccessTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        path = home.filePath(QStringLiteral("morv/morv.conf"));
    }
    void OpenWith()
    {
        window = std::make_unique<TTheMorv>(path);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void Close()
    {
        ASSERT_TRUE(window->close());
        window.reset();
    }
    QByteArray File() const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QStringList SettingsLines() const
    {
        QStringList lines;
        for (const QString& line : Lines())
            if (line.startsWith("The settings file") || line.startsWith("The link"))
                lines << line;
        return lines;
    }

    QTemporaryDir home;
    QString path;
};

TEST_F(SettingsTest, WhatTheWindowKeepsSurvivesARestartAndThePasswordIsNeverStored)
{
    EXPECT_TRUE(DefaultSettingsPath().endsWith("/morv/morv.conf")) << DefaultSettingsPath().toStdString();
    OpenWith();
    EXPECT_TRUE(SettingsLines().isEmpty()); // no file yet: the defaults, said nothing
    const QSize size(window->width() + 120, window->height() + 80);
    window->resize(size);
    QHeaderView* header = window->LV_Morv->horizontalHeader();
    header->moveSection(header->visualIndex(DeviceListModel::ColumnLink), 0);
    const int macWidth = header->sectionSize(DeviceListModel::ColumnMac) + 30;
    header->resizeSection(DeviceListModel::ColumnMac, macWidth);
    window->LV_Morv->sortByColumn(DeviceListModel::ColumnIp, Qt::DescendingOrder);
    window->remembered.exportFolder = home.path();
    window->remembered.exportFormat = QStringLiteral("jsonl");
    window->remembered.assignNetmask = QStringLiteral("255.255.252.0");
    window->ED_Pass->setText(QStringLiteral("Sekr1t-pw"));
    QApplication::processEvents();
    Close();
    const QByteArray written = File();
    ASSERT_FALSE(written.isEmpty());
    EXPECT_FALSE(written.contains("Sekr1t-pw"));
    EXPECT_FALSE(QFile::exists(path + ".new"));

    OpenWith();
    EXPECT_TRUE(SettingsLines().isEmpty()) << Lines().join('|').toStdString();
    header = window->LV_Morv->horizontalHeader();
    EXPECT_EQ(window->size(), size);
    EXPECT_EQ(header->logicalIndex(0), DeviceListModel::ColumnLink);
    EXPECT_EQ(header->sectionSize(DeviceListModel::ColumnMac), macWidth);
    EXPECT_EQ(header->sortIndicatorSection(), DeviceListModel::ColumnIp);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
    EXPECT_EQ(window->remembered.exportFolder, home.path());
    EXPECT_EQ(window->remembered.exportFormat, "jsonl");
    EXPECT_EQ(window->remembered.assignNetmask, "255.255.252.0");
    EXPECT_TRUE(window->ED_Pass->text().isEmpty());
}

// A damaged file (junk, a file of other values) is ignored with one line, the defaults used, and
// at exit written anew, whole; a link that has gone since is said once, and All links used.
TEST_F(SettingsTest, ADamagedFileIsIgnoredWithOneLineAndWrittenAnew)
{
    OpenWith();
    const QSize defaults = window->size();
    Close();
    const struct {
        const char* name;
        QByteArray content;
    } damaged[] = {
        {"junk", QByteArray("\x7f" "ELF\x02\x01\x01\x00\xff\xfe[[[=\n\x00\x01", 16)},
        {"a foreign file", "[General]\nanswer=42\n"},
        {"values of the wrong kind",
         "[morv]\nformat=1\n[window]\ngeometry=nonsense\n[list]\norder=4, 4, 4, 4, 4\nsortColumn=x\n"},
        {"half a file", File().left(File().size() / 2)},
    };
    for (const auto& file : damaged) {
        SCOPED_TRACE(file.name);
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(file.content);
        out.close();
        OpenWith();
        EXPECT_EQ(SettingsLines().size(), 1) << Lines().join('|').toStdString();
        EXPECT_TRUE(SettingsLines().value(0).startsWith("The settings file " + path + " is ignored ("));
        EXPECT_EQ(window->size(), defaults);
        EXPECT_EQ(window->LV_Morv->horizontalHeader()->logicalIndex(0), DeviceListModel::ColumnMac);
        Close();
        // Written anew, whole: read back without a word.
        QSettings reread(path, QSettings::IniFormat);
        EXPECT_EQ(reread.status(), QSettings::NoError);
        EXPECT_EQ(reread.value("morv/format").toInt(), 1);
        OpenWith();
        EXPECT_TRUE(SettingsLines().isEmpty()) << Lines().join('|').toStdString();
        Close();
    }

    {
        QSettings settings(path, QSettings::IniFormat);
        settings.setValue("link/name", "eth9");
    }
    OpenWith();
    EXPECT_EQ(SettingsLines().size(), 1);
    EXPECT_TRUE(SettingsLines().value(0).startsWith("The link eth9 chosen last time is not there; All links are used."));
    EXPECT_TRUE(window->CB_Link->linkName().isEmpty());
    Close();
}

TEST(SettingsOptions, ResetSettingsIsRecognised)
{
    const char* reset[] = {"morv", "-style", "fusion", "--reset-settings"};
    const char* plain[] = {"morv", "-style", "fusion"};
    EXPECT_TRUE(ResetSettingsRequested(4, reset));
    EXPECT_FALSE(ResetSettingsRequested(3, plain));
}

} // namespace
} // namespace morv::test
