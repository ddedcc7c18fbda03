// SPDX-License-Identifier: Apache-2.0
// morv-sim as a whole program: a burst of many answers as a plain reader receives it, the --stats
// line on exit by signal, --version, and the exit status when its port is taken. Real sockets and
// broadcasts, so it runs only in a private network namespace.
#include "protocol/attributes.h"
#include "protocol/devicemessages.h"
#include "protocol/message.h"
#include "tests/support/programs.h"
#include "tests/support/requests.h"
#include "tests/support/sim.h"
#include "tests/support/wait.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace morv::test {
namespace {

using Bytes = std::vector<uint8_t>;

uint64_t MacValue(std::span<const uint8_t> answer)
{
    uint64_t value = 0;
    for (size_t i = 28; i < 34; ++i)
        value = (value << 8) | answer[i];
    return value;
}

struct Received {
    Bytes bytes;
    uint16_t sourcePort = 0;
};

// A plain requester and reader of answers, as a benchmark's bare reader is: one UDP socket on an
// ephemeral port, drained by recvmmsg. Its receive buffer may be forced past the system's limit
// (root only), so that a whole burst waits in it however slowly this test reads.
class PlainReader {
public:
    explicit PlainReader(int forcedBuffer = 0)
    {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
        if (forcedBuffer > 0)
            forced_ = setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &forcedBuffer, sizeof(forcedBuffer)) == 0;
        // A read that finds nothing returns after a moment, so that Read keeps to its limit.
        const timeval wait{0, 200000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        bound_ = bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~PlainReader() { close(fd_); }
    PlainReader(const PlainReader&) = delete;
    PlainReader& operator=(const PlainReader&) = delete;

    bool bound() const { return bound_; }
    bool forced() const { return forced_; }

    bool Broadcast(const Bytes& request)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(DevicePort);
        to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
        return sendto(fd_, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) ==
               static_cast<ssize_t>(request.size());
    }

    // Reads until `count` datagrams have come or `limitMs` have passed, and returns them in the
    // order they came.
    std::vector<Received> Read(size_t count, int limitMs)
    {
        constexpr size_t Batch = 1024;
        std::vector<std::array<uint8_t, AnswerBufferSize + 1>> buffers(Batch);
        std::vector<iovec> pieces(Batch);
        std::vector<sockaddr_in> sources(Batch);
        std::vector<mmsghdr> headers(Batch);
        std::vector<Received> received;
        QElapsedTimer clock;
        clock.start();
        while (received.size() < count && clock.elapsed() < limitMs) {
            const size_t want = std::min(Batch, count - received.size());
            for (size_t i = 0; i < want; ++i) {
                pieces[i] = {buffers[i].data(), buffers[i].size()};
                headers[i] = mmsghdr{};
                headers[i].msg_hdr.msg_name = &sources[i];
                headers[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
                headers[i].msg_hdr.msg_iov = &pieces[i];
                headers[i].msg_hdr.msg_iovlen = 1;
            }
            const int got = recvmmsg(fd_, headers.data(), static_cast<unsigned>(want), MSG_WAITFORONE, nullptr);
            for (int i = 0; i < got; ++i) {
                received.push_back({Bytes(buffers[i].begin(), buffers[i].begin() + headers[i].msg_len),
                                    ntohs(sources[i].sin_port)});
            }
        }
        return received;
    }

private:
    int fd_ = -1;
    bool bound_ = false;
    bool forced_ = false;
};

class SimRunTest : public ::testing::Test {
protected:
    static std::unique_ptr<ScopedSim> StartSim(const QStringList& arguments)
    {
        auto sim = std::make_unique<ScopedSim>(arguments);
        EXPECT_TRUE(sim->Listening()) << sim->Errors().toStdString();
        return sim;
    }

    // The MACs of one discovery's answers in the order they came, each checked as a client would.
    static std::vector<uint64_t> DiscoveryOrder(PlainReader& reader, size_t devices, uint8_t sequence)
    {
        std::vector<uint64_t> order;
        if (!reader.Broadcast(ComposedRequest(CommandDiscover, "000000000000", "", sequence))) {
            ADD_FAILURE() << "the discovery was not sent";
            return order;
        }
        const std::vector<Received> answers = reader.Read(devices, 120000);
        EXPECT_EQ(answers.size(), devices);
        for (const Received& answer : answers) {
            const std::span<const uint8_t> bytes(answer.bytes);
            EXPECT_EQ(CheckAnswerHeader(bytes, answer.sourcePort), AnswerVerdict::Accepted);
            EXPECT_EQ(AnswerSequence(bytes), sequence);
            EXPECT_EQ(AnswerStatus(bytes), 0);
            if (bytes.size() >= HeaderSize)
                order.push_back(MacValue(bytes));
        }
        return order;
    }
};

// A burst, at once or after a delay (then from the answer queue): every device answers once, all
// of them arrive (the reader's buffer holds them all), and each discovery is answered in a new
// order, none of them the devices' own.
TEST_F(SimRunTest, BurstAnswersEveryDeviceOnceInANewOrderEachTime)
{
    constexpr size_t Devices = 10000;
    PlainReader reader(256 << 20);
    ASSERT_TRUE(reader.bound());
    if (!reader.forced())
        GTEST_SKIP() << "a receive buffer for a whole burst needs CAP_NET_ADMIN (SO_RCVBUFFORCE)";
    const struct {
        const char* name;
        QStringList options;
        uint8_t firstSequence;
    } rows[] = {
        {"at once", {}, 11},
        {"after 50 ms", {"--delay", "50"}, 21},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto sim = StartSim(QStringList{"--devices", "10000", "--mac", "020000000001", "--burst"} + row.options);
        EXPECT_TRUE(sim->Errors().contains(QLatin1String("listening on UDP port 64512, answering in bursts (seed ")))
            << sim->Errors().toStdString();

        std::vector<std::vector<uint64_t>> orders;
        for (const uint8_t sequence : {row.firstSequence, uint8_t(row.firstSequence + 1)}) {
            SCOPED_TRACE(int(sequence));
            orders.push_back(DiscoveryOrder(reader, Devices, sequence));
            const std::set<uint64_t> distinct(orders.back().begin(), orders.back().end());
            EXPECT_EQ(distinct.size(), Devices);
            ASSERT_FALSE(distinct.empty());
            EXPECT_EQ(*distinct.begin(), 0x020000000001u);
            EXPECT_EQ(*distinct.rbegin(), 0x020000002710u);
            EXPECT_FALSE(std::is_sorted(orders.back().begin(), orders.back().end()))
                << "answered in the devices' order";
        }
        EXPECT_NE(orders[0], orders[1]) << "two discoveries were answered in the same order";
    }
}

// The same seed gives the same orders, in another run of the program.
TEST_F(SimRunTest, BurstOrderRepeatsWithTheSameSeed)
{
    constexpr size_t Devices = 2000;
    PlainReader reader(64 << 20);
    ASSERT_TRUE(reader.bound());
    if (!reader.forced())
        GTEST_SKIP() << "a receive buffer for a whole burst needs CAP_NET_ADMIN (SO_RCVBUFFORCE)";
    std::vector<std::vector<uint64_t>> firstOrders;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        auto sim = StartSim({"--devices", "2000", "--burst", "--seed", "7"});
        EXPECT_TRUE(sim->Errors().contains(QLatin1String("answering in bursts (seed 7)")))
            << sim->Errors().toStdString();
        firstOrders.push_back(DiscoveryOrder(reader, Devices, uint8_t(20 + run)));
        EXPECT_EQ(firstOrders.back().size(), Devices);
    }
    EXPECT_EQ(firstOrders[0], firstOrders[1]);
}

// --stats: the requests answered by command, what was ignored, sent and left unsent, and the most
// set and get requests that waited at once, on one line at the end however the program is ended.
TEST_F(SimRunTest, StatsLineOnExitBySignal)
{
    const struct {
        const char* name;
        QStringList options;
        int signal;
        size_t answers; // that the reader waits for before the signal
        const char* line; // the last line on standard error; empty: no stats line
    } rows[] = {
        {"answers wait a minute, SIGTERM", {"--stats", "--delay", "60000"}, SIGTERM, 0,
         "morv-sim: stats: discover=2 set=1 get=4 other=1 ignored=1 dropped=0 sent=0 failed=0 unsent=12 "
         "most-waiting=5"},
        {"answers at once, SIGINT", {"--stats", "--rate", "0"}, SIGINT, 12,
         "morv-sim: stats: discover=2 set=1 get=4 other=1 ignored=1 dropped=0 sent=12 failed=0 unsent=0 "
         "most-waiting=1"},
        {"bursts, SIGTERM", {"--stats", "--burst"}, SIGTERM, 12,
         "morv-sim: stats: discover=2 set=1 get=4 other=1 ignored=1 dropped=0 sent=12 failed=0 unsent=0 "
         "most-waiting=1"},
        {"without --stats", {"--delay", "60000"}, SIGTERM, 0, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto sim = StartSim(QStringList{"--devices", "3", "--mac", "00A0C9000001", "--password", "pw"} + row.options);
        PlainReader reader;
        ASSERT_TRUE(reader.bound());
        const Bytes requests[] = {
            ComposedRequest(CommandDiscover, "000000000000", "", 1),
            ComposedRequest(CommandDiscover, "000000000000", "", 2),
            ComposedRequest(CommandSet, "00A0C9000002", "wrong", 3), // answered with status 1
            ComposedRequest(CommandGet, "00A0C9000001", "pw", 4),
            ComposedRequest(CommandGet, "00A0C9000002", "pw", 5),
            ComposedRequest(CommandGet, "00A0C9000003", "pw", 6),
            ComposedRequest(CommandGet, "00A0C9000001", "pw", 7),
            ComposedRequest(7, "00A0C9000003", "pw", 8), // a command no device knows
            Bytes{'j', 'u', 'n', 'k'},
        };
        for (const Bytes& request : requests)
            ASSERT_TRUE(reader.Broadcast(request));
        // Every request handled: a line on standard output for each answered, one on standard
        // error for the junk.
        ASSERT_TRUE(WaitUntil(
            [&] {
                return sim->OutputLines().size() == 8 &&
                       sim->Errors().contains(QLatin1String("ignored a datagram of 4 bytes"));
            },
            10000))
            << sim->OutputLines().join('\n').toStdString() << sim->Errors().toStdString();
        if (row.answers > 0) {
            EXPECT_EQ(reader.Read(row.answers, 10000).size(), row.answers);
        }

        ASSERT_EQ(kill(static_cast<pid_t>(sim->process().processId()), row.signal), 0);
        ASSERT_TRUE(sim->process().waitForFinished(10000));
        EXPECT_EQ(sim->process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(sim->process().exitCode(), 0);
        const QStringList lines = sim->Errors().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_FALSE(lines.isEmpty());
        if (*row.line == '\0') {
            EXPECT_FALSE(sim->Errors().contains(QLatin1String("stats:"))) << sim->Errors().toStdString();
            continue;
        }
        EXPECT_EQ(lines.last().toStdString(), row.line);
        EXPECT_EQ(sim->Errors().count(QLatin1String("stats:")), 1);
    }
}

// The manual page promises exit status 69 when the devices cannot listen: here another program
// holds UDP 64512 without sharing it.
TEST_F(SimRunTest, PortTakenEndsWithStatus69)
{
    QUdpSocket holder;
    ASSERT_TRUE(holder.bind(QHostAddress(QHostAddress::AnyIPv4), DevicePort, QAbstractSocket::DontShareAddress))
        << holder.errorString().toStdString();
    const ProgramRun run = RunToEnd(ProgramPath(QStringLiteral("morv-sim")), {"--devices", "2", "--stats"});
    EXPECT_EQ(run.exitCode, 69);
    EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
    EXPECT_TRUE(run.err.startsWith(QLatin1String("morv-sim: cannot listen on UDP port 64512: "))) << run.err.toStdString();
    EXPECT_EQ(run.err.count(QLatin1Char('\n')), 1) << run.err.toStdString();
    EXPECT_TRUE(run.err.endsWith(QLatin1Char('\n')));
}

TEST_F(SimRunTest, VersionIsNameAndVersion)
{
    const ProgramRun run = RunToEnd(ProgramPath(QStringLiteral("morv-sim")), {"--version"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^morv-sim [0-9]+(\\.[0-9]+)+\\n$")).match(run.out).hasMatch())
        << run.out.toStdString();
    EXPECT_TRUE(run.err.isEmpty());
}

} // namespace
} // namespace morv::test
