// SPDX-License-Identifier: Apache-2.0
// 10,000 SNMPv1 traps back to back (a plain sendto loop) into a client of the interface in this
// process and into morv-snmp traps. With a receive buffer the test sets, every trap arrives, in the
// order sent, and no loss is told. With one far too small (and the receiver stopped while the storm
// passes, so that the system must drop), the loss is told once, with the count the namespace's own
// counter (RcvbufErrors) gives, and it equals the traps missing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "snmp/morv_snmp.h"
#include "tests/support/private_network.h"
#include "tests/support/programs.h"
#include "tests/support/trap_storm.h"
#include "tests/support/wait.h"

namespace {

using morv::test::GenerousMs;
using morv::test::WaitUntil;

constexpr size_t kStorm = 10000;
constexpr char kEnoughBuffer[] = "32M"; // the whole storm, even if nothing read it meanwhile
constexpr char kFarTooSmall[] = "1"; // the system's least: room for a few traps

// The datagrams this namespace's system dropped for want of room in a receive queue.
long long DroppedForWantOfRoom()
{
    return morv::test::UdpCounter("RcvbufErrors");
}

// The bytes the system holds for the sockets on UDP port 162 of this namespace (all of a group),
// not yet read; -1 while no socket is bound to it.
long TrapPortQueued()
{
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line); // the heading
    long queued = -1;
    while (std::getline(table, line)) {
        std::istringstream words(line);
        std::string slot, local, remote, state, queues;
        words >> slot >> local >> remote >> state >> queues;
        const size_t colon = queues.find(':');
        if (local.size() > 5 && local.compare(local.size() - 5, 5, ":00A2") == 0 && colon != std::string::npos)
            queued = std::max(queued, 0L) + std::stol(queues.substr(colon + 1), nullptr, 16);
    }
    return queued;
}
bool TrapPortBound()
{
    return TrapPortQueued() >= 0;
}

void StopUntilStopped(pid_t pid)
{
    ::kill(pid, SIGSTOP);
    while (morv::test::ProcessState(pid) != 'T')
        ::usleep(1000);
}

// ---- A client of the interface in this process ----

std::vector<int32_t> taken; // the specific-trap numbers, in the order the window heard of them

int copySpecific(SnmpPdu* pdu, SnmpRequestEntry*)
{
    taken.push_back(pdu->specificTrap);
    return 0;
}

intptr_t clientProc(MorvWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (message == WM_SNMP_TRAP) {
        if (wParam == SNMP_NOTIFY_OK)
            OVSnmpReceive(static_cast<uint32_t>(lParam), copySpecific);
        return 0;
    }
    return MorvDefWindowProc(window, message, wParam, lParam);
}

class TrapStorm : public ::testing::Test {
protected:
    void SetUp() override
    {
        taken.clear();
        InitSNMPModule(this);
        ASSERT_EQ(OVSnmpInit(), 0);
        MorvRegisterClass("StormClient", nullptr, clientProc);
        window = MorvCreateWindow("StormClient", nullptr, 0);
        ASSERT_NE(window, nullptr);
        traps = morv::test::BuildTrapStorm(kStorm);
        ASSERT_EQ(traps.size(), kStorm);
    }
    void TearDown() override
    {
        OVSnmpTrapDone(window);
        OVSnmpDone(0);
        MorvDestroyWindow(window);
        MorvUnregisterClass("StormClient", nullptr);
        FinalSNMPModule();
        ::unsetenv("MORV_RECEIVE_BUFFER");
    }
    // Opens trap reception with the receive buffer `buffer` asked for.
    void Listen(const char* buffer)
    {
        ::setenv("MORV_RECEIVE_BUFFER", buffer, 1);
        ASSERT_EQ(OVSnmpTrapInit(window, morv::test::StormEnterprise, 9), 0);
        ASSERT_EQ(OVSnmpTrapSocketError(), nullptr);
    }
    // Sends the storm from a child process; with `stopFirst`, the child stops this process (every
    // thread of it, the interface's reader too) before it sends and lets it go on after.
    void Storm(bool stopFirst)
    {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const pid_t parent = ::getppid();
            if (stopFirst)
                StopUntilStopped(parent);
            const size_t sent = morv::test::SendTrapStorm(traps);
            if (stopFirst)
                ::kill(parent, SIGCONT);
            ::_exit(sent == kStorm ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the storm was not sent whole";
    }

    MorvWindow window = nullptr;
    std::vector<std::vector<uint8_t>> traps;
};

TEST_F(TrapStorm, EveryTrapReachesTheClientInOrderWithABufferLargeEnough)
{
    Listen(kEnoughBuffer);
    const long long droppedBefore = DroppedForWantOfRoom();
    Storm(false);
    ASSERT_TRUE(WaitUntil([] { return taken.size() >= kStorm; }, GenerousMs))
        << taken.size() << " traps arrived, " << DroppedForWantOfRoom() - droppedBefore << " dropped";
    EXPECT_EQ(taken.size(), kStorm);
    for (size_t i = 0; i < taken.size(); ++i)
        ASSERT_EQ(taken[i], static_cast<int32_t>(i)) << "out of order at " << i;
    EXPECT_EQ(DroppedForWantOfRoom(), droppedBefore);
    EXPECT_EQ(OVSnmpTrapsLost(), 0UL);
}

TEST_F(TrapStorm, TheClientIsToldOnceHowManyTrapsWereLost)
{
    Listen(kFarTooSmall);
    const long long droppedBefore = DroppedForWantOfRoom();
    Storm(true);
    const long long dropped = DroppedForWantOfRoom() - droppedBefore;
    ASSERT_GT(dropped, 0) << "the storm found room: nothing to tell";
    // Everything the system kept is handed on; then the loss is told, exactly, and only once.
    ASSERT_TRUE(WaitUntil([&] { return taken.size() + static_cast<size_t>(dropped) >= kStorm; }, GenerousMs))
        << taken.size() << " traps arrived, " << dropped << " dropped";
    EXPECT_EQ(taken.size() + static_cast<size_t>(dropped), kStorm);
    EXPECT_EQ(OVSnmpTrapsLost(), static_cast<unsigned long>(dropped));
    EXPECT_EQ(OVSnmpTrapsLost(), 0UL);
    // Those that arrived came in the order sent.
    for (size_t i = 1; i < taken.size(); ++i)
        ASSERT_LT(taken[i - 1], taken[i]) << "out of order at " << i;
    // A trap after the storm arrives, and nothing more is told lost.
    ASSERT_EQ(morv::test::SendTrapStorm({traps.front()}), 1U);
    ASSERT_TRUE(WaitUntil([&] { return taken.size() + static_cast<size_t>(dropped) > kStorm; }, GenerousMs));
    EXPECT_EQ(OVSnmpTrapsLost(), 0UL);
}

// ---- morv-snmp traps ----

QProcessEnvironment WithBuffer(const char* buffer)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("MORV_RECEIVE_BUFFER", buffer);
    return environment;
}

const QStringList kTrapsArguments = {"traps", "--enterprise", "1.3.6.1.4.1.8072.2.3", "--count",
                                     QString::number(kStorm)};

// The specific-trap numbers of the trap lines in `out`, in their order.
std::vector<long> SpecificNumbers(const QByteArray& out)
{
    static const QRegularExpression specific(QStringLiteral(" specific=(\\d+)"));
    std::vector<long> numbers;
    for (const QByteArray& line : out.split('\n')) {
        const QRegularExpressionMatch match = specific.match(QString::fromUtf8(line));
        if (match.hasMatch())
            numbers.push_back(match.captured(1).toLong());
    }
    return numbers;
}

TEST(MorvSnmpTraps, PrintsEveryTrapOfAStormWithABufferLargeEnough)
{
    const std::vector<std::vector<uint8_t>> traps = morv::test::BuildTrapStorm(kStorm);
    morv::test::ProgramProcess tool(morv::test::ProgramPath("morv-snmp"), kTrapsArguments, {},
                                    WithBuffer(kEnoughBuffer));
    ASSERT_TRUE(WaitUntil(TrapPortBound, GenerousMs, 5));
    ASSERT_EQ(morv::test::SendTrapStorm(traps), kStorm);
    const morv::test::ProgramOutput output = tool.Finish();
    EXPECT_EQ(output.exitCode, 0) << output.err.toStdString();
    const std::vector<long> numbers = SpecificNumbers(output.out);
    ASSERT_EQ(numbers.size(), kStorm);
    for (size_t i = 0; i < numbers.size(); ++i)
        ASSERT_EQ(numbers[i], static_cast<long>(i)) << "out of order at " << i;
    EXPECT_FALSE(output.err.contains("lost")) << output.err.toStdString();
}

TEST(MorvSnmpTraps, SaysOnceHowManyTrapsWereLostAndExits75)
{
    const std::vector<std::vector<uint8_t>> traps = morv::test::BuildTrapStorm(2 * kStorm);
    const std::vector<std::vector<uint8_t>> storm(traps.begin(), traps.begin() + kStorm);
    morv::test::ProgramProcess tool(morv::test::ProgramPath("morv-snmp"), kTrapsArguments, {},
                                    WithBuffer(kFarTooSmall));
    QProcess& process = tool.process();
    ASSERT_TRUE(WaitUntil(TrapPortBound, GenerousMs, 5));
    const auto pid = static_cast<pid_t>(process.processId());
    const long long droppedBefore = DroppedForWantOfRoom();
    StopUntilStopped(pid);
    ASSERT_EQ(morv::test::SendTrapStorm(storm), kStorm);
    const long long dropped = DroppedForWantOfRoom() - droppedBefore;
    ::kill(pid, SIGCONT);
    ASSERT_GT(dropped, 0) << "the storm found room: nothing to tell";
    ASSERT_LT(dropped, static_cast<long long>(kStorm));

    // Traps after the storm, one at a time (each taken off the system before the next goes, so none
    // is dropped), make up the count so that the program ends by itself: then it tells what it lost.
    const auto taken = [&] { return TrapPortQueued() <= 0 || process.state() == QProcess::NotRunning; };
    ASSERT_TRUE(WaitUntil(taken, GenerousMs, 1)); // what the storm left first
    for (size_t next = kStorm; next < traps.size() && process.state() != QProcess::NotRunning; ++next) {
        ASSERT_EQ(morv::test::SendTrapStorm({traps[next]}), 1U);
        ASSERT_TRUE(WaitUntil(taken, GenerousMs, 1));
    }
    EXPECT_EQ(DroppedForWantOfRoom() - droppedBefore, dropped) << "a trap after the storm was dropped";
    const morv::test::ProgramOutput output = tool.Finish();
    EXPECT_EQ(output.exitCode, 75);
    const std::vector<long> numbers = SpecificNumbers(output.out);
    ASSERT_EQ(numbers.size(), kStorm);
    const auto fromStorm = static_cast<long long>(
        std::count_if(numbers.begin(), numbers.end(), [](long n) { return n < static_cast<long>(kStorm); }));
    EXPECT_EQ(fromStorm + dropped, static_cast<long long>(kStorm));
    const std::vector<std::string> errors = morv::test::SplitLines(output.err.toStdString());
    ASSERT_EQ(errors.size(), 1U) << output.err.toStdString();
    EXPECT_EQ(errors[0], "morv-snmp: " + std::to_string(dropped)
                  + " traps were lost on the way in and not made up (a larger receive buffer helps: raise "
                    "net.core.rmem_max)");
}

} // namespace
