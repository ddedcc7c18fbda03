// SPDX-License-Identifier: Apache-2.0
// 1,000, 10,000 and 50,000 simulated devices answer every discovery at once (morv-sim --burst:
// back to back, in a new order each time). For the control alone (the device operations, as
// morvctl runs them) and for the window (offscreen, whose discovery meets the burst while it
// builds itself): the share of the devices listed when the discovery ended, the time from its start
// until the list was complete (the window: shown complete, with its last batch of rows), the broadcasts it sent (the control) and the answers it reported
// lost and not made up (the window: in its status bar). The receive buffer is
//   limit  - what a program without privilege gets under net.core.rmem_max as found: each of the
//            socket's queues asks for its share of the default and is cut to the limit,
//   q212992 - each queue cut to Debian's default limit of 212,992 bytes,
//   212992 - 212,992 bytes for the socket as a whole (MORV_RECEIVE_BUFFER=212992).
// Each run is one discovery with the 3 s timeout; the table at the end gives the median of the runs
// and the fewest listed.
//
// It broadcasts: run it as scripts/netns-run build/bin/bench_discovery_burst
#include "platform/linksocket.h"
#include "protocol/transport.h"
#include "protocol/devices.h"
#include "tests/support/burst.h"
#include "tests/support/private_network.h"
#include "tests/support/sim.h"
#include "tests/support/wait.h"
#include "ui/DeviceListModel.h"
#include "ui/MorvDiag.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

using morv::LinkSocket;

const size_t Counts[] = {1000, 10000, 50000};
constexpr uint32_t Timeout = 3000; // ms, the window's and morvctl's default
constexpr int EndLimitMs = 30000;  // for a discovery to end at all

enum class Buffer { Limit, QueueDefault, WholeDefault };
const Buffer Buffers[] = {Buffer::Limit, Buffer::QueueDefault, Buffer::WholeDefault};
constexpr size_t DefaultLimit = 212992;

const char* BufferName(Buffer buffer)
{
    switch (buffer) {
    case Buffer::Limit:
        return "limit";
    case Buffer::QueueDefault:
        return "q212992";
    case Buffer::WholeDefault:
        break;
    }
    return "212992";
}

// What the socket is asked for, in all (RkMorvControl::SetReceiveBuffer spreads it over its queues).
size_t BufferSize(Buffer buffer)
{
    const size_t share = LinkSocket::DefaultReceiveBuffer / LinkSocket::DrainedDescriptors;
    switch (buffer) {
    case Buffer::Limit:
        return LinkSocket::DrainedDescriptors * std::min(share, morv::test::SystemReceiveBufferLimit());
    case Buffer::QueueDefault:
        return LinkSocket::DrainedDescriptors * std::min(share, DefaultLimit);
    case Buffer::WholeDefault:
        break;
    }
    return DefaultLimit;
}

enum class Front { Control, Window };
const char* FrontName(Front front)
{
    return front == Front::Control ? "control" : "window";
}

struct Outcome {
    size_t devices = 0;   // answering
    size_t listed = 0;    // when the discovery ended
    double msComplete = -1; // from the start until every device was listed; -1 when never
    double msEnd = 0;       // from the start until the discovery ended
    int rounds = 0;
    uint64_t lost = 0;      // reported at the end: lost and not made up
    size_t granted = 0;     // the receive buffer, as the system reports it
    std::string error;
};

Outcome RunControl(size_t devices, size_t buffer)
{
    Outcome outcome;
    outcome.devices = devices;
    morv::DeviceTransport control;
    if (!control.SocketReady()) {
        outcome.error = "the control's socket is not ready";
        return outcome;
    }
    outcome.granted = control.SetReceiveBuffer(buffer);
    morv::DeviceOperations operations(control);
    QElapsedTimer clock;
    bool ended = false;
    morv::DiscoveryHandlers handlers;
    handlers.device = [&](const morv::DeviceReport& report) {
        if (report.change != morv::DeviceChange::New)
            return;
        if (++outcome.listed == devices)
            outcome.msComplete = double(clock.nsecsElapsed()) / 1e6;
    };
    handlers.end = [&](const morv::DiscoveryEnd& end) {
        outcome.msEnd = double(clock.nsecsElapsed()) / 1e6;
        outcome.rounds = end.rounds;
        outcome.lost = end.lost;
        ended = true;
    };
    clock.start();
    morv::DiscoveryOptions options;
    options.timeout = std::chrono::milliseconds(Timeout);
    const morv::DiscoveryStart start = operations.Discover(options, std::move(handlers));
    if (!start.started()) {
        outcome.error = "the discovery was refused: " + start.message;
        return outcome;
    }
    if (!morv::test::WaitUntil([&] { return ended; }, EndLimitMs))
        outcome.error = "the discovery did not end";
    return outcome;
}

Outcome RunWindow(size_t devices, size_t buffer)
{
    Outcome outcome;
    outcome.devices = devices;
    qputenv("MORV_RECEIVE_BUFFER", QByteArray::number(qulonglong(buffer)));
    QElapsedTimer clock;
    clock.start();
    auto window = std::make_unique<morv::TTheMorv>(); // starts the discovery as it is created
    qunsetenv("MORV_RECEIVE_BUFFER");
    morv::DeviceListModel& model = *window->Devices();
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, window.get(), [&] {
        if (outcome.msComplete < 0 && size_t(model.rowCount()) >= devices)
            outcome.msComplete = double(clock.nsecsElapsed()) / 1e6;
    });
    window->show();
    auto* busy = window->findChild<QProgressBar*>("StatusBusy");
    if (!morv::test::WaitUntil([&] { return busy->isHidden(); }, EndLimitMs))
        outcome.error = "the discovery did not end";
    outcome.msEnd = double(clock.nsecsElapsed()) / 1e6;
    outcome.listed = size_t(model.listedCount());
    // The list shows new rows in batches: the last batch comes a moment after the end.
    morv::test::WaitUntil([&] { return model.rowCount() == model.listedCount(); }, EndLimitMs);
    // The status bar tells the answers lost and not made up ("9,988 devices, 12 answers lost").
    const QRegularExpressionMatch lost = QRegularExpression(QStringLiteral(", (\\d+) answers? lost$"))
                                             .match(window->findChild<QLabel*>("StatusText")->text());
    if (lost.hasMatch())
        outcome.lost = lost.captured(1).toULongLong();
    outcome.granted = window->ProtocolControl()->ReceiveBuffer();
    return outcome;
}

std::map<std::tuple<size_t, int, int>, std::vector<Outcome>> outcomes;
std::unique_ptr<morv::test::ScopedSim> sim;
size_t simDevices = 0;

// One morv-sim for the devices of the case; started anew when the count changes.
bool SimFor(size_t devices)
{
    if (sim && simDevices == devices)
        return true;
    sim.reset();
    // Port 64512 free again before the next one binds it.
    morv::test::RunEventsFor(200);
    sim = std::make_unique<morv::test::ScopedSim>(
        QStringList{"--devices", QString::number(devices), "--burst"}, 20000);
    simDevices = devices;
    return sim->Listening();
}

void BM_Discovery(benchmark::State& state, Front front, Buffer buffer, size_t devices)
{
    for (auto _ : state) {
        if (!SimFor(devices)) {
            state.SkipWithError("morv-sim did not start");
            return;
        }
        const Outcome outcome = front == Front::Control ? RunControl(devices, BufferSize(buffer))
                                                        : RunWindow(devices, BufferSize(buffer));
        if (!outcome.error.empty()) {
            state.SkipWithError(outcome.error.c_str());
            return;
        }
        state.SetIterationTime((outcome.msComplete >= 0 ? outcome.msComplete : outcome.msEnd) / 1000);
        state.counters["listed_%"] = 100.0 * double(outcome.listed) / double(devices);
        state.counters["complete_ms"] = outcome.msComplete;
        state.counters["end_ms"] = outcome.msEnd;
        state.counters["rcvbuf_KiB"] = double(outcome.granted) / 1024;
        state.counters["lost"] = double(outcome.lost);
        if (front == Front::Control)
            state.counters["rounds"] = outcome.rounds;
        outcomes[{devices, int(buffer), int(front)}].push_back(outcome);
    }
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void PrintTable()
{
    std::printf("\ndevices answering at once, one discovery of %u ms per run: median share listed (fewest "
                "listed), median ms until the list was complete (runs complete of all), median broadcasts "
                "(control) and answers reported lost, receive buffer granted\n",
                Timeout);
    std::printf("limit: each queue cut to net.core.rmem_max as found (%zu); q212992: each queue cut to "
                "212992; 212992: the socket as a whole\n",
                morv::test::SystemReceiveBufferLimit());
    std::printf("%-7s %-8s %-8s %8s %8s %9s %7s %6s %8s %9s\n", "devices", "buffer", "front", "listed", "fewest",
                "complete", "runs", "rounds", "lost", "KiB");
    for (size_t devices : Counts) {
        for (Buffer buffer : Buffers) {
            for (Front front : {Front::Control, Front::Window}) {
                const auto it = outcomes.find({devices, int(buffer), int(front)});
                if (it == outcomes.end())
                    continue;
                std::vector<double> shares, complete, rounds, lost;
                size_t fewest = devices;
                for (const Outcome& o : it->second) {
                    shares.push_back(100.0 * double(o.listed) / double(devices));
                    fewest = std::min(fewest, o.listed);
                    if (o.msComplete >= 0)
                        complete.push_back(o.msComplete);
                    rounds.push_back(o.rounds);
                    lost.push_back(double(o.lost));
                }
                char completeText[32] = "-";
                if (!complete.empty())
                    std::snprintf(completeText, sizeof completeText, "%.0f", Median(complete));
                char runsText[16];
                std::snprintf(runsText, sizeof runsText, "%zu/%zu", complete.size(), it->second.size());
                std::printf("%-7zu %-8s %-8s %7.2f%% %8zu %9s %7s", devices, BufferName(buffer), FrontName(front),
                            Median(shares), fewest, completeText, runsText);
                if (front == Front::Control)
                    std::printf(" %6.0f", Median(rounds));
                else
                    std::printf(" %6s", "");
                std::printf(" %8.0f", Median(lost));
                std::printf(" %9zu\n", it->second.front().granted / 1024);
            }
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    morv::test::RequirePrivateNetwork();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    for (size_t devices : Counts) {
        for (Buffer buffer : Buffers) {
            for (Front front : {Front::Control, Front::Window}) {
                const std::string name = std::string("BM_Discovery/") + FrontName(front) + "/" + BufferName(buffer)
                    + "/" + std::to_string(devices);
                benchmark::RegisterBenchmark(name.c_str(), BM_Discovery, front, buffer, devices)
                    ->UseManualTime()
                    ->Iterations(1)
                    ->Repetitions(3)
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    sim.reset();
    PrintTable();
    return 0;
}
