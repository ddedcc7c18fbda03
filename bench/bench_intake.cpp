// SPDX-License-Identifier: Apache-2.0
// Many devices answering a discovery at once, into RkMorvControl while the thread that owns it is
// busy (as the window's thread is while it builds itself): the share of answers reported and the
// time from the start of the burst until the last was reported, with the socket read on the
// owner's thread as before (the baseline, with the receive buffer it asked for: 1 MiB) and drained
// by a thread of its own (asking for 16 MiB), in the same run.
//
// Each burst goes back to back (sendmmsg) from another thread on 127.0.0.1:64512 into the
// control's port, while the owner's thread spins for 200 ms; then the owner runs its event loop
// until every answer is either reported or counted lost by the control. The receive buffer is
//   asked  - what each asks for at the start (granted beyond net.core.rmem_max when privileged),
//   limit  - the smaller of that and net.core.rmem_max as found: what an unprivileged program gets,
//   212992 - Debian's default limit.
//
// Run it under scripts/netns-run (it sends only to 127.0.0.1, but needs port 64512).
#include "tests/support/burst.h"
#include "protocol/RkMorv.h"
#include "tests/support/wait.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using morv::LinkSocket;

constexpr auto Busy = std::chrono::milliseconds(200);
constexpr int SettleLimitMs = 20000; // for a burst's answers to be reported or counted lost

struct Intake {
    const char* name;
    LinkSocket::Path path;
    size_t asks; // the receive buffer it asks for at the start
};
const Intake Intakes[] = {
    {"before", LinkSocket::Path::OwnerThread, size_t{1} << 20},
    {"thread", LinkSocket::Path::Best, LinkSocket::DefaultReceiveBuffer},
};

enum class Buffer { Asked, Limit, Default };
const char* BufferName(Buffer buffer)
{
    switch (buffer) {
    case Buffer::Asked:
        return "asked";
    case Buffer::Limit:
        return "limit";
    case Buffer::Default:
        break;
    }
    return "212992";
}
size_t BufferSize(Buffer buffer, const Intake& intake)
{
    switch (buffer) {
    case Buffer::Asked:
        return intake.asks;
    case Buffer::Limit:
        return std::min(intake.asks, morv::test::SystemReceiveBufferLimit());
    case Buffer::Default:
        break;
    }
    return 212992;
}

const size_t Counts[] = {1000, 10000, 50000};

struct Outcome {
    size_t answers = 0;
    size_t reported = 0;
    morv::IntakeCounts intake;
    double msToLast = 0; // from the start of the burst to the last answer reported
    double msBurst = 0;
    double msCatchUp = 0;
    size_t granted = 0;  // the receive buffer, as the system reports it
    bool accounted = false; // every answer reported or counted lost
    std::string error;
};

Outcome RunBurst(const Intake& intake, size_t bufferAsked, size_t count)
{
    Outcome outcome;
    outcome.answers = count;
    morv::test::BurstDevice device;
    if (!device.Bound()) {
        outcome.error = "cannot bind 127.0.0.1:64512 (run it under scripts/netns-run)";
        return outcome;
    }
    morv::RkMorvControl control(nullptr, nullptr, QHostAddress(QHostAddress::LocalHost), intake.path);
    if (!control.SocketReady()) {
        outcome.error = "the control's socket is not ready";
        return outcome;
    }
    outcome.granted = control.SetReceiveBuffer(bufferAsked);
    control.RegisterTable(morv::DiscoveryTable);
    control.SetTimeout(600000); // pending for the whole burst
    Clock::time_point last{};
    if (control.SendRequest(morv::DiscoveryTable, morv::CommandDiscover,
                            [&](morv::RkMorvError& record, morv::AttributeEntry*) {
                                if (record.Code == morv::ResultOk) {
                                    ++outcome.reported;
                                    last = Clock::now();
                                }
                            })
        < 0) {
        outcome.error = "the discovery could not be sent";
        return outcome;
    }
    const auto request = device.AwaitRequest(2000);
    if (!request) {
        outcome.error = "the discovery did not arrive";
        return outcome;
    }
    const std::vector<morv::test::Datagram> answers = morv::test::DiscoveryAnswers(request->sequence, count);

    std::atomic<size_t> sent{0};
    std::atomic<bool> burstDone{false};
    Clock::time_point burstEnd{};
    const Clock::time_point start = Clock::now();
    std::thread sender([&] {
        sent = device.Burst(request->port, answers);
        burstEnd = Clock::now();
        burstDone = true;
    });
    morv::test::BusyFor(Busy);
    const Clock::time_point busyEnd = Clock::now();
    outcome.accounted = morv::test::WaitUntil(
        [&] { return burstDone && outcome.reported + control.Intake().lost() >= sent; }, SettleLimitMs);
    sender.join();
    outcome.intake = control.Intake();
    outcome.msToLast = outcome.reported ? std::chrono::duration<double, std::milli>(last - start).count() : 0;
    outcome.msBurst = std::chrono::duration<double, std::milli>(burstEnd - start).count();
    outcome.msCatchUp = std::chrono::duration<double, std::milli>(last - std::max(burstEnd, busyEnd)).count();
    if (sent != count)
        outcome.error = "the burst was not sent whole";
    return outcome;
}

// Every run's outcome by case, for the table at the end.
std::map<std::tuple<size_t, int, std::string>, std::vector<Outcome>> outcomes;

void BM_Burst(benchmark::State& state, const Intake& intake, Buffer buffer, size_t count)
{
    for (auto _ : state) {
        const Outcome outcome = RunBurst(intake, BufferSize(buffer, intake), count);
        if (!outcome.error.empty()) {
            state.SkipWithError(outcome.error.c_str());
            return;
        }
        state.SetIterationTime(outcome.msToLast / 1000);
        state.counters["reported_%"] = 100.0 * double(outcome.reported) / double(count);
        state.counters["lost_system"] = double(outcome.intake.systemDropped);
        state.counters["lost_queue"] = double(outcome.intake.queueRefused);
        state.counters["burst_ms"] = outcome.msBurst;
        state.counters["catchup_ms"] = outcome.msCatchUp;
        state.counters["rcvbuf_KiB"] = double(outcome.granted) / 1024;
        state.counters["unaccounted"] =
            double(count) - double(outcome.reported) - double(outcome.intake.lost());
        outcomes[{count, int(buffer), intake.name}].push_back(outcome);
    }
}

template <typename T>
T Median(std::vector<T> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void PrintTable()
{
    std::printf("\nburst into the control with its thread busy for %lld ms (median of the runs; reported "
                "share, ms from the burst's start to the last answer reported, receive buffer granted)\n",
                static_cast<long long>(Busy.count()));
    std::printf("%-8s %-7s", "answers", "buffer");
    for (const Intake& intake : Intakes)
        std::printf(" | %-8s %8s %8s %9s", intake.name, "reported", "ms", "KiB");
    std::printf("\n");
    for (size_t count : Counts) {
        for (Buffer buffer : {Buffer::Asked, Buffer::Limit, Buffer::Default}) {
            std::printf("%-8zu %-7s", count, BufferName(buffer));
            for (const Intake& intake : Intakes) {
                const auto it = outcomes.find({count, int(buffer), intake.name});
                if (it == outcomes.end()) {
                    std::printf(" | %-8s %8s %8s %9s", "", "-", "-", "-");
                    continue;
                }
                std::vector<double> shares;
                std::vector<double> times;
                for (const Outcome& o : it->second) {
                    shares.push_back(100.0 * double(o.reported) / double(o.answers));
                    times.push_back(o.msToLast);
                }
                std::printf(" | %-8s %7.1f%% %8.0f %9zu", "", Median(shares), Median(times),
                            it->second.front().granted / 1024);
            }
            std::printf("\n");
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    for (size_t count : Counts) {
        for (Buffer buffer : {Buffer::Asked, Buffer::Limit, Buffer::Default}) {
            for (const Intake& intake : Intakes) {
                const std::string name =
                    std::string("BM_Burst/") + intake.name + "/" + BufferName(buffer) + "/" + std::to_string(count);
                benchmark::RegisterBenchmark(name.c_str(), BM_Burst, intake, buffer, count)
                    ->UseManualTime()
                    ->Iterations(1)
                    ->Repetitions(3)
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    PrintTable();
    return 0;
}
