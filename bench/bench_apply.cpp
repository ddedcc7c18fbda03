// SPDX-License-Identifier: Apache-2.0
// A plan of 1,000 simulated devices applied and read back (PlanApplier, as morvctl apply runs it),
// beside baselines in the same run:
//   - the same engine one device at a time, for a sample, extrapolated to the plan's size;
//   - a shell's loop of `morvctl set` (its look, the set and the read-back), for a sample;
// and what one device costs: the set and the read-back each linger RkMorvControl::AnswerLinger
// after their answer. A second figure has the devices answer 50 ms late, so that the devices' own
// count of requests waiting at once (morv-sim --stats most-waiting) shows the bound on requests in
// flight. A third puts the planned addresses on a link, where every address is first looked for
// by the neighbour probe; the probe is stood in for by one that finds each address free after the
// probe's whole wait (DeviceOperations::ProbeWait), as a real free address does, so that the
// kernel's neighbour table is left alone.
// Run it inside a private network namespace: scripts/netns-run build/bin/bench_apply
#include "protocol/transport.h"
#include "protocol/apply.h"
#include "protocol/devices.h"
#include "tests/support/private_network.h"
#include "tests/support/programs.h"
#include "tests/support/sim.h"
#include "tests/support/wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QProcess>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr size_t Devices = 1000;
constexpr size_t OneAtATimeSample = 20;
constexpr size_t MorvctlSample = 5;

std::string Mac(size_t number)
{
    char text[13];
    std::snprintf(text, sizeof text, "02%010zX", number);
    return text;
}

// `count` devices from 020000000001 on, to 10.2.0.1 ... (or to `prefix` x.y), netmask 255.255.0.0.
std::vector<morv::PlanRow> Plan(size_t count, const std::string& prefix = "10.2.")
{
    std::vector<morv::PlanRow> rows;
    for (size_t i = 0; i < count; ++i)
        rows.push_back({0, Mac(i + 1), prefix + std::to_string(8 + i / 250) + "." + std::to_string(i % 250 + 1),
                        "255.255.0.0", ""});
    return rows;
}

std::unique_ptr<morv::test::ScopedSim> StartSim(size_t devices, const QString& firstIp, int delayMs = 0)
{
    QStringList arguments{"--devices", QString::number(devices), "--mac", "020000000001", "--ip", firstIp,
                          "--netmask", "255.255.0.0", "--password", "s3cret", "--stats"};
    if (delayMs > 0)
        arguments << "--delay" << QString::number(delayMs);
    auto sim = std::make_unique<morv::test::ScopedSim>(arguments, 10000);
    if (!sim->Listening())
        std::fprintf(stderr, "bench_apply: morv-sim did not start: %s\n", qPrintable(sim->Errors()));
    return sim;
}

// morv-sim's most-waiting, from its --stats line (it is stopped here).
int MostWaiting(morv::test::ScopedSim& sim)
{
    const std::map<std::string, uint64_t> stats = morv::test::SimStats(sim);
    const auto found = stats.find("most-waiting");
    return found != stats.end() ? static_cast<int>(found->second) : -1;
}

struct Applied {
    double seconds = 0;          // Start to end
    double discoverySeconds = 0; // Start to the end of the discovery
    size_t ok = 0;
    size_t mostInFlight = 0;
    int simMostWaiting = -1;
};

Applied Apply(std::vector<morv::PlanRow> rows, size_t inFlight, morv::NeighbourLookup lookup = {})
{
    morv::DeviceTransport control;
    morv::DeviceOperations operations(control);
    if (lookup)
        operations.SetNeighbourLookup(std::move(lookup));
    Applied applied;
    bool ended = false;
    QElapsedTimer clock;
    morv::ApplyOptions options;
    options.password = "s3cret";
    options.inFlight = inFlight;
    morv::ApplyHandlers handlers;
    handlers.row = [&](const morv::ApplyRowOutcome& outcome) {
        applied.ok += outcome.result == morv::ApplyResult::Ok;
    };
    handlers.progress = [&](const morv::ApplyProgress& progress) {
        applied.mostInFlight = std::max(applied.mostInFlight, progress.inFlight);
        if (!progress.discovering && applied.discoverySeconds == 0)
            applied.discoverySeconds = double(clock.nsecsElapsed()) / 1e9;
    };
    handlers.end = [&](const morv::ApplyEnd&) {
        applied.seconds = double(clock.nsecsElapsed()) / 1e9;
        ended = true;
    };
    morv::PlanApplier plan(operations, std::move(rows), options, std::move(handlers));
    clock.start();
    plan.Start();
    morv::test::WaitUntil([&] { return ended; }, 300000);
    return applied;
}

std::optional<Applied> full, late, oneAtATime, onALink;
double morvctlPerDevice = 0;

void BM_ApplyPlan(benchmark::State& state)
{
    for (auto _ : state) {
        auto sim = StartSim(Devices, QStringLiteral("10.1.0.1"));
        full = Apply(Plan(Devices), morv::PlanApplier::MaxInFlight);
        full->simMostWaiting = MostWaiting(*sim);
        state.SetIterationTime(full->seconds);
        state.counters["ok"] = double(full->ok);
        state.counters["most_in_flight"] = double(full->mostInFlight);
    }
}

void BM_ApplyPlanDevicesAnswer50msLate(benchmark::State& state)
{
    for (auto _ : state) {
        auto sim = StartSim(Devices, QStringLiteral("10.1.0.1"), 50);
        late = Apply(Plan(Devices), morv::PlanApplier::MaxInFlight);
        late->simMostWaiting = MostWaiting(*sim);
        state.SetIterationTime(late->seconds);
        state.counters["ok"] = double(late->ok);
        state.counters["devices_saw_waiting"] = late->simMostWaiting;
    }
}

void BM_OneDeviceAtATime(benchmark::State& state)
{
    for (auto _ : state) {
        auto sim = StartSim(OneAtATimeSample, QStringLiteral("10.1.0.1"));
        oneAtATime = Apply(Plan(OneAtATimeSample), 1);
        state.SetIterationTime(oneAtATime->seconds);
        state.counters["ok"] = double(oneAtATime->ok);
    }
}

void BM_MorvctlSetLoop(benchmark::State& state)
{
    for (auto _ : state) {
        auto sim = StartSim(MorvctlSample, QStringLiteral("10.1.0.1"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("MORV_PASSWORD"), QStringLiteral("s3cret"));
        QElapsedTimer clock;
        clock.start();
        int ok = 0;
        for (const morv::PlanRow& row : Plan(MorvctlSample)) {
            const morv::test::ProgramRun run = morv::test::RunToEnd(
                morv::test::ProgramPath(QStringLiteral("morvctl")),
                {"set", QString::fromStdString(row.mac), QString::fromStdString(row.ip),
                 QString::fromStdString(row.netmask)},
                30000, environment);
            ok += run.exitCode == 0;
        }
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        morvctlPerDevice = seconds / MorvctlSample;
        state.SetIterationTime(seconds);
        state.counters["ok"] = ok;
    }
}

// The planned addresses on a link of the host (a veth pair made here, both ends in this namespace,
// so that requests still reach the simulator): each is looked for before it is set.
bool Ip(const QStringList& arguments)
{
    return QProcess::execute(QStringLiteral("ip"), arguments) == 0;
}

void BM_ApplyPlanOnALinkWithTheProbesWait(benchmark::State& state)
{
    const bool made = Ip({"link", "add", "mba0", "type", "veth", "peer", "name", "mba0p"})
        && Ip({"addr", "add", "10.79.0.1/16", "brd", "+", "dev", "mba0"}) && Ip({"link", "set", "mba0", "up"})
        && Ip({"link", "set", "mba0p", "up"});
    if (!made) {
        state.SkipWithError("the link could not be made");
        Ip({"link", "del", "mba0"});
        return;
    }
    for (auto _ : state) {
        auto sim = StartSim(Devices, QStringLiteral("10.1.0.1"));
        // A free address: nobody answers within the wait.
        auto lookup = [](const QHostAddress&, const morv::NetworkLink&,
                         std::function<void(const morv::NeighbourAnswer&)> onAnswer) {
            QTimer::singleShot(morv::DeviceOperations::ProbeWait, [onAnswer] {
                morv::NeighbourAnswer answer;
                answer.state = morv::NeighbourAnswer::State::Free;
                onAnswer(answer);
            });
        };
        onALink = Apply(Plan(Devices, "10.79."), morv::PlanApplier::MaxInFlight, lookup);
        state.SetIterationTime(onALink->seconds);
        state.counters["ok"] = double(onALink->ok);
    }
    Ip({"link", "del", "mba0"});
}

// Each run is seconds of waiting on answers and lingers, not of CPU: one of each.
BENCHMARK(BM_ApplyPlan)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyPlanDevicesAnswer50msLate)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneDeviceAtATime)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MorvctlSetLoop)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyPlanOnALinkWithTheProbesWait)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    morv::test::RequirePrivateNetwork();
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\n%zu simulated devices, each set and read back; at most %zu devices in flight:\n", Devices,
                morv::PlanApplier::MaxInFlight);
    if (full) {
        std::printf("  plan applied:               %6.2f s (discovery %.2f s, sets and read-backs %.2f s), %zu ok, "
                    "most in flight %zu\n",
                    full->seconds, full->discoverySeconds, full->seconds - full->discoverySeconds, full->ok,
                    full->mostInFlight);
    }
    if (late) {
        std::printf("  devices answering 50 ms late: %4.2f s, %zu ok; the devices saw at most %d requests waiting "
                    "at once (bound %zu)\n",
                    late->seconds, late->ok, late->simMostWaiting, morv::PlanApplier::MaxInFlight);
    }
    if (oneAtATime && oneAtATime->ok > 0) {
        const double perDevice = (oneAtATime->seconds - oneAtATime->discoverySeconds) / double(OneAtATimeSample);
        std::printf("  one device at a time:       %6.3f s a device (set + read-back, each answered and lingering "
                    "%u ms) -> %.0f s for %zu\n",
                    perDevice, static_cast<unsigned>(morv::DeviceTransport::AnswerLinger.count()), perDevice * double(Devices), Devices);
        if (full && full->seconds > 0)
            std::printf("  plan / one at a time:       x%.0f faster\n",
                        (oneAtATime->discoverySeconds + perDevice * double(Devices)) / full->seconds);
    }
    if (morvctlPerDevice > 0) {
        std::printf("  a loop of morvctl set:      %6.3f s a device (its %lld ms look, the set, the read-back) -> "
                    "%.0f s for %zu\n",
                    morvctlPerDevice, static_cast<long long>(morv::DeviceOperations::LookTimeout.count()), morvctlPerDevice * double(Devices), Devices);
    }
    if (onALink) {
        std::printf("  on a link, every address looked for (%lld ms a free address, %zu at once): %.2f s, %zu ok\n",
                    static_cast<long long>(morv::DeviceOperations::ProbeWait.count()), morv::PlanApplier::MostProbes, onALink->seconds, onALink->ok);
    }
    return 0;
}
