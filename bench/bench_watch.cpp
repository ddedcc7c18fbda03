// SPDX-License-Identifier: Apache-2.0
// 10,000 simulated devices watched by `morvctl discover --watch` and by the window keeping search
// (offscreen), each at a 5 s interval for a minute (MORV_BENCH_WATCH_SECONDS changes the length):
// the CPU time each takes per round and on average, its resident memory after the first round and
// at the end, and, for 100 of the devices that go silent (morv-sim SIGUSR1) a third of the way in,
// the time from the silence to their `gone` event (their grey row), in rounds. The baseline in the same run is one plain `morvctl discover` of the same
// devices: what one round costs when nothing is kept between rounds.
// Run it inside a private network namespace: scripts/netns-run build/bin/bench_watch
#include "protocol/RkMorv.h"
#include "tests/support/programs.h"
#include "tests/support/sim.h"
#include "tests/support/wait.h"
#include "ui/DeviceListModel.h"
#include "ui/MorvDiag.h"

#include <QApplication>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>

#include <benchmark/benchmark.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using morv::test::GenerousMs;
using morv::test::ProgramPath;
using morv::test::ScopedSim;

// Measures what watching 10,000 simulated devices costs in three benchmarks: one plain discovery,
// the command-line watch in a child process, and the window's keeping search inside this process.
// Each starts its own two groups of simulators, runs its program beside them, and samples CPU time
// and memory from /proc while a polling predicate drives the run. The two watch benchmarks send
// the smaller group a signal a third of the way in and time how long its devices take to be
// reported gone. The two groups differ in the first byte of their MAC addresses, which is how a
// wrongly reported device is told from a silent one.
constexpr int Steady = 9900;
// The window benchmark compares its count of gone rows with this number, so it must stay the size
// of the group that gets the signal.
constexpr int Fading = 100;
// Serves both as the search interval handed to the programs and as the CPU sampling period, so
// each sample covers about one round. The two uses must stay equal for the per-round figures to
// mean anything.
constexpr int IntervalMs = 5000;
// Given to morvctl only; the window benchmark does not set it. The run has to leave more rounds
// than this after the silence: the default 60 s leaves 40 s, or 8 rounds, while a 15 s run leaves
// 10 s, only 2.
constexpr int GoneAfter = 3;
// Each of the socket's queues at Debian's default limit: the burst of 10,000 answers fits, so the
// rounds lose nothing and a silent device can be declared gone.
constexpr const char* ReceiveBuffer = "1664K";

int Seconds()
{
    // An unset variable or one that is not a number reads as 0, so it takes the same path as zero
    // and negative values and gives 60.
    const int seconds = qEnvironmentVariableIntValue("MORV_BENCH_WATCH_SECONDS");
    return seconds > 0 ? seconds : 60;
}

// User and system CPU time of process `pid` so far, in seconds.
double CpuSeconds(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // The slice starts two characters past the last bracket, at the state letter. For "42 (my
    // prog) S 1 ..." the first field is "S", which is the third of the whole line, so utime, the
    // fourteenth, lands at index 11 and stime at 12.
    const QByteArray stat = file.readAll();
    // The fields after the command's name, which is in brackets and may hold spaces.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    // Guards the two indexes below; an exited process or a short read gives -1 rather than an
    // access past the list.
    if (fields.size() < 13)
        return -1;
    const double ticks = fields[11].toDouble() + fields[12].toDouble(); // utime, stime
    // The kernel counts in clock ticks: at 100 ticks a second, 250 ticks are 2.5 s, and nothing
    // finer than 10 ms can be seen.
    return ticks / double(sysconf(_SC_CLK_TCK));
}

// Resident memory of process `pid`, in KiB.
long ResidentKiB(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // A line such as "VmRSS:   1234 kB" loses its six-character label, is trimmed to "1234 kB"
        // and split, which leaves 1234.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    // Reached when the process has no such line, as for one that has exited but is not yet reaped.
    return -1;
}

QProcessEnvironment Environment()
{
    // Works on a copy, so the larger buffer reaches the child process without changing this
    // process's own environment.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MORV_RECEIVE_BUFFER"), QString::fromLatin1(ReceiveBuffer));
    return environment;
}

struct Sims {
    std::unique_ptr<ScopedSim> steady;
    std::unique_ptr<ScopedSim> fading;
    // Dereferences both pointers, so it may be called only on what StartSims returned, not on a
    // default-made value.
    bool ok() const { return steady->Listening() && fading->Listening(); }
};

Sims StartSims()
{
    Sims sims;
    // The first byte, 02 here and 03 for the group below, is what the benchmarks later test to
    // sort gone devices into expected and wrong.
    sims.steady = std::make_unique<ScopedSim>(
        QStringList{"--devices", QString::number(Steady), "--mac", "020000000001", "--ip", "10.1.0.1", "--burst"});
    sims.fading = std::make_unique<ScopedSim>(
        QStringList{"--devices", QString::number(Fading), "--mac", "030000000001", "--ip", "10.2.0.1", "--burst"});
    return sims;
}

// Baseline: one discovery of the same devices, to its end.
void BM_OneDiscovery(benchmark::State& state)
{
    Sims sims = StartSims();
    if (!sims.ok()) {
        state.SkipWithError("morv-sim did not start");
        return;
    }
    // Summed over all iterations and divided once after the loop.
    double cpu = 0;
    for (auto _ : state) {
        QProcess process;
        process.setProcessEnvironment(Environment());
        process.start(ProgramPath(QStringLiteral("morvctl")), {"discover", "--timeout", "3000"});
        process.waitForStarted(GenerousMs);
        const qint64 pid = process.processId();
        // Keeps the latest good reading. Once the child has been reaped its /proc entry is gone
        // and CpuSeconds returns -1, which must not replace the total. CPU time spent after the
        // last 20 ms poll can be missed.
        double last = 0;
        morv::test::WaitUntil(
            [&] {
                const double now = CpuSeconds(pid);
                if (now >= 0)
                    last = now;
                // The text is thrown away; reading it keeps it from piling up in the QProcess
                // buffer.
                process.readAllStandardOutput();
                return process.state() == QProcess::NotRunning;
            },
            GenerousMs, 20);
        cpu += last;
    }
    state.counters["cpu_s_per_discovery"] = cpu / double(state.iterations());
}
// The work happens in another process, so wall time is reported rather than the CPU time of this
// one.
BENCHMARK(BM_OneDiscovery)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Watch(benchmark::State& state)
{
    Sims sims = StartSims();
    if (!sims.ok()) {
        state.SkipWithError("morv-sim did not start");
        return;
    }
    const int seconds = Seconds();
    for (auto _ : state) {
        QProcess process;
        process.setProcessEnvironment(Environment());
        process.start(ProgramPath(QStringLiteral("morvctl")),
                      {"discover", "--watch", "--json", "--interval", QString::number(IntervalMs), "--gone-after",
                       QString::number(GoneAfter)});
        process.waitForStarted(GenerousMs);
        const qint64 pid = process.processId();
        QElapsedTimer clock;
        clock.start();
        QByteArray out;
        std::vector<double> perRound; // CPU seconds in each interval
        // Starts at zero because the child is new, so the first round also carries its start-up
        // cost.
        double cpuAtRound = 0;
        long rssFirst = -1;
        // Stays -1 until the signal is sent, which makes it both a time and a flag that the signal
        // goes out once.
        qint64 silencedAt = -1;
        std::map<std::string, qint64> goneAt; // MAC -> ms since start
        size_t appeared = 0;
        size_t goneWrongly = 0;
        qint64 nextSample = IntervalMs;
        // Output arrives in pieces that may end in the middle of a line. Only text up to a newline
        // is parsed, and the rest stays in the buffer for the next call.
        auto readEvents = [&] {
            out += process.readAllStandardOutput();
            qsizetype end = 0;
            while ((end = out.indexOf('\n')) >= 0) {
                const QJsonObject event = QJsonDocument::fromJson(out.left(end)).object();
                out.remove(0, end + 1);
                const QString kind = event.value("event").toString();
                const std::string mac = event.value("mac").toString().toStdString();
                if (kind == QLatin1String("appeared"))
                    ++appeared;
                if (kind == QLatin1String("gone")) {
                    // Tests for the prefix "03". Emplacing keeps the first time for a MAC address,
                    // so a repeated event does not move it. The time is when the event was read,
                    // so it can lag the event by about a 50 ms poll.
                    if (mac.rfind("03", 0) == 0)
                        goneAt.emplace(mac, clock.elapsed());
                    else
                        ++goneWrongly;
                }
            }
        };
        morv::test::WaitUntil(
            [&] {
                readEvents();
                const qint64 now = clock.elapsed();
                // The next sample time advances by a fixed step and not from now, so a late poll
                // does not push later samples back. A 60 s run samples at 5, 10 and so on to 60 s,
                // 12 in all.
                if (now >= nextSample) {
                    const double cpu = CpuSeconds(pid);
                    perRound.push_back(cpu - cpuAtRound);
                    cpuAtRound = cpu;
                    if (rssFirst < 0)
                        rssFirst = ResidentKiB(pid);
                    nextSample += IntervalMs;
                }
                // With the default length this first holds at 60 * 1000 / 3 = 20000 ms.
                if (silencedAt < 0 && now >= seconds * 1000 / 3) {
                    ::kill(static_cast<pid_t>(sims.fading->process().processId()), SIGUSR1);
                    silencedAt = now;
                }
                return now >= seconds * 1000;
            },
            seconds * 1000 + GenerousMs, 50);
        // CPU time and memory are read before the interrupt is sent, since /proc has nothing to
        // give once the process has ended.
        const double cpu = CpuSeconds(pid);
        const long rssEnd = ResidentKiB(pid);
        ::kill(static_cast<pid_t>(pid), SIGINT);
        process.waitForFinished(GenerousMs);
        // Picks up the events written between the last poll and the exit.
        readEvents();

        // Stays 0 when no silent device was reported, so the figure has to be read together with
        // silent_gone.
        qint64 slowest = 0;
        for (const auto& [mac, at] : goneAt)
            slowest = std::max(slowest, at - silencedAt);
        const double worstRound = perRound.empty() ? 0 : *std::max_element(perRound.begin(), perRound.end());
        state.counters["cpu_percent_average"] = 100.0 * cpu / (seconds);
        // The division is on integers: 60000 / 5000 is 12 rounds, but a 4 s run gives 0, which the
        // lower limit of 1 keeps out of the divisor.
        state.counters["cpu_s_per_round_average"] = cpu / std::max<double>(1, double(seconds * 1000 / IntervalMs));
        state.counters["cpu_s_worst_round"] = worstRound;
        state.counters["rss_kib_first_round"] = double(rssFirst);
        state.counters["rss_kib_end"] = double(rssEnd);
        state.counters["appeared"] = double(appeared);
        state.counters["silent_gone"] = double(goneAt.size());
        state.counters["gone_but_answered"] = double(goneWrongly);
        state.counters["silence_to_gone_ms_slowest"] = double(slowest);
        state.counters["silence_to_gone_rounds_slowest"] = double(slowest) / IntervalMs;
        std::fprintf(stderr, "per-round CPU s:");
        for (const double round : perRound)
            std::fprintf(stderr, " %.3f", round);
        std::fprintf(stderr, "\n");
    }
}
BENCHMARK(BM_Watch)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The window keeping search, in this process: its CPU is this process's, less what was spent before.
void BM_WindowWatch(benchmark::State& state)
{
    Sims sims = StartSims();
    if (!sims.ok()) {
        state.SkipWithError("morv-sim did not start");
        return;
    }
    // The window runs in this process, so the setting goes into its own environment, and it does
    // so before the window is built. It is removed again after the loop.
    qputenv("MORV_RECEIVE_BUFFER", ReceiveBuffer);
    const int seconds = Seconds();
    const qint64 self = QCoreApplication::applicationPid();
    for (auto _ : state) {
        // Earlier benchmarks and the start-up of Qt have already used CPU time here, so this
        // reading is subtracted from the total and starts the first round. Building the window
        // falls inside that round.
        const double cpuBefore = CpuSeconds(self);
        morv::TTheMorv window;
        window.show();
        window.SetSearchInterval(IntervalMs);
        window.SetKeepSearching(true);
        QElapsedTimer clock;
        clock.start();
        std::vector<double> perRound;
        double cpuAtRound = cpuBefore;
        long rssFirst = -1;
        qint64 silencedAt = -1;
        qint64 allGoneAt = -1;
        qint64 nextSample = IntervalMs;
        morv::test::WaitUntil(
            [&] {
                const qint64 now = clock.elapsed();
                if (now >= nextSample) {
                    const double cpu = CpuSeconds(self);
                    perRound.push_back(cpu - cpuAtRound);
                    cpuAtRound = cpu;
                    if (rssFirst < 0)
                        rssFirst = ResidentKiB(self);
                    nextSample += IntervalMs;
                }
                if (silencedAt < 0 && now >= seconds * 1000 / 3) {
                    ::kill(static_cast<pid_t>(sims.fading->process().processId()), SIGUSR1);
                    silencedAt = now;
                }
                // Counts gone rows of either group, so it marks when the number was reached; the
                // walk over the rows below tells whose they are.
                if (silencedAt >= 0 && allGoneAt < 0 && window.Devices()->goneCount() >= Fading)
                    allGoneAt = now;
                return now >= seconds * 1000;
            },
            seconds * 1000 + GenerousMs, 50);
        const double cpu = CpuSeconds(self) - cpuBefore;
        // Which rows are grey: only the silent devices' may be.
        size_t goneWrongly = 0;
        size_t goneRight = 0;
        morv::DeviceListModel* devices = window.Devices();
        // Comes before the walk because rowCount and rowAt are used to look at every row.
        devices->showWaitingRows();
        for (int row = 0; row < devices->rowCount(); ++row) {
            const morv::DeviceRow& device = devices->rowAt(row);
            if (device.gone)
                ++(device.mac.startsWith(QLatin1String("03")) ? goneRight : goneWrongly);
        }
        const double worstRound = perRound.empty() ? 0 : *std::max_element(perRound.begin(), perRound.end());
        state.counters["cpu_percent_average"] = 100.0 * cpu / seconds;
        state.counters["cpu_s_per_round_average"] = cpu / std::max<double>(1, double(seconds * 1000 / IntervalMs));
        state.counters["cpu_s_worst_round"] = worstRound;
        state.counters["rss_kib_first_round"] = double(rssFirst);
        // Read while the window still exists and after the rows have been walked, so it includes
        // whatever that walk made the model hold.
        state.counters["rss_kib_end"] = double(ResidentKiB(self));
        state.counters["rows"] = double(devices->listedCount());
        state.counters["silent_gone"] = double(goneRight);
        state.counters["gone_but_answered"] = double(goneWrongly);
        // Here -1 means that the count was never reached during the run, which a time of 0 could
        // not tell apart from an instant result.
        state.counters["silence_to_all_gone_ms"] = allGoneAt < 0 ? -1.0 : double(allGoneAt - silencedAt);
        state.counters["silence_to_all_gone_rounds"] = allGoneAt < 0 ? -1.0 : double(allGoneAt - silencedAt) / IntervalMs;
        std::fprintf(stderr, "window per-round CPU s:");
        for (const double round : perRound)
            std::fprintf(stderr, " %.3f", round);
        std::fprintf(stderr, "\n");
        // Searching is turned off first so that the pending requests can drain; the wait then lets
        // them finish before the window is destroyed at the end of the iteration.
        window.SetKeepSearching(false);
        morv::test::WaitUntil([&] { return window.ProtocolControl()->Pending().empty(); }, GenerousMs);
    }
    qunsetenv("MORV_RECEIVE_BUFFER");
}
BENCHMARK(BM_WindowWatch)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // Has to exist before any widget is made. It also takes Qt's own options out of the arguments
    // before the benchmark library reads the rest.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
