// SPDX-License-Identifier: Apache-2.0
// The window's sorting, copying, export, status bar, keyboard and mouse shortcuts, About box and
// link choice, offscreen against simulated devices in a private network namespace. Where the order
// of rows matters, the devices are reported to the window (ReportDiscovered) in that order, or are
// one simulator's, which answer in their order.
#include "tests/support/private_network.h"
#include "tests/support/programs.h"
#include "tests/support/sim.h"
#include "tests/support/small_tmpfs.h"
#include "tests/support/window_fixture.h"
#include "tests/support/wait.h"
#include "morv_version.h"
#include "platform/links.h"
#include "ui/DeviceListModel.h"
#include "ui/DeviceListText.h"
#include "ui/DeviceSortModel.h"
#include "ui/LinkChoice.h"
#include "ui/MorvDiag.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace morv {
namespace {

using test::ScopedSim;

class FeaturesTest : public test::WindowFixture {
protected:
    QRect RowRect(int row) const { return window->LV_Morv->visualRect(ShownModel().index(row, 1)); }
    void ClickHeader(int column)
    {
        QHeaderView* header = window->LV_Morv->horizontalHeader();
        const QRect rect(header->sectionViewportPosition(column), 0, header->sectionSize(column), header->height());
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, rect.center());
    }
    QString Status() const { return window->findChild<QLabel*>("StatusText")->text(); }
    bool Busy() const { return window->findChild<QProgressBar*>("StatusBusy")->isVisible(); }
};

TEST_F(FeaturesTest, HeaderClicksSortAddressesAsNumbersAndASecondClickReverses)
{
    const auto reportThree = [&] {
        ReportDiscovered("MORV-SIM", "000000000001", "10.0.0.9", "255.255.255.0", "lo");
        ReportDiscovered("MORV-SIM", "000000000002", "10.0.0.10", "255.0.0.0", "lo");
        ReportDiscovered("MORV-SIM", "000000000003", "9.0.0.1", "255.255.0.0", "lo");
    };
    Open();
    reportThree();
    ASSERT_TRUE(WaitForRows(3));
    // Newest on top before any header is clicked.
    EXPECT_EQ(Column(DeviceListModel::ColumnMac), (QStringList{"000000000003", "000000000002", "000000000001"}));

    ClickHeader(DeviceListModel::ColumnIp);
    EXPECT_EQ(Column(DeviceListModel::ColumnIp), (QStringList{"9.0.0.1", "10.0.0.9", "10.0.0.10"}));
    EXPECT_EQ(window->LV_Morv->horizontalHeader()->sortIndicatorOrder(), Qt::AscendingOrder);
    ClickHeader(DeviceListModel::ColumnIp);
    EXPECT_EQ(Column(DeviceListModel::ColumnIp), (QStringList{"10.0.0.10", "10.0.0.9", "9.0.0.1"}));
    ClickHeader(DeviceListModel::ColumnNetmask);
    EXPECT_EQ(Column(DeviceListModel::ColumnNetmask), (QStringList{"255.0.0.0", "255.255.0.0", "255.255.255.0"}));

    // A click on a sorted row fills the fields with that row, not with the row at its place in
    // the order of arrival.
    QTest::mouseClick(window->LV_Morv->viewport(), Qt::LeftButton, {}, RowRect(0).center());
    EXPECT_EQ(window->ED_Mac->text(), "000000000002");
    EXPECT_EQ(window->ED_IP->text(), "10.0.0.10");
    EXPECT_EQ(window->ED_Net->text(), "255.0.0.0");

    // The order chosen holds for the next discovery's rows as they come.
    QTest::mouseClick(window->BT_Discover, Qt::LeftButton);
    ASSERT_EQ(Rows(), 0);
    reportThree();
    ASSERT_TRUE(WaitForRows(3));
    EXPECT_EQ(Column(DeviceListModel::ColumnNetmask), (QStringList{"255.0.0.0", "255.255.0.0", "255.255.255.0"}));
}

TEST_F(FeaturesTest, TheListMenuAndCtrlCCopyTheRowsTexts)
{
    Open();
    ReportDiscovered("Hall 1", "00A0C9000001", "10.0.0.1", "255.255.255.0", "lo");
    ReportDiscovered("Hall 2", "00A0C9000002", "10.0.0.2", "255.255.255.0", "lo");
    ASSERT_TRUE(WaitForRows(2));
    QClipboard* clipboard = QGuiApplication::clipboard();

    // The context menu on the second row selects it and offers the three copies, then (after a
    // separator) Assign addresses…, then Remove gone devices.
    const QPoint at = RowRect(1).center();
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, window->LV_Morv->viewport()->mapToGlobal(at));
    QApplication::sendEvent(window->LV_Morv->viewport(), &menuEvent);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->ListMenu->isVisible(); }, test::GenerousMs));
    QStringList texts;
    for (QAction* action : window->ListMenu->actions())
        texts << action->text();
    EXPECT_EQ(texts, (QStringList{"Copy &MAC address", "Copy &IP address", "Copy &row", "", "&Assign addresses…", "",
                                  "Remove &gone devices"}));
    EXPECT_FALSE(window->RemoveGone1->isEnabled()) << "no row is gone";
    window->ListMenu->hide();
    const DeviceRow second = window->ShownDevices()->rowAt(1);
    ASSERT_EQ(second.mac, "00A0C9000001");

    struct Case {
        QAction* action;
        QString expected;
    };
    const Case cases[] = {
        {window->CopyMac1, "00A0C9000001"},
        {window->CopyIp1, "10.0.0.1"},
        {window->CopyRow1, "00A0C9000001\tHall 1\t10.0.0.1\t255.255.255.0\tlo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action->text().toStdString());
        clipboard->clear();
        c.action->trigger();
        EXPECT_EQ(clipboard->text(), c.expected);
    }

    // Ctrl+C in the list copies the selected row.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    window->LV_Morv->setFocus();
    window->LV_Morv->selectRow(0);
    clipboard->clear();
    QTest::keyClick(window->LV_Morv, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), "00A0C9000002\tHall 2\t10.0.0.2\t255.255.255.0\tlo");
}

// A module name of control characters, separators and a right-to-left override, as a device sends
// it: the list, the module field and every copy show it escaped, on one line, in its own order.
TEST_F(FeaturesTest, DeviceTextsShowEscapedInTheListTheFieldsAndTheClipboard)
{
    StartSim({"--mac", "00A0C9000003", "--ip", "10.0.0.3",
              "--module", QString::fromUtf8("rlo\u202etxt.exe\u000b\u000c\u001e\u0085\u2028\u2029\u001b[2J")});
    Open();
    ASSERT_TRUE(WaitForRows(1));
    const QString shown = "rlo\\u202etxt.exe\\x0b\\x0c\\x1e\\x85\\u2028\\u2029\\x1b[2J";
    EXPECT_EQ(Cell(0, DeviceListModel::ColumnModule), shown);
    // The row keeps what the device sent, for an export.
    EXPECT_EQ(window->ShownDevices()->rowAt(0).module,
              QString::fromUtf8("rlo\u202etxt.exe\u000b\u000c\u001e\u0085\u2028\u2029\u001b[2J"));

    ClickRow(0);
    EXPECT_EQ(window->ED_Mod->text(), shown);
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    window->CopyRow1->trigger();
    EXPECT_EQ(clipboard->text(), "00A0C9000003\t" + shown + "\t10.0.0.3\t255.255.255.0\tlo");
}

TEST_F(FeaturesTest, ExportWritesTheRowsAsShownAndAFailedWriteShowsItsReason)
{
    StartSim({"--mac", "00A0C9000001", "--ip", "10.0.0.1", "--module", "a, \"b\""});
    StartSim({"--mac", "00A0C9000002", "--ip", "10.0.0.2"});
    Open();
    ASSERT_TRUE(WaitForRows(2));
    EXPECT_EQ(window->Export1->text(), QString::fromUtf8("&Export list…"));
    const QList<QAction*> fileItems = window->File1->actions();
    ASSERT_GE(fileItems.size(), 2);
    EXPECT_EQ(fileItems.first(), window->Export1);
    EXPECT_EQ(fileItems.last(), window->Exit1);

    ClickHeader(DeviceListModel::ColumnMac); // in the order of their MAC addresses, whichever answered first
    const std::vector<DeviceRow> shown = window->ShownRows();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].mac, "00A0C9000001");

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        const char* name;
        QByteArray expected;
    };
    const Case cases[] = {
        {"devices.csv", "MAC address,module name,IP address,netmask,link\r\n"
                        "00A0C9000001,\"a, \"\"b\"\"\",10.0.0.1,255.255.255.0,lo\r\n"
                        "00A0C9000002,MORV-SIM,10.0.0.2,255.255.255.0,lo\r\n"},
        {"devices.jsonl",
         "{\"mac\":\"00A0C9000001\",\"module\":\"a, \\\"b\\\"\",\"ip\":\"10.0.0.1\",\"netmask\":\"255.255.255.0\",\"link\":\"lo\"}\n"
         "{\"mac\":\"00A0C9000002\",\"module\":\"MORV-SIM\",\"ip\":\"10.0.0.2\",\"netmask\":\"255.255.255.0\",\"link\":\"lo\"}\n"},
        {"devices.json",
         "[\n{\"mac\":\"00A0C9000001\",\"module\":\"a, \\\"b\\\"\",\"ip\":\"10.0.0.1\",\"netmask\":\"255.255.255.0\",\"link\":\"lo\"},\n"
         "{\"mac\":\"00A0C9000002\",\"module\":\"MORV-SIM\",\"ip\":\"10.0.0.2\",\"netmask\":\"255.255.255.0\",\"link\":\"lo\"}\n]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        EXPECT_EQ(window->ExportList(path), QString());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), c.expected);
    }

    // A directory where the file should go: refused, the reason shown, nothing written.
    ASSERT_TRUE(QDir(dir.path()).mkdir("taken.csv"));
    const QString refused = window->ExportList(dir.filePath("taken.csv"));
    EXPECT_FALSE(refused.isEmpty());
    auto* box = window->findChild<QMessageBox*>("ExportFailed");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_TRUE(box->text().contains(refused)) << box->text().toStdString();
    box->accept();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{"devices.csv", "devices.json", "devices.jsonl", "taken.csv"}));
}

// Export onto a full disk: the reason is shown, the former file stays as it was, nothing else is left.
TEST_F(FeaturesTest, ExportOntoAFullDiskShowsTheReasonAndKeepsTheFormerFile)
{
    StartSim({"--mac", "00A0C9000001"});
    Open();
    ASSERT_TRUE(WaitForRows(1));
    test::SmallTmpfs disk(2);
    if (!disk.mounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << disk.error().toStdString();
    const QByteArray former = "kept as it was\n";
    ASSERT_TRUE(disk.put("devices.csv", former));
    ASSERT_TRUE(disk.fill("filler"));

    const QString reason = window->ExportList(disk.filePath("devices.csv"));
    EXPECT_TRUE(reason.contains(QString::fromLocal8Bit(std::strerror(ENOSPC)))) << reason.toStdString();
    auto* box = window->findChild<QMessageBox*>("ExportFailed");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_TRUE(box->text().contains(reason)) << box->text().toStdString();
    box->accept();
    QFile file(disk.filePath("devices.csv"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), former);
    EXPECT_EQ(disk.names(), (QStringList{"devices.csv", "filler"}));
}

// File > Export list asks for the file: a name typed without an ending gets the ending of the
// filter chosen, and the file is written in that filter's format.
TEST_F(FeaturesTest, TheExportDialogAddsTheEndingOfTheChosenFilter)
{
    Open();
    ReportDiscovered("PUMP", "00A0C9000001", "10.0.0.1", "255.255.255.0", "lo");
    ASSERT_TRUE(WaitForRows(1));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const struct {
        const char* filter;
        const char* written;
        QByteArray expected;
    } cases[] = {
        {"CSV (*.csv)", "devices.csv",
         "MAC address,module name,IP address,netmask,link\r\n00A0C9000001,PUMP,10.0.0.1,255.255.255.0,lo\r\n"},
        {"JSON lines (*.jsonl *.ndjson)", "devices.jsonl",
         "{\"mac\":\"00A0C9000001\",\"module\":\"PUMP\",\"ip\":\"10.0.0.1\",\"netmask\":\"255.255.255.0\",\"link\":\"lo\"}\n"},
        {"JSON (*.json)", "devices.json",
         "[\n{\"mac\":\"00A0C9000001\",\"module\":\"PUMP\",\"ip\":\"10.0.0.1\",\"netmask\":\"255.255.255.0\",\"link\":\"lo\"}\n]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        // Answers the dialog from inside its event loop, as a user does: the filter, then the name.
        QStringList offered;
        bool answered = false;
        QTimer answerer;
        answerer.setInterval(20);
        QObject::connect(&answerer, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return;
            answerer.stop();
            offered = dialog->nameFilters();
            dialog->selectNameFilter(QString::fromLatin1(c.filter));
            dialog->selectFile(dir.filePath(QStringLiteral("devices")));
            auto* buttons = dialog->findChild<QDialogButtonBox*>();
            if (QPushButton* save = buttons ? buttons->button(QDialogButtonBox::Save) : nullptr)
                save->click();
            else
                dialog->reject(); // the test then fails below, without a dialog left open
            answered = dialog->result() == QDialog::Accepted;
        });
        answerer.start();
        window->Export1->trigger();
        answerer.stop();
        ASSERT_TRUE(answered) << "no dialog was shown";
        EXPECT_EQ(offered, (QStringList{"CSV (*.csv)", "JSON lines (*.jsonl *.ndjson)", "JSON (*.json)"}));
        QFile file(dir.filePath(QString::fromLatin1(c.written)));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << c.written << " was not written";
        EXPECT_EQ(file.readAll(), c.expected);
    }
    // No file without an ending was left.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{"devices.csv", "devices.json", "devices.jsonl"}));
}

TEST_F(FeaturesTest, TheStatusBarFollowsTheDiscoveryAndTheCloseWait)
{
    Open();
    EXPECT_EQ(Status(), QString::fromUtf8("Searching… 0 devices"));
    EXPECT_TRUE(Busy());
    ReportDiscovered("MORV-SIM", "000000000070", "10.7.0.1", "255.0.0.0", "lo");
    ASSERT_TRUE(WaitForRows(1));
    EXPECT_EQ(Status(), QString::fromUtf8("Searching… 1 devices"));
    EXPECT_TRUE(Busy());
    ASSERT_TRUE(WaitUntilNothingPending());
    EXPECT_EQ(Status(), "1 device");
    EXPECT_FALSE(Busy());

    // A set to a device that has gone: the close waits, and says for how many requests.
    SetToAGoneDevice(QStringLiteral("000000000070"));
    QString duringWait;
    bool busyDuringWait = false;
    QTimer::singleShot(0, window.get(), [&] { // runs inside the close's wait
        duringWait = Status();
        busyDuringWait = Busy();
    });
    window->close();
    EXPECT_EQ(duringWait, "Closing: waiting for 1 outstanding request");
    EXPECT_TRUE(busyDuringWait);
    EXPECT_EQ(window->ProtocolControl()->Outstanding(), 0);
    EXPECT_EQ(Status(), "1 device");
}

TEST_F(FeaturesTest, EnterInThePasswordFieldPressesSet)
{
    StartSim({"--mac", "000000000080", "--password", "secret"});
    Open();
    ASSERT_TRUE(WaitForRows(1));
    QTest::mouseClick(window->LV_Morv->viewport(), Qt::LeftButton, {}, RowRect(0).center());
    window->ED_IP->setText("10.8.0.1");
    window->ED_Net->setText("255.0.0.0");
    QTest::keyClicks(window->ED_Pass, "secret");
    QTest::keyClick(window->ED_Pass, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Lines().size() >= 2; }, test::GenerousMs)) << Lines().join('|').toStdString();
    const QStringList lines = Lines();
    EXPECT_TRUE(lines[0].startsWith("Set Device 000000000080 at ")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith("000000000080 : Set OK ! at ")) << lines[1].toStdString();
}

TEST_F(FeaturesTest, ADoubleClickSelectsTheRowAndPutsTheFocusInTheIpField)
{
    // One simulator's two devices, 000000000091 (10.9.0.1) answering first.
    StartSim({"--devices", "2", "--mac", "000000000091", "--ip", "10.9.0.1"});
    Open();
    ASSERT_TRUE(WaitForRows(2));
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    window->ED_Pass->setFocus();

    // As the system delivers a double click: a click, then the second press as a double click.
    QTest::mouseClick(window->LV_Morv->viewport(), Qt::LeftButton, {}, RowRect(1).center());
    window->ED_Pass->setFocus();
    QTest::mouseDClick(window->LV_Morv->viewport(), Qt::LeftButton, {}, RowRect(1).center());
    EXPECT_EQ(window->LV_Morv->selectionModel()->selectedRows().value(0).row(), 1);
    EXPECT_EQ(window->ED_Mac->text(), "000000000091");
    EXPECT_EQ(QApplication::focusWidget(), window->ED_IP);
    EXPECT_EQ(window->ED_IP->selectedText(), "10.9.0.1");
    // Typing now replaces the address.
    QTest::keyClicks(window->ED_IP, "10.9.9.9");
    EXPECT_EQ(window->ED_IP->text(), "10.9.9.9");
}

TEST_F(FeaturesTest, AboutNamesTheProgramItsVersionTheQtItRunsOnAndItsLicence)
{
    Open();
    window->About2->trigger();
    auto* box = window->findChild<QMessageBox*>("AboutBox");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_TRUE(box->text().contains(QStringLiteral("morv " MORV_VERSION))) << box->text().toStdString();
    EXPECT_TRUE(box->text().contains(QStringLiteral("running on Qt ") + QString::fromLatin1(qVersion())));
    EXPECT_NE(QStringLiteral(MORV_VERSION), QString());
    EXPECT_TRUE(box->text().contains(QStringLiteral("Apache License, Version 2.0"))) << box->text().toStdString();
    box->accept();
}

// Adds a link inside the test's private namespace: one end of a veth pair whose other end stays
// in the same namespace, so whatever is sent on it stays there too.
bool AddLink(const QString& name, const QString& address)
{
    const QList<QStringList> commands = {{"link", "add", name, "type", "veth", "peer", "name", name + "p"},
                                         {"addr", "add", address, "brd", "+", "dev", name},
                                         {"link", "set", name, "up"},
                                         {"link", "set", name + "p", "up"}};
    for (const QStringList& command : commands) {
        if (QProcess::execute(QStringLiteral("ip"), command) != 0)
            return false;
    }
    return true;
}

TEST_F(FeaturesTest, TheLinkChoiceOffersEveryUsableLinkAndDiscoverAndSetUseIt)
{
    Open();
    ASSERT_TRUE(WaitUntilNothingPending());
    ASSERT_TRUE(AddLink("morvtest0", "10.77.9.1/24"));
    window->CB_Link->refresh();
    QStringList items;
    for (int i = 0; i < window->CB_Link->count(); ++i)
        items << window->CB_Link->itemText(i);
    // Here loopback and the link just made are the only interfaces, and loopback is no link.
    EXPECT_EQ(items, (QStringList{"All links", "morvtest0 10.77.9.1/24"}));
    EXPECT_EQ(window->CB_Link->currentIndex(), 0); // "All links" by default

    // Discover goes out on the chosen link.
    window->CB_Link->setCurrentIndex(window->CB_Link->findText("morvtest0 10.77.9.1/24"));
    QTest::mouseClick(window->BT_Discover, Qt::LeftButton);
    EXPECT_EQ(window->ProtocolControl()->Link(), "morvtest0");
    EXPECT_EQ(window->ProtocolControl()->Pending().size(), 1u);

    // Set to a device whose link is not known: the chosen link too.
    window->ED_Mac->setText("00A0C9000001");
    window->ED_IP->setText("10.78.0.50"); // outside the link's subnet: sent at once, with no probe
    window->ED_Net->setText("255.255.255.0");
    QTest::mouseClick(window->BT_Set, Qt::LeftButton);
    EXPECT_EQ(window->ProtocolControl()->Link(), "morvtest0");
    ASSERT_TRUE(WaitUntilNothingPending());
    window->Memo_Info->clear();

    // A chosen link that has gone refuses the discovery with its reason; the list it reads anew
    // goes back to "All links".
    ASSERT_EQ(QProcess::execute(QStringLiteral("ip"), {"link", "del", "morvtest0"}), 0);
    QTest::mouseClick(window->BT_Discover, Qt::LeftButton);
    EXPECT_TRUE(window->ProtocolControl()->Pending().empty());
    EXPECT_EQ(Lines(), QStringList{"Socket Not Ready! Please check if the network is ready. "
                                   "(there is no interface named morvtest0)"});
    window->CB_Link->refresh();
    EXPECT_EQ(window->CB_Link->currentText(), "All links");
    EXPECT_EQ(window->CB_Link->linkName(), QString());
}

// morv-sim in a network namespace of its own, joined to the test's namespace by the veth link
// `link` (its peer end goes to the simulator's namespace with `address`). Nothing leaves the two.
class SimBehindLink {
public:
    SimBehindLink(const QString& link, const QString& address, const QStringList& arguments)
    {
        const QString sim = test::ProgramPath(QStringLiteral("morv-sim"));
        const QString peer = link + QStringLiteral("p");
        const QString script =
            QStringLiteral("echo ready; while ! ip link show %1 >/dev/null 2>&1; do sleep 0.05; done; "
                           "ip link set lo up && ip addr add %2 dev %1 && ip link set %1 up && exec \"$0\" \"$@\"")
                .arg(peer, address);
        process_.start(QStringLiteral("unshare"), QStringList{"-n", "sh", "-c", script, sim} + arguments);
        if (!process_.waitForReadyRead(5000) || !process_.readAllStandardOutput().contains("ready")) {
            ADD_FAILURE() << "the simulator's namespace did not start";
            return;
        }
        const QStringList move{"link", "set", peer, "netns", QString::number(process_.processId())};
        if (QProcess::execute(QStringLiteral("ip"), move) != 0) {
            ADD_FAILURE() << "could not move " << peer.toStdString() << " into the simulator's namespace";
            return;
        }
        QByteArray said;
        ready_ = test::WaitUntil(
                     [&] {
                         said += process_.readAllStandardError();
                         return said.contains("listening") || process_.state() == QProcess::NotRunning;
                     },
                     5000) &&
                 said.contains("listening");
        if (!ready_)
            ADD_FAILURE() << "morv-sim did not start: " << said.toStdString();
    }
    ~SimBehindLink()
    {
        process_.kill();
        process_.waitForFinished(5000);
    }
    bool ready() const { return ready_; }

private:
    QProcess process_;
    bool ready_ = false;
};

TEST_F(FeaturesTest, TheLinkColumnNamesWhereADeviceAnsweredAndSetGoesOutThere)
{
    ASSERT_TRUE(AddLink("morvtest1", "10.77.8.1/24"));
    SimBehindLink behind("morvtest1", "10.77.8.2/24",
                         {"--mac", "00A0C9000077", "--ip", "10.77.8.77", "--netmask", "255.255.255.0"});
    ASSERT_TRUE(behind.ready());

    Open(); // "All links"
    ASSERT_TRUE(WaitForRows(1));
    EXPECT_EQ(Column(DeviceListModel::ColumnMac), QStringList{"00A0C9000077"});
    EXPECT_EQ(Column(DeviceListModel::ColumnLink), QStringList{"morvtest1"});
    ASSERT_TRUE(WaitUntilNothingPending());

    // The device behind morvtest1 is set through morvtest1, though the choice says every link.
    QTest::mouseClick(window->LV_Morv->viewport(), Qt::LeftButton, {}, RowRect(0).center());
    ASSERT_EQ(window->ED_Mac->text(), "00A0C9000077");
    window->ED_IP->setText("10.77.8.78");
    window->ED_Net->setText("255.255.255.0");
    QTest::mouseClick(window->BT_Set, Qt::LeftButton);
    // The address lies in the link's subnet: the set goes out once the neighbour probe has answered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Lines().size() >= 2; }, test::GenerousMs)) << Lines().join('|').toStdString();
    EXPECT_EQ(window->ProtocolControl()->Link(), "morvtest1");
    EXPECT_TRUE(Lines()[1].startsWith("00A0C9000077 : Set OK ! at ")) << Lines()[1].toStdString();
}

} // namespace
} // namespace morv
