// SPDX-License-Identifier: Apache-2.0
// A flood of datagrams from port 64512 into the control's port (junk, and a storm of answers to
// a pending discovery whose handler takes its time over each, as a window does) must not keep a
// pending request from expiring: the control reads within a budget per turn of the event loop.
// The flood pours until the request has been reported, so a control that the flood starves never
// reports, and the test fails at its limit; nothing here is timed.
// The flood's rate is bounded (at most Burst datagrams per millisecond, missed milliseconds are not
// made up), so a loaded machine makes it lighter, never heavier.
#include "protocol/control_test_support.h"
#include "tests/support/private_network.h"

#include "platform/tick.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

namespace morv::test {
namespace {

constexpr int Burst = 100; // datagrams per millisecond: about 100,000 a second

// A peer on UDP 64512 that sees a request and then pours junk into the requester's port from
// its own thread, until it is stopped.
class Flooder {
public:
    Flooder()
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(DevicePort);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    }
    ~Flooder()
    {
        Stop();
        ::close(fd_);
    }
    bool Bound() const { return bound_; }

    struct Seen {
        uint16_t port;
        uint8_t sequence;
    };
    // The source port and sequence number of the next request that arrives within `limitMs`.
    std::optional<Seen> AwaitRequest(int limitMs)
    {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, limitMs) != 1)
            return std::nullopt;
        uint8_t buffer[9000];
        sockaddr_in from{};
        socklen_t size = sizeof from;
        if (::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size) < 6)
            return std::nullopt;
        return Seen{ntohs(from.sin_port), buffer[5]};
    }

    // Pours the flood into `port`; with `discovery`, every third datagram is a valid answer to
    // the discovery of that sequence number.
    void Start(uint16_t port, std::optional<uint8_t> discovery = std::nullopt)
    {
        stop_ = false;
        thread_ = std::thread([this, port, discovery] { Run(port, discovery); });
    }
    // Ends the flood; its thread has ended when this returns.
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    long Sent() const { return sent_; }

private:
    void Run(uint16_t port, std::optional<uint8_t> discovery)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        // Junk of the kinds a control meets: random bytes, a bare signature, an answer to no
        // pending request.
        const MacAddress mac = Mac("02BB00000001");
        const Bytes kinds[] = {
            Bytes(64, 0xA5),
            {0x09, 0x2B, 0x13, 0x38},
            discovery ? MakeAnswer(*discovery, 0x10, mac, DiscoveryRecords("STORM", mac, {10, 0, 0, 1}, {255, 0, 0, 0}),
                                   std::nullopt, CommandDiscover)
                      : MakeAnswer(0xEE, 0x10, Mac("00A0C9EEEEEE"), {}, std::nullopt, CommandSet),
        };
        timespec next{};
        ::clock_gettime(CLOCK_MONOTONIC, &next);
        while (!stop_) {
            for (int i = 0; i < Burst; ++i) {
                const Bytes& junk = kinds[i % 3];
                if (::sendto(fd_, junk.data(), junk.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) > 0)
                    ++sent_;
            }
            next.tv_nsec += 1000000;
            if (next.tv_nsec >= 1000000000) {
                next.tv_nsec -= 1000000000;
                ++next.tv_sec;
            }
            // A late thread skips the slots it missed instead of sending them all at once.
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            if (now.tv_sec > next.tv_sec || (now.tv_sec == next.tv_sec && now.tv_nsec > next.tv_nsec))
                next = now;
            ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
    }

    int fd_ = -1;
    bool bound_ = false;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<long> sent_{0};
};

// The flood is under way once this much junk has been sent (a fifth of a second's worth at the
// schedule's rate); a busy machine only takes longer to get there.
constexpr long UnderWay = 20000;

TEST(ControlFlood, PendingRequestStillExpiresUnderTheFlood)
{
    RkMorvControl control(nullptr, nullptr);
    ASSERT_TRUE(control.SocketReady());
    control.RegisterTable(DiscoveryTable);
    control.RegisterTable(AddressTable);
    AddressTable[0].value = "10.0.0.5";
    AddressTable[1].value = "255.255.255.0";
    Flooder flooder;
    ASSERT_TRUE(flooder.Bound());

    // A discovery that stays open through the flood; each of its answers costs its handler 20 us,
    // so the storm of answers arrives faster than it can be handled.
    long answers = 0;
    ASSERT_EQ(control.SetTimeout(60000), ResultOk);
    control.SetTarget("000000000000", "");
    ASSERT_GE(control.SendRequest(DiscoveryTable, CommandDiscover,
                                  [&](RkMorvError& record, AttributeEntry*) {
                                      if (record.Code != ResultOk)
                                          return;
                                      ++answers;
                                      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
                                      while (std::chrono::steady_clock::now() < until) {
                                      }
                                  }),
              0);
    const auto discovery = flooder.AwaitRequest(GenerousMs); // the broadcast reaches this host's port 64512
    ASSERT_TRUE(discovery);
    flooder.Start(discovery->port, discovery->sequence);
    // The storm reaches the handler, and the flood is under way, before the request is sent.
    ASSERT_TRUE(WaitUntil([&] { return answers > 0 && flooder.Sent() >= UnderWay; }, GenerousMs))
        << answers << " answers handled, " << flooder.Sent() << " datagrams sent";

    Recorder recorder;
    ASSERT_EQ(control.SetTimeout(1000), ResultOk);
    control.SetTarget("00A0C9123456", ""); // no device has it: only the expiry can end the request
    ASSERT_GE(control.SendRequest(AddressTable, CommandSet, recorder.Handler()), 0);
    const uint32_t deadline = control.Pending().back().Deadline;
    const long sentBefore = flooder.Sent();

    // The flood goes on until the report has come.
    ASSERT_TRUE(WaitUntil([&] { return !recorder.reports.empty(); }, GenerousMs)) << "the flood starved the expiry";
    const long sentUntil = flooder.Sent();
    flooder.Stop();
    const Report& report = recorder.reports.front();
    EXPECT_EQ(report.code, ResultTimeout);
    EXPECT_FALSE(TickBefore(report.tick, deadline));
    std::printf("expired %d ms after its deadline, with %ld datagrams sent meanwhile and %ld answers handled\n",
                static_cast<int32_t>(report.tick - deadline), sentUntil - sentBefore, answers);
    RunEventsFor(100);
    EXPECT_EQ(recorder.reports.size(), 1u);
}

TEST(ControlFlood, MorvctlSetStillTimesOutUnderTheFlood)
{
    Flooder flooder;
    ASSERT_TRUE(flooder.Bound());
    QProcess morvctl;
    morvctl.start(ProgramPath(QStringLiteral("morvctl")),
                  // Without the look for the address, whose discovery is not what this measures.
                  {"set", "00A0C9123456", "10.0.0.5", "255.255.255.0", "--timeout", "1000", "--no-check"});
    ASSERT_TRUE(morvctl.waitForStarted(GenerousMs));
    const auto request = flooder.AwaitRequest(GenerousMs);
    ASSERT_TRUE(request);
    QElapsedTimer clock;
    clock.start();
    flooder.Start(request->port);

    // The flood goes on until morvctl has ended.
    ASSERT_TRUE(morvctl.waitForFinished(GenerousMs)) << "the flood starved morvctl's expiry";
    const qint64 elapsed = clock.elapsed();
    flooder.Stop();
    EXPECT_EQ(morvctl.exitCode(), 9) << morvctl.readAllStandardError().toStdString();
    EXPECT_EQ(morvctl.readAllStandardError(), "Timeout!\n");
    std::printf("morvctl ended %lld ms after its request, with %ld junk datagrams sent meanwhile\n",
                static_cast<long long>(elapsed), flooder.Sent());
}

} // namespace
} // namespace morv::test
