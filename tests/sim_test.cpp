// SPDX-License-Identifier: Apache-2.0
// morv-sim as a process: where its answers go, and how it stands up to peers that misbehave.
// Real sockets and broadcasts, so it runs only in a private network namespace.
#include "protocol/devicemessages.h"
#include "protocol/message.h"
#include "tests/support/operations.h"
#include "tests/support/test_device.h"
#include "tests/support/sim.h"
#include "tests/support/private_network.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <array>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace morv::test {
namespace {

QByteArray ToQByteArray(std::span<const uint8_t> bytes)
{
    const std::string_view text = AsText(bytes);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// A request as the control composes it, with a fixed sequence number; a set carries 10.1.1.1 and
// 255.0.0.0.
QByteArray ComposedRequest(uint8_t command, const char* mac, std::string_view password, uint8_t sequence = 7)
{
    std::array<uint8_t, ComposeBufferSize> buffer{};
    const int size = command == CommandDiscover ? ComposeDiscoverRequest(buffer, sequence)
        : command == CommandSet ? ComposeSetRequest(buffer, sequence, Mac(mac), {"10.1.1.1", "255.0.0.0"}, password)
                                : ComposeGetRequest(buffer, sequence, Mac(mac), password);
    EXPECT_GT(size, 0);
    return ToQByteArray(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(std::max(size, 0))));
}

// A requester on an ephemeral port (or, as a hostile peer, on the devices' own port 64512) that
// sees, for each datagram it receives, where it was sent.
class Requester {
public:
    explicit Requester(quint16 port = 0)
    {
        bound_ = socket_.bind(QHostAddress(QHostAddress::AnyIPv4), port,
                              QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint);
    }
    bool bound() const { return bound_; }
    void Broadcast(const QByteArray& request)
    {
        socket_.writeDatagram(request, QHostAddress(QHostAddress::Broadcast), DevicePort);
    }
    // Every datagram that arrived so far.
    int Drain()
    {
        int count = 0;
        for (; socket_.hasPendingDatagrams(); ++count)
            socket_.receiveDatagram();
        return count;
    }
    std::optional<QNetworkDatagram> Receive(int limitMs = 2000)
    {
        if (!WaitUntil([&] { return socket_.hasPendingDatagrams(); }, limitMs))
            return std::nullopt;
        return socket_.receiveDatagram();
    }

private:
    QUdpSocket socket_;
    bool bound_ = false;
};

class SimTest : public ::testing::Test {
protected:
    static std::unique_ptr<ScopedSim> StartSim(const QStringList& arguments)
    {
        auto sim = std::make_unique<ScopedSim>(arguments);
        EXPECT_TRUE(sim->Listening())
            << "morv-sim did not start: " << ProgramPath(QStringLiteral("morv-sim")).toStdString();
        return sim;
    }
};

// A device answers its requester's address by unicast, or the whole link by limited broadcast;
// either way from port 64512 to the requester's port, for every kind of request.
TEST_F(SimTest, AnswersGoToTheRequesterOrByBroadcast)
{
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
            requester.Broadcast(ComposedRequest(command, "020000000001", "pw"));
            const std::optional<QNetworkDatagram> answer = requester.Receive();
            ASSERT_TRUE(answer) << "no answer";
            EXPECT_EQ(answer->senderPort(), DevicePort);
            EXPECT_EQ(answer->destinationAddress(), row.destination)
                << answer->destinationAddress().toString().toStdString();
            const QByteArray data = answer->data();
            const std::span<const uint8_t> bytes =
                AsBytes(std::string_view(data.constData(), static_cast<size_t>(data.size())));
            ASSERT_EQ(CheckAnswerHeader(bytes, DevicePort), AnswerVerdict::Accepted);
            EXPECT_EQ(AnswerStatus(bytes), 0);
            EXPECT_EQ(AnswerSequence(bytes), 7);
        }
    }
}

// A device outside every subnet of the host (only 127.0.0.0/8 here) is found, set and read back
// through the device operations, though it can answer only by broadcast.
TEST_F(SimTest, DeviceOperationsReachADeviceThatAnswersByBroadcast)
{
    auto sim = StartSim({"--answer-broadcast", "--mac", "020000000009", "--ip", "10.99.0.5",
                         "--password", "pw"});
    TestOperations test;
    const Discovered discovered = DiscoverToEnd(*test.operations, {std::chrono::milliseconds(300), {}});
    ASSERT_EQ(discovered.devices.size(), 1u);
    const DiscoveredDevice& device = discovered.devices[0].device;
    EXPECT_EQ((std::vector<std::string>{device.module, device.mac, device.ip, device.netmask}),
              (std::vector<std::string>{"MORV-SIM", "020000000009", "10.99.0.5", "255.255.255.0"}));

    // Set, and read back by the set itself.
    SetRequest request;
    request.mac = "020000000009";
    request.ip = "10.0.0.77";
    request.netmask = "255.0.0.0";
    request.password = "pw";
    request.timeout = std::chrono::milliseconds(2000);
    request.check = DuplicateCheck::None;
    const std::optional<SetOutcome> outcome = SetToEnd(*test.operations, request);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->result, SetResult::Confirmed) << outcome->message;
    EXPECT_EQ(outcome->heldIp, "10.0.0.77");
    EXPECT_EQ(outcome->heldNetmask, "255.0.0.0");
}

QByteArray ToQByteArray(const Bytes& bytes)
{
    return ToQByteArray(std::span<const uint8_t>(bytes));
}

// Hostile peers: each sends the devices something a device must not answer, then an honest
// requester asks for a discovery. Only that discovery is answered, once, and nothing goes on.
TEST_F(SimTest, HostilePeersGetNoAnswer)
{
    const MacAddress mac = Mac("00A0C9000001");
    Bytes withDigest = MakeAnswer(3, 0x10, mac, Bytes{}, std::nullopt, CommandDiscover);
    std::fill_n(withDigest.begin() + 12, 16, uint8_t{0xA5});
    const Bytes discoveryAnswer = MakeAnswer(3, 0x10, mac, DiscoveryRecords("X", mac, {10, 0, 0, 1}, {255, 0, 0, 0}),
                                             std::nullopt, CommandDiscover);
    Bytes getAnswer = MakeAnswer(3, 0x10, mac, Record(3, {10, 0, 0, 1}), std::nullopt, CommandGet);
    std::fill_n(getAnswer.begin() + 12, 16, uint8_t{0xA5});
    const struct {
        const char* name;
        bool fromDevicePort;
        QByteArray datagram;
        const char* logged; // the reason morv-sim gives on standard error
    } peers[] = {
        {"asks from port 64512", true, ComposedRequest(CommandDiscover, "000000000000", "", 3),
         "ignored a datagram from port 64512"},
        {"asks for a get from port 64512", true, ComposedRequest(CommandGet, "00A0C9000001", "", 3),
         "ignored a datagram from port 64512"},
        {"echoes a discovery answer", false, ToQByteArray(discoveryAnswer), "ignored an answer (discover #3)"},
        {"sends a failure answer", false, ToQByteArray(MakeAnswer(3, 0x11, mac, {}, std::nullopt, CommandSet)),
         "ignored an answer (set #3)"},
        {"sends an answer with a zero digest", false, ToQByteArray(MakeAnswer(3, 0x10, mac, {}, std::nullopt, CommandGet)),
         "ignored an answer (get #3)"},
        {"sends a get answer with a digest", false, ToQByteArray(getAnswer), "ignored an answer (get #3)"},
    };
    for (const bool broadcast : {false, true}) {
        for (const auto& peer : peers) {
            SCOPED_TRACE(std::string(peer.name) + (broadcast ? ", devices answer by broadcast" : ""));
            auto sim = StartSim(QStringList{"--devices", "3", "--mac", "00A0C9000001"}
                                + (broadcast ? QStringList{"--answer-broadcast"} : QStringList{}));
            Requester hostile(peer.fromDevicePort ? DevicePort : 0);
            ASSERT_TRUE(hostile.bound());
            for (int i = 0; i < 5; ++i)
                hostile.Broadcast(peer.datagram);

            Requester honest;
            honest.Broadcast(ComposedRequest(CommandDiscover, "000000000000", "", 9));
            int answers = 0;
            ASSERT_TRUE(WaitUntil([&] { return (answers += honest.Drain()) >= 3; }, 3000));
            RunEventsFor(200); // time for an exchange to go on, if one had started
            answers += honest.Drain();
            EXPECT_EQ(answers, 3);
            const QStringList lines = sim->OutputLines();
            ASSERT_EQ(lines.size(), 1) << lines.join(u'\n').toStdString();
            EXPECT_TRUE(lines[0].startsWith(QLatin1String("discover #9: 3 answers"))) << lines[0].toStdString();
            const QString err = QString::fromLocal8Bit(sim->process().readAllStandardError());
            EXPECT_EQ(err.count(QLatin1String(peer.logged)), 5) << err.toStdString();
        }
    }
}

// A flood of junk must not turn into a flood of log lines: the first lines of each second are
// logged, and the count of the rest when that second ends, so every datagram is accounted for.
TEST_F(SimTest, IgnoredDatagramsAreLoggedWithinALimitAndCounted)
{
    auto sim = StartSim(QStringList{"--devices", "1"});
    Requester junk(DevicePort);
    ASSERT_TRUE(junk.bound());
    constexpr int Sent = 500;
    // In bursts the receive queue holds whole, all within the first second.
    for (int i = 0; i < Sent; ++i) {
        junk.Broadcast(QByteArray("junk"));
        if (i % 50 == 49)
            RunEventsFor(10);
    }
    QString err;
    const QRegularExpression more(QStringLiteral("ignored (\\d+) more datagrams"));
    ASSERT_TRUE(WaitUntil(
        [&] {
            err += QString::fromLocal8Bit(sim->process().readAllStandardError());
            return more.match(err).hasMatch();
        },
        5000, 20))
        << err.toStdString();
    const int lines = static_cast<int>(err.count(QLatin1String("ignored a datagram from port 64512")));
    EXPECT_EQ(lines, 20) << err.toStdString();
    EXPECT_EQ(lines + more.match(err).captured(1).toInt(), Sent) << err.toStdString();
}

long ResidentKilobytes(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// A flood of discoveries to many devices: the answer queue stops at two discoveries' answers,
// the rest is dropped and counted, and the simulator's memory stays flat.
TEST_F(SimTest, AnswerQueueIsBoundedUnderAFlood)
{
    // The answers wait a minute, so the queue stays full for the whole test.
    auto sim = StartSim({"--devices", "20000", "--delay", "60000"});
    Requester requester;
    const long started = ResidentKilobytes(sim->process().processId());
    QString err;
    auto flood = [&](int from, int count, const QString& logged) {
        for (int i = 0; i < count; ++i) {
            requester.Broadcast(ComposedRequest(CommandDiscover, "000000000000", "", uint8_t(from + i)));
            if (i % 50 == 49)
                RunEventsFor(20); // within the simulator's receive buffer, so the count is exact
        }
        return WaitUntil(
            [&] {
                err += QString::fromLocal8Bit(sim->process().readAllStandardError());
                return err.contains(logged);
            },
            5000);
    };
    ASSERT_TRUE(flood(0, 10, QStringLiteral("(at most 40000 answers): 8 requests dropped so far, 160000 answers not sent")))
        << err.toStdString();
    const long full = ResidentKilobytes(sim->process().processId());
    ASSERT_TRUE(flood(10, 200, QStringLiteral("(at most 40000 answers): 208 requests dropped so far, 4160000 answers not sent")))
        << err.toStdString();
    const long flooded = ResidentKilobytes(sim->process().processId());
    std::cout << "morv-sim resident memory, 20000 devices: " << started << " kB at start, " << full
              << " kB with the queue full, " << flooded << " kB after 200 more discoveries\n";
    ASSERT_GT(started, 0);
    // Without a bound each of those discoveries would queue 20000 answers, some megabytes each.
    EXPECT_LT(flooded - full, 8 * 1024);
    EXPECT_EQ(sim->OutputLines().size(), 2) << "only two discoveries fit";
    // Flood totals are logged at most about once a second, not once per request.
    EXPECT_LE(err.count(QLatin1String("requests dropped so far")), 10);
}

TEST_F(SimTest, OptionValuesThatCannotBeSentAreRefused)
{
    for (const int size : {8851, 65470, 65540}) {
        SCOPED_TRACE(size);
        const ProgramRun run =
            RunToEnd(ProgramPath(QStringLiteral("morv-sim")), {"--module", QString(size, QLatin1Char('M'))});
        EXPECT_EQ(run.exitCode, 64);
        EXPECT_EQ(run.err, QStringLiteral("morv-sim: --module has %1 bytes; a discovery answer must fit in 8912 "
                                          "bytes, so it may have at most 8850\n")
                               .arg(size));
    }
}

} // namespace
} // namespace morv::test
