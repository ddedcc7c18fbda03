// SPDX-License-Identifier: Apache-2.0
// The main window against simulated devices (morv-sim), offscreen, in a private network namespace.
// Where the order of answers matters, it is the order in which one simulator's devices, or one
// device made by hand, answer: never a delay between processes.
#include "tests/support/hand_made_device.h"
#include "tests/support/private_network.h"
#include "tests/support/sim.h"
#include "tests/support/window_fixture.h"
#include "protocol/message.h"
#include "protocol/results.h"
#include "ui/DeviceListModel.h"
#include "ui/LinkChoice.h"
#include "ui/MorvDiag.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLocale>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QCheckBox>
#include <QTest>
#include <QTime>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace morv {
namespace {

using test::ScopedSim;

// The time texts a line may end with when it was written between `from` and `to`: in the C
// locale, which these tests run in (WindowTest), the long time format is hours, minutes and seconds
// of two digits each (ui/TimeText_test.cpp shows other locales).
bool EndsWithTimeBetween(const QString& line, const QString& prefix, QTime from, QTime to)
{
    if (!line.startsWith(prefix))
        return false;
    const QString time = line.mid(prefix.size());
    QTime t = QTime(from.hour(), from.minute(), from.second());
    for (int step = 0; step < 3600; ++step, t = t.addSecs(1)) {
        if (t.toString(QStringLiteral("HH:mm:ss")) == time)
            return true;
        if (t.hour() == to.hour() && t.minute() == to.minute() && t.second() == to.second())
            break;
    }
    return false;
}

class WindowTest : public test::WindowFixture {
protected:
    void SetUp() override { QLocale::setDefault(QLocale::c()); }
    ~WindowTest() override { QLocale::setDefault(QLocale::system()); }

    // Lists the one device that the sims give and selects it.
    void ListAndSelectOne()
    {
        ASSERT_TRUE(WaitForRows(1));
        ClickRow(0);
        ASSERT_FALSE(window->ED_Mac->text().isEmpty());
    }
};

// ---- The window itself ----------------------------------------------------------------------

TEST_F(WindowTest, HasEveryComponentUnderItsName)
{
    Open();
    EXPECT_EQ(window->windowTitle(), "MORV : Test");
    const char* names[] = {"Panel1", "Panel2", "Panel3", "BT_Discover", "BT_Set", "BT_Close", "LV_Morv",
                           "Label1", "Label2", "Label3", "Label4", "Label5", "ED_Mac", "ED_Mod", "ED_IP",
                           "ED_Net", "ED_Pass", "Memo_Info", "PopupMenu1", "Clear1", "MainMenu1",
                           "File1", "Exit1", "About1", "About2"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        EXPECT_NE(window->findChild<QObject*>(QString::fromLatin1(name)), nullptr);
    }
    // The designed captions, each with its letter for Alt underlined.
    EXPECT_EQ(window->BT_Discover->text(), "&Discover");
    EXPECT_EQ(window->BT_Set->text(), "&Set");
    EXPECT_EQ(window->BT_Close->text(), "&Close");
    EXPECT_EQ(window->Exit1->text(), "E&xit");
    EXPECT_EQ(window->About2->text(), "&About");
    EXPECT_EQ(window->Clear1->text(), "C&lear");
    // Column widths are fitted to the list at the starting size (ui_render_test checks them).
    // Sorting waits for a click on a header: no column is chosen at first.
    EXPECT_TRUE(window->LV_Morv->isSortingEnabled());
    EXPECT_EQ(window->LV_Morv->horizontalHeader()->sortIndicatorSection(), -1);
    EXPECT_TRUE(window->LV_Morv->showGrid());
    EXPECT_EQ(window->LV_Morv->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(window->LV_Morv->editTriggers(), QAbstractItemView::NoEditTriggers);
    // Shown fields cannot be typed into or focused; the typed ones and the log can.
    EXPECT_FALSE(window->ED_Mac->isEnabled());
    EXPECT_FALSE(window->ED_Mod->isEnabled());
    EXPECT_EQ(window->ED_Pass->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(window->Memo_Info->isReadOnly());

    // Tab order, as the work goes: Discover, list, IP, netmask, password, Set, Assign, Close,
    // log, keep searching, link choice.
    const std::vector<QWidget*> expected = {window->BT_Discover, window->LV_Morv, window->ED_IP,
                                            window->ED_Net,      window->ED_Pass, window->BT_Set,
                                            window->BT_Assign,   window->BT_Close, window->Memo_Info,
                                            window->CB_Keep,     window->CB_Link,  window->BT_Discover};
    QWidget* at = window->BT_Discover;
    for (size_t i = 1; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        do
            at = at->nextInFocusChain();
        while (!(at->focusPolicy() & Qt::TabFocus) || !at->isEnabled() || !at->isVisible() ||
               at->focusProxy());
        EXPECT_EQ(at, expected[i]) << at->objectName().toStdString();
    }
}

// ---- Discovery ------------------------------------------------------------------------------

TEST_F(WindowTest, StartUpListsTheDevicesAndItsTimeoutThenWritesNothing)
{
    StartSim({"--devices", "3", "--mac", "00A0C9000001", "--ip", "10.1.0.1", "--netmask", "255.255.0.0",
              "--module", "Modul-Ä"});
    Open();
    ASSERT_TRUE(WaitForRows(3)); // nobody pressed Discover
    // Devices answer in order, so the last of them is on top.
    EXPECT_EQ(Captions(), (QStringList{"00A0C9000003", "00A0C9000002", "00A0C9000001"}));
    EXPECT_EQ(Cell(0, DeviceListModel::ColumnModule), QString::fromUtf8("Modul-Ä"));
    EXPECT_EQ(Cell(0, DeviceListModel::ColumnIp), "10.1.0.3");
    EXPECT_EQ(Cell(2, DeviceListModel::ColumnIp), "10.1.0.1");
    EXPECT_EQ(Cell(1, DeviceListModel::ColumnNetmask), "255.255.0.0");
    ASSERT_TRUE(WaitUntilNothingPending());
    EXPECT_EQ(Lines(), QStringList());
}

TEST_F(WindowTest, NoDeviceWritesTheCantFindLineAfterTheTimeout)
{
    Open();
    ASSERT_TRUE(WaitUntilNothingPending());
    const QStringList lines = Lines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(EndsWithTimeBetween(
        lines[0], "Can't find any device! Please check if your device has been connected. at ", opened,
        QTime::currentTime()))
        << lines[0].toStdString();
    EXPECT_EQ(Rows(), 0);
}

TEST_F(WindowTest, TheLastDeviceToAnswerIsOnTop)
{
    // One simulator's devices answer in their order: 0000000000AA first, 0000000000AB last.
    StartSim({"--devices", "2", "--mac", "0000000000AA"});
    Open();
    ASSERT_TRUE(WaitForRows(2));
    EXPECT_EQ(Captions(), (QStringList{"0000000000AB", "0000000000AA"}));
}

TEST_F(WindowTest, AMacThatAnswersTwiceWithOtherValuesIsMarkedAndAnAnswerRepeatedKeepsOneRow)
{
    // The same MAC address answers one broadcast twice with other values (two devices share it);
    // another device sends the same answer twice. In this order.
    const morv::MacAddress cc{0, 0, 0, 0, 0, 0xCC};
    const morv::MacAddress dd{0, 0, 0, 0, 0, 0xDD};
    test::HandMadeDevice device;
    ASSERT_TRUE(device.bound());
    device.answers = {
        {0, cc, test::HandMadeDevice::DiscoveryRecords("first", cc, {10, 0, 0, 1}, {255, 255, 255, 0})},
        {0, cc, test::HandMadeDevice::DiscoveryRecords("second", cc, {10, 0, 0, 2}, {255, 255, 255, 0})},
        {0, dd, test::HandMadeDevice::DiscoveryRecords("MORV-SIM", dd, {10, 0, 0, 3}, {255, 255, 255, 0})},
        {0, dd, test::HandMadeDevice::DiscoveryRecords("MORV-SIM", dd, {10, 0, 0, 3}, {255, 255, 255, 0})},
    };
    Open();
    ASSERT_TRUE(WaitForRows(2));
    ASSERT_TRUE(WaitUntilNothingPending());
    EXPECT_EQ(Captions(), (QStringList{"0000000000DD", "0000000000CC"}));
    // The row keeps the first values heard, marked with both.
    EXPECT_EQ(Cell(1, DeviceListModel::ColumnModule), "first");
    EXPECT_EQ(Cell(1, DeviceListModel::ColumnIp), "10.0.0.1");
    EXPECT_TRUE(ShownModel().index(1, DeviceListModel::ColumnMac).data(Qt::BackgroundRole).isValid());
    const QString reason = ShownModel().index(1, DeviceListModel::ColumnMac).data(Qt::ToolTipRole).toString();
    EXPECT_TRUE(reason.contains("10.0.0.1") && reason.contains("10.0.0.2")) << reason.toStdString();
    EXPECT_FALSE(ShownModel().index(0, DeviceListModel::ColumnMac).data(Qt::BackgroundRole).isValid());
}

TEST_F(WindowTest, DiscoverDuringAnOpenDiscoveryEmptiesTheListAndBothExpire)
{
    StartSim({"--devices", "2", "--mac", "000000000010"});
    Open();
    ASSERT_TRUE(WaitForRows(2));
    ASSERT_EQ(window->ProtocolControl()->Pending().size(), 1u); // still open

    QTest::mouseClick(window->BT_Discover, Qt::LeftButton);
    EXPECT_EQ(Rows(), 0);
    EXPECT_EQ(window->ProtocolControl()->Pending().size(), 2u);
    ASSERT_TRUE(WaitForRows(2));
    EXPECT_EQ(Captions(), (QStringList{"000000000011", "000000000010"}));
    ASSERT_TRUE(WaitUntilNothingPending());
    EXPECT_EQ(Rows(), 2);
    EXPECT_EQ(Lines(), QStringList());
}

TEST_F(WindowTest, AFailedAnswerOpensAMessageBoxWhileOtherAnswersStillFillTheList)
{
    const morv::MacAddress ee{0, 0, 0, 0, 0, 0xEE};
    const morv::MacAddress ff{0, 0, 0, 0, 0, 0xFF};
    // A discovery answer whose MAC address record claims five value bytes.
    std::vector<uint8_t> badRecord = test::HandMadeDevice::DiscoveryRecords("X", ee, {10, 0, 0, 1}, {255, 0, 0, 0});
    badRecord[3 + 1 + 2] = 8;
    struct Case {
        const char* fault;
        test::HandMadeDevice::Answer failure;
        const char* text;
    };
    const Case cases[] = {
        {"status 1", {1, ee, {}}, "Password Error!"},
        {"status 2", {2, ee, {}}, "Not Done!"},
        {"status 3", {3, ee, {}}, "Bad Request Type!"},
        {"status 9", {9, ee, {}}, "Unknown Error!"},
        {"bad record", {0, ee, badRecord}, "Bad Packet!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // The failure first, then a good answer, which comes in while the failure's box is open.
        test::HandMadeDevice device;
        ASSERT_TRUE(device.bound());
        device.answers = {c.failure,
                          {0, ff, test::HandMadeDevice::DiscoveryRecords("MORV-SIM", ff, {10, 0, 0, 2}, {255, 255, 255, 0})}};

        // Answers the box once the good device's row has come in behind it: the event loop keeps
        // running while the box is open.
        QStringList boxTexts;
        QList<int> rowsWhileOpen;
        QElapsedTimer open;
        QTimer answerer;
        answerer.setInterval(20);
        QObject::connect(&answerer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) {
                open.invalidate();
                return;
            }
            if (!open.isValid())
                open.start();
            if (Rows() == 0 && open.elapsed() < test::GenerousMs)
                return;
            boxTexts << box->text();
            rowsWhileOpen << Rows();
            box->button(QMessageBox::Ok)->click();
        });
        answerer.start();

        Open();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !boxTexts.isEmpty(); }, test::GenerousMs));
        EXPECT_EQ(boxTexts, QStringList{c.text});
        EXPECT_EQ(rowsWhileOpen, QList<int>{1});
        EXPECT_EQ(Captions(), QStringList{"0000000000FF"});
        EXPECT_EQ(Lines(), QStringList());
        answerer.stop();
        TearDown();
    }
}

TEST_F(WindowTest, DeviceTextsAreShownWithoutLoss)
{
    struct Case {
        const char* name;
        std::string module; // the bytes the device sent
        QString shown;
    };
    const Case cases[] = {
        {"ASCII", "MORV-SIM", "MORV-SIM"},
        {"UTF-8", "Modul-\xC3\x84 \xE2\x82\xAC", QString::fromUtf8("Modul-Ä €")},
        {"Latin-1", "Modul-\xC4 \xA4", QString::fromUtf8("Modul-Ä ¤")},
        {"broken UTF-8", "ab\xC3", QString::fromUtf8("abÃ")},
    };
    Open();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        ReportDiscovered(c.module, "00000000010" + std::to_string(i), "10.0.0.1", "255.0.0.0");
        ASSERT_TRUE(QTest::qWaitFor([&] { return Rows() == int(i) + 1; }, 1000));
        EXPECT_EQ(Cell(0, DeviceListModel::ColumnModule), c.shown);
    }
}

// ---- Selection ------------------------------------------------------------------------------

TEST_F(WindowTest, ClickingARowFillsTheFourFieldsAndLeavesThePassword)
{
    StartSim({"--devices", "2", "--mac", "000000000020", "--ip", "10.2.0.1", "--netmask", "255.255.255.128",
              "--module", "Pump"});
    Open();
    ASSERT_TRUE(WaitForRows(2));
    QTest::keyClicks(window->ED_Pass, "typed secret");
    window->ED_IP->setText("typed ip");

    // A click that leaves no row selected changes nothing.
    QTest::mouseClick(window->LV_Morv->viewport(), Qt::LeftButton, {},
                      QPoint(10, window->LV_Morv->viewport()->height() - 5));
    EXPECT_EQ(window->ED_Mac->text(), "");
    EXPECT_EQ(window->ED_IP->text(), "typed ip");

    ClickRow(1);
    EXPECT_EQ(window->ED_Mac->text(), "000000000020");
    EXPECT_EQ(window->ED_Mod->text(), "Pump");
    EXPECT_EQ(window->ED_IP->text(), "10.2.0.1");
    EXPECT_EQ(window->ED_Net->text(), "255.255.255.128");
    EXPECT_EQ(window->ED_Pass->text(), "typed secret");
    ClickRow(0);
    EXPECT_EQ(window->ED_Mac->text(), "000000000021");
    EXPECT_EQ(window->ED_IP->text(), "10.2.0.2");
}

// ---- Set ------------------------------------------------------------------------------------

TEST_F(WindowTest, SetBeforeAnySelectionDoesNothing)
{
    StartSim({"--mac", "000000000030"});
    Open();
    ASSERT_TRUE(WaitForRows(1));
    window->ED_IP->setText("10.3.0.9");
    window->ED_Net->setText("255.0.0.0");
    QTest::mouseClick(window->BT_Set, Qt::LeftButton);
    EXPECT_EQ(Lines(), QStringList());
    EXPECT_EQ(window->ProtocolControl()->Outstanding(), 0);
}

TEST_F(WindowTest, SetReportsEachOutcome)
{
    struct Case {
        const char* name;
        const char* typedPassword;
        bool deviceGone;          // the device is switched off after it was listed
        QStringList thenLines;    // after "Set Device <MAC> at <time>"; "T" stands for " at <time>"
    };
    const QString mac = "000000000040";
    // An accepted set is read back: the device's answer to the get is the last line.
    const Case cases[] = {
        {"accepted", "pw", false, {mac + " : Set OK !T", mac + " : read back 10.4.0.77 255.255.0.0T"}},
        {"wrong password", "not pw", false, {"Password Error!"}},
        {"no answer", "pw", true,
         {"The Device have no respons !", "Maybe it is not support this operation or can't connecte.T"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedSim& sim = StartSim({"--mac", mac, "--ip", "10.4.0.1", "--password", "pw"});
        Open();
        ListAndSelectOne();
        if (c.deviceGone)
            sim.Stop();
        window->ED_IP->setText("10.4.0.77");
        window->ED_Net->setText("255.255.0.0");
        QTest::keyClicks(window->ED_Pass, c.typedPassword);
        const QTime before = QTime::currentTime();
        QTest::mouseClick(window->BT_Set, Qt::LeftButton);
        EXPECT_EQ(window->ProtocolControl()->Outstanding(), 1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->ProtocolControl()->Outstanding() == 0; }, test::GenerousMs));
        const QTime after = QTime::currentTime();

        const QStringList lines = Lines();
        ASSERT_EQ(lines.size(), 1 + c.thenLines.size()) << lines.join('|').toStdString();
        EXPECT_TRUE(EndsWithTimeBetween(lines[0], "Set Device " + mac + " at ", before, after))
            << lines[0].toStdString();
        for (qsizetype i = 0; i < c.thenLines.size(); ++i) {
            const QString& expected = c.thenLines[i];
            if (expected.endsWith("T"))
                EXPECT_TRUE(EndsWithTimeBetween(lines[1 + i], expected.chopped(1) + " at ", before, after))
                    << lines[1 + i].toStdString();
            else
                EXPECT_EQ(lines[1 + i], expected);
        }
        if (!c.deviceGone) {
            // What the device holds now shows in a new discovery.
            ASSERT_TRUE(WaitUntilNothingPending());
            QTest::mouseClick(window->BT_Discover, Qt::LeftButton);
            ASSERT_TRUE(WaitForRows(1));
            EXPECT_EQ(Cell(0, DeviceListModel::ColumnIp),
                      QString::fromLatin1(c.typedPassword == QLatin1String("pw") ? "10.4.0.77" : "10.4.0.1"));
        }
        TearDown();
    }
}

TEST_F(WindowTest, ASetTheChecksRefuseLogsTheReasonInsteadOfSetDevice)
{
    StartSim({"--mac", "000000000050"});
    Open();
    ListAndSelectOne();
    window->ED_IP->setText("10.5.0.300"); // not an address
    QTest::mouseClick(window->BT_Set, Qt::LeftButton);
    // The designed text, then which field and what was typed.
    ASSERT_EQ(Lines().size(), 1);
    EXPECT_TRUE(Lines()[0].startsWith("Bad Attribute Value! (")) << Lines()[0].toStdString();
    EXPECT_TRUE(Lines()[0].contains("10.5.0.300")) << Lines()[0].toStdString();
    EXPECT_EQ(window->ProtocolControl()->Outstanding(), 0);

    window->ED_IP->setText("10.5.0.3");
    window->ED_Net->setText("255.255.255.0.0");
    QTest::mouseClick(window->BT_Set, Qt::LeftButton);
    ASSERT_EQ(Lines().size(), 2);
    EXPECT_TRUE(Lines()[1].startsWith("Bad Attribute Value! (")) << Lines()[1].toStdString();
    EXPECT_TRUE(Lines()[1].contains("255.255.255.0.0")) << Lines()[1].toStdString();
    EXPECT_EQ(window->ProtocolControl()->Outstanding(), 0);
}

TEST_F(WindowTest, ADiscoveryTheControlRefusesLogsTheReason)
{
    // Fonts and the like are loaded by a first window; then no descriptor is left for the
    // control's socket while the second window is created.
    Open();
    window.reset();
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit none = saved;
    none.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    Open();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

    ASSERT_FALSE(window->ProtocolControl()->SocketReady());
    const QString reason = "Socket Not Ready! Please check if the network is ready.";
    EXPECT_EQ(Lines(), QStringList{reason});
    QTest::mouseClick(window->BT_Discover, Qt::LeftButton);
    EXPECT_EQ(Lines(), (QStringList{reason, reason}));
    EXPECT_EQ(Rows(), 0);
}

// ---- Log pane and closing -------------------------------------------------------------------

TEST_F(WindowTest, ClearEmptiesTheLogButNotTheList)
{
    StartSim({"--mac", "000000000060"});
    Open();
    ASSERT_TRUE(WaitForRows(1));
    QTest::keyClicks(window->Memo_Info, "a note");
    ASSERT_EQ(Lines(), QStringList{"a note"});

    // The log's context menu offers Clear.
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(5, 5),
                                window->Memo_Info->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(window->Memo_Info->viewport(), &menuEvent);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->PopupMenu1->isVisible(); }, 1000));
    window->PopupMenu1->hide();
    window->Clear1->trigger();
    EXPECT_EQ(Lines(), QStringList());
    EXPECT_EQ(Rows(), 1);

    // About shows a box and writes nothing.
    window->About2->trigger();
    auto* about = window->findChild<QMessageBox*>("AboutBox");
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->isVisible());
    about->accept();
    EXPECT_EQ(Lines(), QStringList());
    EXPECT_TRUE(window->isVisible());
}

TEST_F(WindowTest, ClosingWaitsForAnOutstandingSetButNotForADiscovery)
{
    struct Way {
        const char* name;
        void (*close)(TTheMorv&);
    };
    const Way ways[] = {
        {"Close button", [](TTheMorv& w) { QTest::mouseClick(w.BT_Close, Qt::LeftButton); }},
        {"File > Exit", [](TTheMorv& w) { w.Exit1->trigger(); }},
        {"window close", [](TTheMorv& w) { w.close(); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        // With only the discovery open the window goes at once: the discovery is still pending.
        Open();
        way.close(*window);
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(window->ProtocolControl()->Pending().size(), 1u);
        TearDown();

        // A set to a device that has gone: the window stays until the set has timed out.
        Open();
        SetToAGoneDevice();
        way.close(*window);
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(window->ProtocolControl()->Outstanding(), 0);
        const QStringList lines = Lines();
        ASSERT_EQ(lines.size(), 3) << lines.join('|').toStdString();
        EXPECT_EQ(lines[1], "The Device have no respons !");
        TearDown();
    }
}

} // namespace
} // namespace morv
