// morv-sim as a process: where its answers go, and how it stands up to peers that misbehave.
// Real sockets and broadcasts, so it runs only in a private network namespace.
#include "protocol/message.h"
#include "tests/control_support.h"
#include "tests/support/private_network.h"

#include <QCoreApplication>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <string>

namespace morv::test {
namespace {

QByteArray ToQByteArray(std::span<const uint8_t> bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// A request as the control composes it, with a fixed sequence number.
QByteArray ComposedRequest(uint8_t command, const char* mac, AttributeEntry* table, std::string_view password,
                           uint8_t sequence = 7)
{
    std::array<uint8_t, ComposeBufferSize> buffer{};
    const int size = ComposeRequest(buffer, command, sequence, Mac(mac), table, password);
    EXPECT_GT(size, 0);
    return ToQByteArray(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(std::max(size, 0))));
}

// A requester on an ephemeral port that sees, for each datagram it receives, where it was sent.
class Requester {
public:
    Requester() { bound_ = socket_.bind(QHostAddress(QHostAddress::AnyIPv4), 0); }
    bool bound() const { return bound_; }
    void Broadcast(const QByteArray& request)
    {
        socket_.writeDatagram(request, QHostAddress(QHostAddress::Broadcast), DevicePort);
    }
    std::optional<QNetworkDatagram> Receive(int limitMs = 2000)
    {
        if (!WaitFor([&] { return socket_.hasPendingDatagrams(); }, limitMs))
            return std::nullopt;
        return socket_.receiveDatagram();
    }

private:
    QUdpSocket socket_;
    bool bound_ = false;
};

class SimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterTableValues(DiscoveryTable);
        RegisterTableValues(AddressTable);
    }
    void TearDown() override
    {
        ReleaseTableValues(DiscoveryTable);
        ReleaseTableValues(AddressTable);
    }
    static std::unique_ptr<SimProcess> StartSim(const QStringList& arguments)
    {
        auto sim = std::make_unique<SimProcess>(arguments);
        EXPECT_TRUE(sim->Listening()) << "morv-sim did not start: " << SimPath().toStdString();
        return sim;
    }
};

// A device answers its requester's address by unicast, or the whole link by limited broadcast;
// either way from port 64512 to the requester's port, for every kind of request.
TEST_F(SimTest, AnswersGoToTheRequesterOrByBroadcast)
{
    AddressTable[0].value = "10.1.1.1";
    AddressTable[1].value = "255.0.0.0";
    const struct {
        const char* name;
        QStringList extra;
        QHostAddress destination;
    } rows[] = {
        {"unicast", {}, QHostAddress(QHostAddress::LocalHost)},
        {"broadcast", {"--answer-broadcast"}, QHostAddress(QHostAddress::Broadcast)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto sim = StartSim(QStringList{"--mac", "020000000001", "--password", "pw"} + row.extra);
        Requester requester;
        ASSERT_TRUE(requester.bound());
        for (const uint8_t command : {CommandDiscover, CommandSet, CommandGet}) {
            SCOPED_TRACE(int(command));
            AttributeEntry* table = command == CommandDiscover ? DiscoveryTable : AddressTable;
            requester.Broadcast(ComposedRequest(command, "020000000001", table, "pw"));
            const std::optional<QNetworkDatagram> answer = requester.Receive();
            ASSERT_TRUE(answer) << "no answer";
            EXPECT_EQ(answer->senderPort(), DevicePort);
            EXPECT_EQ(answer->destinationAddress(), row.destination)
                << answer->destinationAddress().toString().toStdString();
            const QByteArray data = answer->data();
            const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(data.constData()),
                                                 static_cast<size_t>(data.size()));
            ASSERT_EQ(CheckAnswerHeader(bytes, DevicePort), AnswerVerdict::Accepted);
            EXPECT_EQ(AnswerStatus(bytes), 0);
            EXPECT_EQ(AnswerSequence(bytes), 7);
        }
    }
}

// A device outside every subnet of the host (only 127.0.0.0/8 here) is found, set and read back
// through the control, though it can answer only by broadcast.
TEST_F(SimTest, ControlReachesADeviceThatAnswersByBroadcast)
{
    auto sim = StartSim({"--answer-broadcast", "--mac", "020000000009", "--ip", "10.99.0.5",
                         "--password", "pw"});
    RkMorvControl control(nullptr, nullptr);
    ASSERT_TRUE(control.SocketReady());
    control.RegisterTable(DiscoveryTable);
    control.RegisterTable(AddressTable);
    Recorder recorder;
    ASSERT_EQ(control.SetTimeout(300), ResultOk);
    control.SetTarget("000000000000", "");
    ASSERT_GE(control.SendRequest(DiscoveryTable, CommandDiscover, recorder.Handler()), 0);
    ASSERT_TRUE(WaitFor([&] { return !recorder.reports.empty() && recorder.reports.back().code == ResultTimeout; },
                        5000));
    ASSERT_EQ(recorder.reports.size(), 2u);
    EXPECT_EQ(recorder.reports[0].code, ResultOk);
    EXPECT_EQ(recorder.reports[0].values,
              (std::vector<std::string>{"MORV-SIM", "020000000009", "10.99.0.5", "255.255.255.0"}));

    ASSERT_EQ(control.SetTimeout(2000), ResultOk);
    AddressTable[0].value = "127.0.0.77";
    AddressTable[1].value = "255.0.0.0";
    control.SetTarget("020000000009", "pw");
    ASSERT_GE(control.SendRequest(AddressTable, CommandSet, recorder.Handler()), 0);
    ASSERT_TRUE(WaitFor([&] { return recorder.reports.size() == 3; }, 5000));
    EXPECT_EQ(recorder.reports[2].code, ResultOk);

    AddressTable[0].value = "";
    AddressTable[1].value = "";
    ASSERT_GE(control.SendRequest(AddressTable, CommandGet, recorder.Handler()), 0);
    ASSERT_TRUE(WaitFor([&] { return recorder.reports.size() == 4; }, 5000));
    EXPECT_EQ(recorder.reports[3].code, ResultOk);
    EXPECT_EQ(recorder.reports[3].values, (std::vector<std::string>{"127.0.0.77", "255.0.0.0"}));
}

} // namespace
} // namespace morv::test

int main(int argc, char** argv)
{
    morv::test::RequirePrivateNetwork();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
