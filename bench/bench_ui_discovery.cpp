// SPDX-License-Identifier: Apache-2.0
// 10,000 simulated devices answer one discovery. Measured for the main window and, in the same
// run, for a naive list (a QTreeWidget whose rows are found by scanning every caption):
//   - the GUI thread's CPU time per listed device (socket, decoding, list and painting),
//   - the longest stall of the event loop, as the lateness of a 10 ms timer,
//   - how many devices ended up listed.
// The main window is measured twice: in the order of arrival, and sorted by IP address from the
// start (every answer then goes to its sorted place), and the time one header click takes to
// sort the full list is reported.
// Run it inside a private network namespace: scripts/netns-run build/bin/bench_ui_discovery
#include "tests/support/private_network.h"
#include "tests/support/sim.h"
#include "tests/support/wait.h"
#include "protocol/RkMorv.h"
#include "protocol/devicetext.h"
#include "ui/DeviceListModel.h"
#include "ui/DeviceSortModel.h"
#include "ui/MorvDiag.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QMainWindow>
#include <QTableView>
#include <QTimer>
#include <QTreeWidget>

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <type_traits>
#include <vector>

namespace {

constexpr int Devices = 10000;
constexpr int AnswerSpreadMs = 2000; // the devices answer within this long after the request

double ThreadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The lateness of a 10 ms timer: how long the event loop went without serving it.
class StallMeter {
public:
    StallMeter()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            const double cpu = ThreadCpuSeconds();
            const double late = double(now - last_) / 1e6 - 10.0;
            if (late > 30 && qEnvironmentVariableIsSet("MORV_BENCH_STALLS"))
                std::fprintf(stderr, "stall %.1f ms (%.1f ms CPU) ending at %.0f ms\n", late,
                             (cpu - lastCpu_) * 1e3, double(now) / 1e6);
            // The part of a stall the thread spent working cannot exceed its CPU time in it.
            longestWorking_ = std::max(longestWorking_, std::min(late, (cpu - lastCpu_) * 1e3));
            if (late > longest_) {
                longest_ = late;
                longestAt_ = double(now) / 1e6;
                longestCpu_ = (cpu - lastCpu_) * 1e3;
            }
            last_ = now;
            lastCpu_ = cpu;
        });
        clock_.start();
        last_ = clock_.nsecsElapsed();
        lastCpu_ = ThreadCpuSeconds();
        timer_.start();
    }
    double longestMs() const { return std::max(0.0, longest_); }
    double longestAtMs() const { return longestAt_; } // when it ended, from the meter's start
    // CPU time this thread had during the longest stall: far below the stall when the thread
    // was waiting for a core (a busy machine) rather than working.
    double longestCpuMs() const { return longestCpu_; }
    // The longest stall counting only time on the CPU: what the work itself held up.
    double longestWorkingMs() const { return std::max(0.0, longestWorking_); }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    double longest_ = 0;
    double longestAt_ = 0;
    double longestCpu_ = 0;
    double longestWorking_ = 0;
    double lastCpu_ = 0;
};

// The naive list: every answer scans all captions, then inserts an item at the top.
class NaiveWindow : public QMainWindow {
public:
    NaiveWindow()
    {
        list_ = new QTreeWidget(this);
        list_->setHeaderLabels({"MAC Address", "Module Name", "IP Address", "NetMask"});
        list_->setRootIsDecorated(false);
        setCentralWidget(list_);
        resize(488, 433);
        control_ = new morv::RkMorvControl(this, nullptr);
        control_->RegisterTable(morv::DiscoveryTable);
        control_->SetTimeout(3000);
        control_->SetTarget("000000000000", "");
        control_->SendRequest(morv::DiscoveryTable, morv::CommandDiscover,
                              [this](morv::RkMorvError& record, morv::AttributeEntry*) {
                                  if (record.Code == morv::ResultOk)
                                      Add();
                              });
    }
    int rows() const { return list_->topLevelItemCount(); }
    bool open() const { return !control_->Pending().empty(); }

private:
    void Add()
    {
        const morv::DeviceRow row = morv::ToDeviceRow(morv::ReadDiscoveredDevice(morv::DiscoveryTable));
        const QString& mac = row.mac;
        for (int i = 0; i < list_->topLevelItemCount(); ++i) {
            if (list_->topLevelItem(i)->text(0) == mac)
                return;
        }
        list_->insertTopLevelItem(0, new QTreeWidgetItem(QStringList{mac, row.module, row.ip, row.netmask}));
    }

    QTreeWidget* list_;
    morv::RkMorvControl* control_;
};

// The main window with its list sorted by IP address before the first answer comes.
class SortedWindow : public morv::TTheMorv {
public:
    SortedWindow() { LV_Morv->sortByColumn(morv::DeviceListModel::ColumnIp, Qt::AscendingOrder); }
};

struct Outcome {
    int listed = 0;
    double cpuSeconds = 0;
    double wallSeconds = 0;
    double longestStallMs = 0;
    double longestStallAtMs = 0;
    double longestStallCpuMs = 0;
    double longestWorkingStallMs = 0;
    double sortMs = 0; // one header click on the full list (main window only)
};
std::vector<Outcome> ours;  // one per repetition
std::vector<Outcome> sorted;
std::vector<Outcome> naive;

// The time a click on the IP address header takes to sort the full list, painting included.
template <typename Window>
double SortOnce(Window& window)
{
    if constexpr (std::is_base_of_v<morv::TTheMorv, Window>) {
        QElapsedTimer clock;
        clock.start();
        window.LV_Morv->sortByColumn(morv::DeviceListModel::ColumnNetmask, Qt::DescendingOrder);
        window.LV_Morv->sortByColumn(morv::DeviceListModel::ColumnIp, Qt::AscendingOrder);
        window.LV_Morv->viewport()->repaint();
        return double(clock.nsecsElapsed()) / 2e6;
    } else {
        (void)window;
        return 0;
    }
}

template <typename Window, typename Rows, typename Open>
Outcome Discover(Rows rows, Open open)
{
    Outcome outcome;
    StallMeter meter;
    QElapsedTimer wall;
    wall.start();
    const double cpu = ThreadCpuSeconds();
    {
        auto window = std::make_unique<Window>(); // sends the discovery
        window->show();
        morv::test::WaitUntil([&] { return !open(*window); }, 30000, 20);
        outcome.listed = rows(*window);
        outcome.cpuSeconds = ThreadCpuSeconds() - cpu;
        outcome.wallSeconds = double(wall.nsecsElapsed()) / 1e9;
        outcome.sortMs = SortOnce(*window);
    }
    outcome.longestStallMs = meter.longestMs();
    outcome.longestStallAtMs = meter.longestAtMs();
    outcome.longestStallCpuMs = meter.longestCpuMs();
    outcome.longestWorkingStallMs = meter.longestWorkingMs();
    return outcome;
}

void Report(benchmark::State& state, const Outcome& outcome)
{
    state.SetIterationTime(outcome.wallSeconds);
    state.counters["listed"] = outcome.listed;
    state.counters["cpu_us_per_device"] = outcome.cpuSeconds * 1e6 / std::max(1, outcome.listed);
    state.counters["longest_stall_ms"] = outcome.longestStallMs;
    state.counters["stall_ended_at_ms"] = outcome.longestStallAtMs;
    state.counters["cpu_in_stall_ms"] = outcome.longestStallCpuMs;
    state.counters["longest_working_stall_ms"] = outcome.longestWorkingStallMs;
    if (outcome.sortMs > 0)
        state.counters["sort_click_ms"] = outcome.sortMs;
}

void BM_MainWindow(benchmark::State& state)
{
    for (auto _ : state) {
        ours.push_back(Discover<morv::TTheMorv>(
            [](morv::TTheMorv& w) { return w.Devices()->rowCount(); },
            [](morv::TTheMorv& w) { return !w.ProtocolControl()->Pending().empty(); }));
        Report(state, ours.back());
    }
}

void BM_MainWindowSortedByIp(benchmark::State& state)
{
    for (auto _ : state) {
        sorted.push_back(Discover<SortedWindow>(
            [](SortedWindow& w) { return w.ShownDevices()->rowCount(); },
            [](SortedWindow& w) { return !w.ProtocolControl()->Pending().empty(); }));
        Report(state, sorted.back());
    }
}

void BM_NaiveTreeWidget(benchmark::State& state)
{
    for (auto _ : state) {
        naive.push_back(Discover<NaiveWindow>([](NaiveWindow& w) { return w.rows(); },
                                              [](NaiveWindow& w) { return w.open(); }));
        Report(state, naive.back());
    }
}

// Each repetition is one discovery of 3 s; the machine's load varies, so take several.
BENCHMARK(BM_MainWindow)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MainWindowSortedByIp)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NaiveTreeWidget)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    morv::test::RequirePrivateNetwork();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);

    morv::test::ScopedSim sim({"--devices", QString::number(Devices), "--jitter", QString::number(AnswerSpreadMs)},
                              10000);
    if (!sim.Listening()) {
        std::fprintf(stderr, "bench_ui_discovery: morv-sim did not start: %s\n", qPrintable(sim.Errors()));
        return 1;
    }

    {
        // Load fonts and paint once, so neither run pays for the process's first paint.
        QTreeWidget warm;
        warm.setHeaderLabels({"MAC Address", "Module Name"});
        warm.addTopLevelItem(new QTreeWidgetItem(QStringList{"020000000001", "MORV-SIM"}));
        warm.show();
        warm.grab();
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    sim.Stop();

    auto perDevice = [](const Outcome& o) { return o.cpuSeconds * 1e6 / std::max(1, o.listed); };
    auto median = [](std::vector<double> values) {
        if (values.empty())
            return 0.0;
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    struct Summary {
        double usPerDevice = 0;
        double medianStallMs = 0;
        double medianWorkingStallMs = 0;
        const Outcome* worst = nullptr; // the run with the longest stall
        int fewestListed = 0;
    };
    auto summarize = [&](const std::vector<Outcome>& runs) {
        Summary summary;
        std::vector<double> perDeviceValues;
        std::vector<double> stalls;
        std::vector<double> working;
        summary.fewestListed = Devices;
        for (const Outcome& o : runs) {
            perDeviceValues.push_back(perDevice(o));
            stalls.push_back(o.longestStallMs);
            working.push_back(o.longestWorkingStallMs);
            summary.fewestListed = std::min(summary.fewestListed, o.listed);
            if (!summary.worst || o.longestStallMs > summary.worst->longestStallMs)
                summary.worst = &o;
        }
        summary.usPerDevice = median(perDeviceValues);
        summary.medianStallMs = median(stalls);
        summary.medianWorkingStallMs = median(working);
        return summary;
    };
    std::printf("\n%d devices answering one discovery within %d ms (medians of %zu runs):\n", Devices,
                AnswerSpreadMs, ours.size());
    auto line = [&](const char* name, const std::vector<Outcome>& runs) {
        const Summary s = summarize(runs);
        if (!s.worst)
            return s;
        std::printf("  %-12s: %8.2f us CPU per device, longest stall %7.1f ms, of it working %7.1f ms (worst run "
                    "%.1f ms, with %.1f ms on the CPU), fewest listed %d\n",
                    name, s.usPerDevice, s.medianStallMs, s.medianWorkingStallMs, s.worst->longestStallMs,
                    s.worst->longestStallCpuMs, s.fewestListed);
        return s;
    };
    const Summary main = line("main window", ours);
    const Summary byIp = line("sorted by IP", sorted);
    const Summary base = line("naive list", naive);
    if (main.usPerDevice > 0 && main.medianStallMs > 0 && base.usPerDevice > 0)
        std::printf("  naive / main window: CPU per device x%.1f, longest stall x%.1f, longest working stall x%.1f\n",
                    base.usPerDevice / main.usPerDevice, base.medianStallMs / main.medianStallMs,
                    main.medianWorkingStallMs > 0 ? base.medianWorkingStallMs / main.medianWorkingStallMs : 0.0);
    if (main.usPerDevice > 0 && byIp.usPerDevice > 0)
        std::printf("  sorted by IP / main window: CPU per device x%.2f, longest stall x%.2f\n",
                    byIp.usPerDevice / main.usPerDevice,
                    main.medianStallMs > 0 ? byIp.medianStallMs / main.medianStallMs : 0.0);
    {
        std::vector<double> clicks;
        for (const Outcome& o : ours)
            clicks.push_back(o.sortMs);
        std::printf("  one header click sorting %d rows by IP address: %.1f ms (median)\n", Devices,
                    median(clicks));
    }
    std::printf("  (a stall with little CPU in it is time the thread waited for a core on a busy machine)\n");
    return 0;
}
