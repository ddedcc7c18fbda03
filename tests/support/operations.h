/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// The device operations in a test: a control of their own, and each operation run to its end
// while the event loop runs (devices made by hand or simulated answer meanwhile).
#include "protocol/transport.h"
#include "protocol/devices.h"
#include "tests/support/test_clock.h"
#include "tests/support/wait.h"

#include <QHostAddress>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace morv::test {

// A transport (on the socket path given) and the device operations on it.
struct TestOperations {
    explicit TestOperations(LinkSocket::Path path = LinkSocket::Path::Best)
        : control(std::make_unique<DeviceTransport>(nullptr, QHostAddress(QHostAddress::Broadcast), path))
        , operations(std::make_unique<DeviceOperations>(*control))
    {
        EXPECT_TRUE(control->SocketReady());
    }
    std::unique_ptr<DeviceTransport> control;
    std::unique_ptr<DeviceOperations> operations; // goes first: it runs on the transport
};

// What one discovery reported, once it has ended (`end` empty when it did not end in time or
// was refused: `start` says why).
struct Discovered {
    DiscoveryStart start;
    std::vector<DeviceReport> devices;
    std::vector<DiscoveryFailure> failures;
    std::optional<DiscoveryEnd> end;
};
namespace detail {
// Starts a discovery whose reports go into `seen`, which must outlive it: AwaitEnd ends it.
inline void StartRecording(DeviceOperations& operations, const DiscoveryOptions& options, Discovered& seen)
{
    DiscoveryHandlers handlers;
    handlers.device = [&seen](const DeviceReport& report) { seen.devices.push_back(report); };
    handlers.failure = [&seen](const DiscoveryFailure& failure) { seen.failures.push_back(failure); };
    handlers.end = [&seen](const DiscoveryEnd& end) { seen.end = end; };
    seen.start = operations.Discover(options, std::move(handlers));
}
// Waits for the end of the discovery that `seen` records; one that does not end within `limitMs`
// fails the test and is cancelled, since its handlers hold `seen`.
inline void AwaitEnd(DeviceOperations& operations, Discovered& seen, int limitMs)
{
    if (!WaitUntil([&] { return seen.end.has_value(); }, limitMs)) {
        ADD_FAILURE() << "the discovery did not end";
        operations.Cancel(seen.start.id);
    }
}
} // namespace detail

inline Discovered DiscoverToEnd(DeviceOperations& operations, const DiscoveryOptions& options, int limitMs = GenerousMs)
{
    Discovered seen;
    detail::StartRecording(operations, options, seen);
    if (seen.start.started())
        detail::AwaitEnd(operations, seen, limitMs);
    return seen;
}

// A discovery given a long `options.timeout` (seconds, for answers that must come) and ended as
// soon as `enough` holds for what it has reported: `clock` is stepped past its deadline then. When
// `enough` never holds it ends after `limitMs` all the same, and the test sees what did come.
inline Discovered DiscoverUntil(DeviceOperations& operations, const DiscoveryOptions& options, TestClock& clock,
                                const std::function<bool(const Discovered&)>& enough, int limitMs = GenerousMs)
{
    Discovered seen;
    detail::StartRecording(operations, options, seen);
    if (!seen.start.started())
        return seen;
    const uint32_t deadline = clock.Now() + Ticks(options.timeout); // it was sent at this tick or before
    WaitUntil([&] { return seen.end.has_value() || enough(seen); }, limitMs);
    clock.StepPast(deadline);
    detail::AwaitEnd(operations, seen, limitMs);
    return seen;
}

// A set or a get run to its outcome; empty (and the test failed) when none came in time.
inline std::optional<SetOutcome> SetToEnd(DeviceOperations& operations, const SetRequest& request, int limitMs = GenerousMs)
{
    std::optional<SetOutcome> outcome;
    const int64_t id = operations.SetAddress(request, {{}, {}, [&](const SetOutcome& done) { outcome = done; }}).id;
    if (!WaitUntil([&] { return outcome.has_value(); }, limitMs)) {
        ADD_FAILURE() << "no outcome of the set";
        operations.Cancel(id);
    }
    return outcome;
}
inline std::optional<GetOutcome> GetToEnd(DeviceOperations& operations, const GetRequest& request, int limitMs = GenerousMs)
{
    std::optional<GetOutcome> outcome;
    const int64_t id = operations.GetAddress(request, [&](const GetOutcome& got) { outcome = got; });
    if (!WaitUntil([&] { return outcome.has_value(); }, limitMs)) {
        ADD_FAILURE() << "no outcome of the get";
        operations.Cancel(id);
    }
    return outcome;
}

} // namespace morv::test
