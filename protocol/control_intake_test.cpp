// SPDX-License-Identifier: Apache-2.0
// Many devices answering a discovery at once, back to back, while the thread that owns the control
// is busy: every answer is either reported or counted lost, and the discovery's end report carries
// the count lost while it was pending. A receive queue too small for the burst (the system's, or
// the control's own) loses answers and says so; a large one loses none.
//
// The tick stands still until every answer is handled, so the discovery ends when the test says,
// not at a wall-clock margin.
#include "tests/support/burst.h"
#include "tests/support/test_clock.h"
#include "tests/support/wait.h"

#include "protocol/RkMorv.h"
#include "protocol/devices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace morv::test {
namespace {

// Waits without handling any event, as a thread busy with something else does.
bool WaitBusy(const std::function<bool()>& done, int limitMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

constexpr uint32_t DiscoveryTimeout = 1000;

TEST(ControlIntake, EveryAnswerOfABurstIsReportedOrCountedLost)
{
    const size_t answerSize = DiscoveryAnswer(0, 0).size();
    const struct {
        const char* name;
        LinkSocket::Path path;
        size_t receiveBuffer;
        size_t queueAnswers; // the control's queue holds this many answers; 0: its default bound
        size_t answers;
        bool lossExpected;
    } rows[] = {
        {"drained into a queue for 100 answers", LinkSocket::Path::Best, 16384, 100, 2000, true},
        {"read on the owner's thread, a small receive buffer", LinkSocket::Path::OwnerThread, 16384, 0, 2000, true},
        {"drained, a large receive buffer", LinkSocket::Path::Best, size_t{16} << 20, 0, 5000, false},
        {"read on the owner's thread, a large receive buffer", LinkSocket::Path::OwnerThread, size_t{16} << 20, 0,
         5000, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TestClock clock;
        BurstDevice device;
        ASSERT_TRUE(device.Bound());
        RkMorvControl control(nullptr, nullptr, QHostAddress(QHostAddress::LocalHost), row.path);
        ASSERT_TRUE(control.SocketReady());
        // Inside the test's namespace the size is forced past the system's limit.
        const size_t granted = control.SetReceiveBuffer(row.receiveBuffer);
        EXPECT_GE(granted, row.receiveBuffer);
        EXPECT_EQ(control.ReceiveBuffer(), granted);
        if (row.queueAnswers)
            control.SetQueueLimit(row.queueAnswers * LinkSocket::QueueCharge(answerSize));
        control.RegisterTable(DiscoveryTable);
        ASSERT_EQ(control.SetTimeout(DiscoveryTimeout), ResultOk);

        size_t reports = 0;
        std::set<std::string> macs;
        std::optional<RkMorvError> end;
        ASSERT_GE(control.SendRequest(DiscoveryTable, CommandDiscover,
                                      [&](RkMorvError& record, AttributeEntry* table) {
                                          if (record.Code == ResultOk) {
                                              ++reports;
                                              macs.insert(ReadDiscoveredDevice(table).mac);
                                              EXPECT_EQ(record.Lost, 0u);
                                          } else {
                                              end = record;
                                          }
                                      }),
                  0);
        const auto request = device.AwaitRequest(GenerousMs);
        ASSERT_TRUE(request);

        // The burst arrives while the control's thread is busy sending it, and then waiting until
        // the socket's thread has taken every answer into the queue or counted it lost.
        ASSERT_EQ(device.Burst(request->port, DiscoveryAnswers(request->sequence, row.answers)), row.answers);
        if (row.path == LinkSocket::Path::Best) {
            ASSERT_TRUE(WaitBusy(
                [&] {
                    const IntakeCounts counts = control.Intake();
                    return counts.queuedDatagrams + counts.lost() == row.answers;
                },
                GenerousMs));
            if (row.queueAnswers) {
                EXPECT_LE(control.Intake().queuedDatagrams, row.queueAnswers);
            }
        }
        ASSERT_TRUE(WaitUntil([&] { return reports + control.Intake().lost() == row.answers; }, GenerousMs));

        clock.Step(DiscoveryTimeout + 1);
        ASSERT_TRUE(WaitUntil([&] { return end.has_value(); }, GenerousMs));
        EXPECT_EQ(end->Code, ResultTimeout);
        EXPECT_EQ(reports + end->Lost, row.answers);
        EXPECT_EQ(macs.size(), reports) << "an answer was reported twice";
        EXPECT_EQ(control.Intake().lost(), end->Lost); // nothing was lost before the discovery
        if (row.lossExpected) {
            EXPECT_GT(end->Lost, 0u);
            if (row.queueAnswers) {
                EXPECT_LE(reports, row.queueAnswers);
            }
        } else {
            EXPECT_EQ(end->Lost, 0u);
            EXPECT_EQ(reports, row.answers);
        }
        std::printf("%s: %zu reported, %llu lost (system %llu, queue %llu), receive buffer %zu\n", row.name,
                    reports, static_cast<unsigned long long>(end->Lost),
                    static_cast<unsigned long long>(control.Intake().systemDropped),
                    static_cast<unsigned long long>(control.Intake().queueRefused), granted);
    }
}

// Losses before a discovery, and those of another discovery's time, are not charged to it.
TEST(ControlIntake, ADiscoveryCountsOnlyWhatWasLostWhileItWasPending)
{
    TestClock clock;
    BurstDevice device;
    ASSERT_TRUE(device.Bound());
    RkMorvControl control(nullptr, nullptr, QHostAddress(QHostAddress::LocalHost), LinkSocket::Path::OwnerThread);
    ASSERT_TRUE(control.SocketReady());
    control.SetReceiveBuffer(16384);
    control.RegisterTable(DiscoveryTable);
    ASSERT_EQ(control.SetTimeout(DiscoveryTimeout), ResultOk);

    std::vector<RkMorvError> ends;
    size_t reports = 0;
    const auto handler = [&](RkMorvError& record, AttributeEntry*) {
        if (record.Code == ResultOk)
            ++reports;
        else
            ends.push_back(record);
    };
    // A first discovery loses answers to the small buffer.
    ASSERT_GE(control.SendRequest(DiscoveryTable, CommandDiscover, handler), 0);
    auto request = device.AwaitRequest(GenerousMs);
    ASSERT_TRUE(request);
    constexpr size_t Answers = 2000;
    ASSERT_EQ(device.Burst(request->port, DiscoveryAnswers(request->sequence, Answers)), Answers);
    ASSERT_TRUE(WaitUntil([&] { return reports + control.Intake().lost() == Answers; }, GenerousMs));
    const uint64_t lostBefore = control.Intake().lost();
    ASSERT_GT(lostBefore, 0u);
    clock.Step(DiscoveryTimeout + 1);
    ASSERT_TRUE(WaitUntil([&] { return ends.size() == 1; }, GenerousMs));
    EXPECT_EQ(ends[0].Lost, lostBefore);

    // A second one, answered by two devices, loses nothing.
    reports = 0;
    ASSERT_GE(control.SendRequest(DiscoveryTable, CommandDiscover, handler), 0);
    request = device.AwaitRequest(GenerousMs);
    ASSERT_TRUE(request);
    ASSERT_EQ(device.Burst(request->port, DiscoveryAnswers(request->sequence, 2)), 2u);
    ASSERT_TRUE(WaitUntil([&] { return reports == 2; }, GenerousMs));
    clock.Step(DiscoveryTimeout + 1);
    ASSERT_TRUE(WaitUntil([&] { return ends.size() == 2; }, GenerousMs));
    EXPECT_EQ(ends[1].Code, ResultTimeout);
    EXPECT_EQ(ends[1].Lost, 0u);
    EXPECT_EQ(control.Intake().lost(), lostBefore);
}

// A burst that the control's thread cannot handle before the discovery's deadline and the time
// allowed to drain it have passed (here the clock jumps past both while every answer waits in the
// queue): the discovery ends, and what it never handled is counted lost, for the control's own end
// report and for the device operations' end alike. Nothing is dropped unsaid.
TEST(ControlIntake, ADiscoveryCutOffWithAnswersWaitingCountsThemLost)
{
    for (const bool operations : {false, true}) {
        SCOPED_TRACE(operations ? "the device operations" : "the control");
        TestClock clock;
        BurstDevice device;
        ASSERT_TRUE(device.Bound());
        RkMorvControl control(nullptr, nullptr, QHostAddress(QHostAddress::LocalHost), LinkSocket::Path::Best);
        ASSERT_TRUE(control.SocketReady());
        control.SetReceiveBuffer(size_t{16} << 20);
        DeviceOperations devices(control.Transport());
        size_t reports = 0;
        std::optional<uint64_t> lost;
        if (operations) {
            DiscoveryHandlers handlers;
            handlers.device = [&](const DeviceReport&) { ++reports; };
            handlers.end = [&](const DiscoveryEnd& end) { lost = end.lost; };
            DiscoveryOptions options;
            options.timeout = std::chrono::milliseconds(DiscoveryTimeout);
            ASSERT_TRUE(devices.Discover(options, std::move(handlers)).started());
        } else {
            ASSERT_EQ(control.SetTimeout(DiscoveryTimeout), ResultOk);
            ASSERT_GE(control.SendRequest(DiscoveryTable, CommandDiscover,
                                          [&](RkMorvError& record, AttributeEntry*) {
                                              if (record.Code == ResultOk)
                                                  ++reports;
                                              else
                                                  lost = record.Lost;
                                          }),
                      0);
        }
        const auto request = device.AwaitRequest(GenerousMs);
        ASSERT_TRUE(request);
        constexpr size_t Answers = 20000;
        ASSERT_EQ(device.Burst(request->port, DiscoveryAnswers(request->sequence, Answers)), Answers);
        ASSERT_TRUE(WaitBusy(
            [&] {
                const IntakeCounts counts = control.Intake();
                return counts.queuedDatagrams + counts.lost() == Answers;
            },
            GenerousMs));
        clock.Step(DiscoveryTimeout + RkMorvControl::DrainAllowance + 1);
        ASSERT_TRUE(WaitUntil([&] { return lost.has_value(); }, GenerousMs));
        // The control's read turns are bounded, so its expiry check comes long before 20,000
        // answers are handled.
        EXPECT_GT(*lost, 0u);
        EXPECT_EQ(reports + *lost, Answers);
        const size_t reportsAtEnd = reports;
        // The rest is read and dropped: no further report.
        ASSERT_TRUE(WaitUntil([&] { return !control.AnswersWaiting(); }, GenerousMs));
        EXPECT_EQ(reports, reportsAtEnd);
    }
}

} // namespace
} // namespace morv::test
