// SPDX-License-Identifier: Apache-2.0
// A trap storm: 10,000 valid SNMPv1 traps sent back to back by one plain sendto loop (the same
// sender for both) to 127.0.0.1:162, taken by
//   morv-snmp - `morv-snmp traps --count 10000`, each of its receive queues at 212992 bytes
//               (MORV_RECEIVE_BUFFER 8 x 212992), what Debian's default limit net.core.rmem_max
//               grants a program without privilege;
//   snmptrapd - net-snmp's snmptrapd -f -C -c CONF (disableAuthorization yes) -Lf FILE, one line
//               per trap, with the system's default receive buffer (212992 on Debian),
// one after the other in the same run, while two CPU-bound processes keep the processors busy.
// Counters: taken (traps printed or logged), told_lost (what the receiver said it lost: morv-snmp's
// line on standard error; snmptrapd says nothing), and traps_per_s (taken, divided by the time from
// the first send until the receiver had printed its last). Run it under scripts/netns-run.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/trap_storm.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kStorm = 10000;

bool TrapPortBound()
{
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream words(line);
        std::string slot, local;
        words >> slot >> local;
        if (local.size() > 5 && local.compare(local.size() - 5, 5, ":00A2") == 0)
            return true;
    }
    return false;
}

bool WaitForTrapPort()
{
    const auto start = Clock::now();
    while (!TrapPortBound()) {
        if (Clock::now() - start > std::chrono::seconds(30))
            return false;
        QThread::msleep(5);
    }
    return true;
}

// Two processes that only spin, for the length of a benchmark.
class BusyProcessors {
public:
    BusyProcessors()
    {
        for (pid_t& pid : pids_) {
            pid = ::fork();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                volatile unsigned long spin = 0;
                for (;;)
                    spin = spin + 1;
            }
        }
    }
    ~BusyProcessors()
    {
        for (const pid_t pid : pids_) {
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
    }

private:
    pid_t pids_[2] = {};
};

QString Program(const char* name)
{
    return QCoreApplication::applicationDirPath() + "/" + name;
}

const std::vector<std::vector<uint8_t>>& Storm()
{
    static const std::vector<std::vector<uint8_t>> traps = morv::test::BuildTrapStorm(kStorm);
    return traps;
}

void Report(benchmark::State& state, size_t taken, size_t told, double seconds)
{
    state.SetIterationTime(seconds);
    state.counters["taken"] = static_cast<double>(taken);
    state.counters["told_lost"] = static_cast<double>(told);
    state.counters["traps_per_s"] = seconds > 0 ? static_cast<double>(taken) / seconds : 0;
}

void MorvSnmpTraps(benchmark::State& state)
{
    for (auto _ : state) {
        const BusyProcessors busy;
        QProcess tool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Each of its queues at the limit: what a program without privilege gets by default.
        environment.insert("MORV_RECEIVE_BUFFER", "1703936");
        tool.setProcessEnvironment(environment);
        tool.start(Program("morv-snmp"), {"traps", "--count", QString::number(kStorm), "--timeout", "20000"});
        if (!tool.waitForStarted(10000) || !WaitForTrapPort()) {
            state.SkipWithError("morv-snmp traps did not start");
            return;
        }
        const auto start = Clock::now();
        morv::test::SendTrapStorm(Storm());
        tool.waitForFinished(60000);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const std::string out = tool.readAllStandardOutput().toStdString();
        const std::string err = tool.readAllStandardError().toStdString();
        size_t taken = 0;
        for (size_t at = out.find("TRAP "); at != std::string::npos; at = out.find("\nTRAP ", at + 1))
            ++taken;
        std::smatch lost;
        const size_t told = std::regex_search(err, lost, std::regex("([0-9]+) traps? w[a-z]+ lost"))
            ? std::stoul(lost[1].str())
            : 0;
        // A run that lost some waits for its timeout: its rate is not counted.
        Report(state, taken, told, taken == kStorm ? seconds : 0);
    }
}

void Snmptrapd(benchmark::State& state)
{
    for (auto _ : state) {
        QTemporaryDir dir;
        QFile conf(dir.path() + "/snmptrapd.conf");
        if (!conf.open(QIODevice::WriteOnly)) {
            state.SkipWithError("no configuration");
            return;
        }
        conf.write("disableAuthorization yes\n");
        conf.close();
        const QString log = dir.path() + "/traps.log";
        const BusyProcessors busy;
        QProcess daemon;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("MIBS", "");
        environment.insert("MIBDIRS", "/nonexistent");
        environment.insert("SNMP_PERSISTENT_DIR", dir.path());
        daemon.setProcessEnvironment(environment);
        daemon.setStandardOutputFile(QProcess::nullDevice());
        daemon.setStandardErrorFile(QProcess::nullDevice());
        daemon.start("/usr/sbin/snmptrapd", {"-f", "-C", "-c", conf.fileName(), "-n", "-Lf", log, "-F",
                                             "TRAP %q\n", "udp:127.0.0.1:162"});
        if (!daemon.waitForStarted(10000) || !WaitForTrapPort()) {
            state.SkipWithError("snmptrapd did not start");
            return;
        }
        const auto start = Clock::now();
        morv::test::SendTrapStorm(Storm());
        // Done when all are logged, or when the log has not grown for a second.
        size_t taken = 0;
        auto lastGrowth = start;
        while (taken < kStorm && Clock::now() - lastGrowth < std::chrono::seconds(1)) {
            std::ifstream file(log.toStdString());
            std::string line;
            size_t lines = 0;
            while (std::getline(file, line))
                lines += line.rfind("TRAP ", 0) == 0 ? 1 : 0;
            if (lines > taken) {
                taken = lines;
                lastGrowth = Clock::now();
            }
            QThread::msleep(2);
        }
        daemon.terminate();
        daemon.waitForFinished(10000);
        Report(state, taken, 0, std::chrono::duration<double>(lastGrowth - start).count());
    }
}

BENCHMARK(MorvSnmpTraps)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Snmptrapd)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
