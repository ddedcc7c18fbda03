// SPDX-License-Identifier: Apache-2.0
// Set in the window, offscreen, in a private network namespace: the row and the fields after the
// read-back, what each check shows (a log line, or a question that a click answers), devices that
// share an address marked on both rows, and the link a set goes out on.
#include "tests/support/hand_made_device.h"
#include "tests/support/private_network.h"
#include "tests/support/window_fixture.h"
#include "ui/DeviceListModel.h"
#include "ui/MorvDiag.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

namespace morv::test {
namespace {

const MacAddress DeviceMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x51};

class WindowSetTest : public WindowFixture {
protected:
    // Selects the row of `mac` and types the new address and the password.
    void SelectAndType(const QString& mac, const QString& ip, const QString& netmask, const QString& password = {})
    {
        const int row = Captions().indexOf(mac);
        ASSERT_NE(row, -1) << mac.toStdString();
        ClickRow(row);
        ASSERT_EQ(window->ED_Mac->text(), mac);
        window->ED_IP->setText(ip);
        window->ED_Net->setText(netmask);
        window->ED_Pass->setText(password);
    }
    // The question of a check that --force would pass, once it is open.
    QMessageBox* Question()
    {
        QMessageBox* box = nullptr;
        const bool open = QTest::qWaitFor(
            [&] {
                box = window->findChild<QMessageBox*>(QStringLiteral("ConfirmSet"));
                return box && box->isVisible();
            },
            GenerousMs);
        return open ? box : nullptr;
    }
    void Answer(QMessageBox* box, QMessageBox::StandardButton button)
    {
        QTest::mouseClick(box->button(button), Qt::LeftButton);
    }
};

// After "Set OK !" the device is read back: its row and the fields show what it holds.
TEST_F(WindowSetTest, TheRowAndTheFieldsShowTheReadBack)
{
    StartSim({"--devices", "2", "--mac", "020000000041", "--ip", "10.4.1.1", "--password", "pw"});
    Open();
    ASSERT_TRUE(WaitForRows(2));
    SelectAndType("020000000041", "10.4.1.77", "255.255.0.0", "pw");
    QTest::mouseClick(window->BT_Set, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Lines().size() == 3; }, GenerousMs)) << Lines().join('|').toStdString();
    EXPECT_TRUE(Lines()[2].startsWith("020000000041 : read back 10.4.1.77 255.255.0.0 at ")) << Lines()[2].toStdString();
    const int row = Captions().indexOf("020000000041");
    EXPECT_EQ(Cell(row, DeviceListModel::ColumnIp), "10.4.1.77");
    EXPECT_EQ(Cell(row, DeviceListModel::ColumnNetmask), "255.255.0.0");
    EXPECT_EQ(Cell(1 - row, DeviceListModel::ColumnIp), "10.4.1.2"); // the other device is untouched
    EXPECT_EQ(window->ED_IP->text(), "10.4.1.77");
    EXPECT_EQ(window->ED_Net->text(), "255.255.0.0");
}

// A device that says "Set OK !" and keeps its old address: the row shows the old address, and
// the log says so. Made by hand, and as morv-sim's fault keep-address plays it.
TEST_F(WindowSetTest, ADeviceThatKeepsItsOldAddressShowsIt)
{
    for (const bool simulated : {false, true}) {
        SCOPED_TRACE(simulated ? "morv-sim --fault keep-address" : "made by hand");
        std::optional<HandMadeDevice> device;
        if (simulated) {
            StartSim({"--mac", "020000000051", "--ip", "10.5.0.1", "--netmask", "255.255.255.0", "--module", "STUCK",
                      "--fault", "keep-address"});
        } else {
            device.emplace();
            ASSERT_TRUE(device->bound());
            device->answerFor = [](const MessageHeader& request) -> std::vector<HandMadeDevice::Answer> {
                switch (request.command) {
                case CommandDiscover:
                    return {{0, DeviceMac,
                             HandMadeDevice::DiscoveryRecords("STUCK", DeviceMac, {10, 5, 0, 1}, {255, 255, 255, 0})}};
                case CommandSet:
                    return {{0, DeviceMac, {}}};
                default:
                    return {{0, DeviceMac, HandMadeDevice::AddressRecords({10, 5, 0, 1}, {255, 255, 255, 0})}};
                }
            };
        }
        Open();
        ASSERT_TRUE(WaitForRows(1));
        SelectAndType("020000000051", "10.5.0.9", "255.0.0.0");
        QTest::mouseClick(window->BT_Set, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return Lines().size() == 3; }, GenerousMs)) << Lines().join('|').toStdString();
        EXPECT_TRUE(Lines()[1].startsWith("020000000051 : Set OK ! at ")) << Lines()[1].toStdString();
        EXPECT_EQ(Lines()[2], "Read-back shows other values! (020000000051 holds 10.5.0.1 255.255.255.0, not "
                              "10.5.0.9 255.0.0.0)");
        EXPECT_EQ(Cell(0, DeviceListModel::ColumnIp), "10.5.0.1");
        EXPECT_EQ(Cell(0, DeviceListModel::ColumnNetmask), "255.255.255.0");
        EXPECT_EQ(window->ED_IP->text(), "10.5.0.1");
        EXPECT_EQ(window->ED_Net->text(), "255.255.255.0");
        TearDown();
    }
}

// Two answers to one set that disagree (a MAC address two devices share): a log line says so,
// and nothing is read back.
TEST_F(WindowSetTest, ConflictingAnswersAreLogged)
{
    HandMadeDevice device;
    ASSERT_TRUE(device.bound());
    device.answerFor = [](const MessageHeader& request) -> std::vector<HandMadeDevice::Answer> {
        if (request.command == CommandSet)
            return {{0, DeviceMac, {}}, {1, DeviceMac, {}}};
        return {};
    };
    Open();
    ReportDiscovered("TWIN", "020000000051", "10.5.0.1", "255.255.255.0");
    ASSERT_TRUE(WaitForRows(1));
    SelectAndType("020000000051", "10.5.0.9", "255.255.255.0");
    QTest::mouseClick(window->BT_Set, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Lines().size() == 2; }, GenerousMs)) << Lines().join('|').toStdString();
    EXPECT_TRUE(Lines()[0].startsWith("Set Device 020000000051 at ")) << Lines()[0].toStdString();
    EXPECT_EQ(Lines()[1], "Conflicting answers! (020000000051 answered more than once, differently: Ok! / Password "
                          "Error!; two devices may share its MAC address)");
    RunEventsFor(100);
    device.Drain();
    EXPECT_EQ(device.requests(CommandGet), 0);
    EXPECT_EQ(Cell(0, DeviceListModel::ColumnIp), "10.5.0.1");
}

// A refused address writes its reason and sends nothing; the network or broadcast address of
// its subnet asks first, and is sent only on yes.
TEST_F(WindowSetTest, EachCheckShowsItsOutcome)
{
    HandMadeDevice device;
    ASSERT_TRUE(device.bound());
    Open();
    ReportDiscovered("PUMP", "020000000051", "10.6.0.1", "255.255.255.0");
    ASSERT_TRUE(WaitForRows(1));

    SelectAndType("020000000051", "127.0.0.5", "255.0.0.0");
    QTest::mouseClick(window->BT_Set, Qt::LeftButton);
    ASSERT_EQ(Lines().size(), 1);
    EXPECT_TRUE(Lines()[0].startsWith("Bad Attribute Value! (") && Lines()[0].contains("127.0.0.5"))
        << Lines()[0].toStdString();
    EXPECT_EQ(window->findChild<QMessageBox*>(QStringLiteral("ConfirmSet")), nullptr);

    window->ED_IP->setText("10.6.0.255");
    window->ED_Net->setText("255.255.255.0");
    QTest::mouseClick(window->BT_Set, Qt::LeftButton);
    QMessageBox* box = Question();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->text().contains("10.6.0.255")) << box->text().toStdString();
    Answer(box, QMessageBox::No);
    ASSERT_EQ(Lines().size(), 2);
    EXPECT_TRUE(Lines()[1].startsWith("Bad Attribute Value! (") && Lines()[1].contains("10.6.0.255"))
        << Lines()[1].toStdString();
    RunEventsFor(100);
    device.Drain();
    EXPECT_EQ(device.requests(CommandSet), 0) << "sent though the operator said no";

    QTest::mouseClick(window->BT_Set, Qt::LeftButton);
    box = Question();
    ASSERT_NE(box, nullptr);
    Answer(box, QMessageBox::Yes);
    ASSERT_EQ(Lines().size(), 3);
    EXPECT_TRUE(Lines()[2].startsWith("Set Device 020000000051 at ")) << Lines()[2].toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        device.Drain();
        return device.requests(CommandSet) == 1;
    }, GenerousMs));
    const std::optional<MessageHeader> header = HandMadeDevice::HeaderOf(device.lastRequest());
    ASSERT_TRUE(header);
    EXPECT_EQ(header->mac, DeviceMac);
}

// The new address of another listed device: the question names it; yes sends anyway.
TEST_F(WindowSetTest, AnAddressAnotherListedDeviceHoldsAsksFirst)
{
    HandMadeDevice device;
    ASSERT_TRUE(device.bound());
    Open();
    ReportDiscovered("PUMP", "020000000051", "10.6.0.1", "255.255.255.0");
    ReportDiscovered("VALVE", "020000000052", "10.6.0.2", "255.255.255.0");
    ASSERT_TRUE(WaitForRows(2));
    SelectAndType("020000000051", "10.6.0.2", "255.255.255.0");
    QTest::mouseClick(window->BT_Set, Qt::LeftButton);
    QMessageBox* box = Question();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->text().startsWith("Address already in use! (10.6.0.2 is held by 020000000052")) << box->text().toStdString();
    EXPECT_EQ(Lines(), QStringList()); // nothing sent yet
    Answer(box, QMessageBox::No);
    EXPECT_EQ(Lines(), QStringList{"Address already in use! (10.6.0.2 is held by 020000000052, a listed device)"});

    QTest::mouseClick(window->BT_Set, Qt::LeftButton);
    box = Question();
    ASSERT_NE(box, nullptr);
    Answer(box, QMessageBox::Yes);
    ASSERT_EQ(Lines().size(), 2);
    EXPECT_TRUE(Lines()[1].startsWith("Set Device 020000000051 at ")) << Lines()[1].toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        device.Drain();
        return device.requests(CommandSet) == 1;
    }, GenerousMs));
}

// Two devices with one address: both rows are marked, each naming the other in its tooltip,
// whichever answered first.
TEST_F(WindowSetTest, DevicesThatShareAnAddressAreMarkedOnBothRows)
{
    StartSim({"--mac", "020000000061", "--ip", "10.6.1.9"});
    StartSim({"--mac", "020000000062", "--ip", "10.6.1.9"});
    StartSim({"--mac", "020000000063", "--ip", "10.6.1.10"});
    Open();
    ASSERT_TRUE(WaitForRows(3));
    ASSERT_TRUE(WaitUntilNothingPending());
    const auto marked = [&](const QString& mac) {
        const int row = Captions().indexOf(mac);
        return ShownModel().index(row, DeviceListModel::ColumnIp).data(Qt::BackgroundRole).isValid();
    };
    const auto tooltip = [&](const QString& mac) {
        const int row = Captions().indexOf(mac);
        return ShownModel().index(row, DeviceListModel::ColumnMac).data(Qt::ToolTipRole).toString();
    };
    EXPECT_TRUE(marked("020000000061"));
    EXPECT_TRUE(marked("020000000062"));
    EXPECT_FALSE(marked("020000000063"));
    EXPECT_EQ(tooltip("020000000061"), "IP address 10.6.1.9 is also held by 020000000062");
    EXPECT_EQ(tooltip("020000000062"), "IP address 10.6.1.9 is also held by 020000000061");
    EXPECT_EQ(tooltip("020000000063"), "020000000063"); // a row's own text, as every cell's tip
    EXPECT_EQ(Lines(), QStringList()); // the marker, not the log
}

// Two devices that answer for one MAC: the row keeps the first answer, is marked with the reason,
// and a Set to it asks first; answered No, nothing is sent.
TEST_F(WindowSetTest, AMacTwoDevicesShareIsMarkedAndASetToItAsksFirst)
{
    StartSim({"--mac", "020000000071", "--ip", "10.7.1.10", "--module", "PUMP"});
    StartSim({"--mac", "020000000071", "--ip", "10.7.1.50", "--module", "PUMP"});
    Open();
    ASSERT_TRUE(WaitForRows(1));
    const auto tooltip = [&] {
        return ShownModel().index(0, DeviceListModel::ColumnMac).data(Qt::ToolTipRole).toString();
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return tooltip().startsWith("Conflicting answers!"); }, GenerousMs))
        << tooltip().toStdString();
    ASSERT_TRUE(WaitUntilNothingPending());
    EXPECT_EQ(ShownModel().rowCount(), 1);
    EXPECT_TRUE(ShownModel().index(0, DeviceListModel::ColumnIp).data(Qt::BackgroundRole).isValid());
    const QString reason = tooltip();
    EXPECT_TRUE(reason.contains("10.7.1.10 255.255.255.0 (PUMP)") && reason.contains("10.7.1.50 255.255.255.0 (PUMP)")
                && reason.endsWith("two devices may share its MAC address)"))
        << reason.toStdString();

    SelectAndType("020000000071", "10.7.1.77", "255.255.255.0");
    const long long sentBefore = UdpDatagramsSent();
    QTest::mouseClick(window->BT_Set, Qt::LeftButton);
    QMessageBox* box = Question();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->text().startsWith("Conflicting answers! (020000000071 answered with different values: "))
        << box->text().toStdString();
    Answer(box, QMessageBox::No);
    EXPECT_EQ(UdpDatagramsSent(), sentBefore);
    ASSERT_EQ(Lines().size(), 1);
    EXPECT_TRUE(Lines()[0].startsWith("Conflicting answers! (020000000071 answered")) << Lines()[0].toStdString();
}

// The link a row shows is the link a set uses: a device's later answer moves it, and a link that
// has gone refuses the set, naming it.
TEST_F(WindowSetTest, TheLinkTheRowShowsIsTheLinkASetUses)
{
    HandMadeDevice device;
    ASSERT_TRUE(device.bound());
    Open();
    ReportDiscovered("PUMP", "020000000051", "10.6.0.1", "255.255.255.0", "lo");
    ReportDiscovered("PUMP", "020000000051", "10.6.0.1", "255.255.255.0", "gone0", DeviceChange::Updated);
    ASSERT_TRUE(WaitForRows(1));
    EXPECT_EQ(Cell(0, DeviceListModel::ColumnLink), "gone0");
    SelectAndType("020000000051", "10.6.0.9", "255.255.255.0");
    QTest::mouseClick(window->BT_Set, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Lines().isEmpty(); }, GenerousMs));
    EXPECT_EQ(Lines(), QStringList{"Socket Not Ready! Please check if the network is ready. (there is no interface "
                                   "named gone0)"});
    RunEventsFor(100);
    device.Drain();
    EXPECT_EQ(device.requests(CommandSet), 0);

    // On "lo" (a device on this host) the chosen link decides: every link.
    ReportDiscovered("PUMP", "020000000051", "10.6.0.1", "255.255.255.0", "lo", DeviceChange::Updated);
    QTest::mouseClick(window->BT_Set, Qt::LeftButton);
    ASSERT_EQ(Lines().size(), 2);
    EXPECT_TRUE(Lines()[1].startsWith("Set Device 020000000051 at ")) << Lines()[1].toStdString();
    EXPECT_EQ(window->ProtocolControl()->Link(), "");
}

} // namespace
} // namespace morv::test
