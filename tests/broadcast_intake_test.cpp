// SPDX-License-Identifier: Apache-2.0
// Broadcasts into the device socket's group of descriptors, inside scripts/netns-run. The system
// hands a copy of each to every descriptor; the socket takes each broadcast once, whichever copy
// it read, and counts it lost only when no copy was read: what it takes and what it says it lost
// add up to what was sent. The receiving process is stopped while the broadcasts pass, so that
// with queues far too small the system must drop.
#include "platform/linksocket.h"
#include "tests/support/private_network.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

namespace morv {
namespace {

constexpr size_t Capacity = 100;
constexpr uint16_t Broadcasts = 2000;

// In a child: stops the parent, broadcasts `Broadcasts` datagrams (each its number, two bytes) to
// `port` (and to `alsoTo` where not 0), lets the parent go on; exits 0 when every one was sent.
[[noreturn]] void BroadcastWhileStopped(uint16_t port, uint16_t alsoTo = 0)
{
    const pid_t parent = ::getppid();
    ::kill(parent, SIGSTOP);
    while (morv::test::ProcessState(parent) != 'T')
        ::usleep(1000);
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    to.sin_port = htons(port);
    uint16_t sent = 0;
    for (uint16_t i = 0; i < Broadcasts; ++i) {
        const uint8_t bytes[2] = {static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
        to.sin_port = htons(port);
        if (::sendto(fd, bytes, sizeof bytes, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 2)
            ++sent;
        if (alsoTo != 0) {
            to.sin_port = htons(alsoTo);
            ::sendto(fd, bytes, sizeof bytes, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        }
    }
    ::kill(parent, SIGCONT);
    ::_exit(sent == Broadcasts ? 0 : 1);
}

struct BufferRow {
    const char* name;
    size_t bytes;
    bool lossy;
};
constexpr BufferRow Buffers[] = {
    {"room for every copy", size_t{64} << 20, false},
    {"far too small", 1, true},
};

// Takes every broadcast from `socket` until each was taken or told lost; what it took, by number.
std::multiset<uint16_t> TakeBroadcasts(LinkSocket& socket, uint64_t& lost)
{
    std::multiset<uint16_t> taken;
    const bool settled = test::WaitUntil(
        [&] {
            std::array<ReceivedDatagram, LinkSocket::BatchSize> batch{};
            for (size_t n = socket.Receive(batch); n > 0; n = socket.Receive(batch)) {
                for (size_t i = 0; i < n; ++i) {
                    if (batch[i].bytes.size() == 2)
                        taken.insert(static_cast<uint16_t>(batch[i].bytes[0] << 8 | batch[i].bytes[1]));
                }
            }
            const IntakeCounts counts = socket.CountsNow();
            lost = counts.lost();
            return counts.queuedDatagrams == 0 && counts.systemQueuedBytes == 0
                && taken.size() + lost >= Broadcasts;
        },
        test::GenerousMs, 5);
    EXPECT_TRUE(settled) << taken.size() << " taken, " << lost << " told lost";
    for (const uint16_t number : taken)
        EXPECT_EQ(taken.count(number), 1U) << "broadcast " << number << " taken more than once";
    return taken;
}

// Runs the broadcasts from a child while this process is stopped; false when they were not all sent.
bool BroadcastFromChild(uint16_t port, uint16_t alsoTo = 0)
{
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0)
        BroadcastWhileStopped(port, alsoTo);
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(BroadcastIntake, EachBroadcastIsTakenOnceAndLostOnlyWhenNoCopyWasRead)
{
    for (const BufferRow& row : Buffers) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<LinkSocket> socket = LinkSocket::Open(Capacity);
        ASSERT_TRUE(socket);
        socket->SetReceiveBuffer(row.bytes);
        ASSERT_TRUE(BroadcastFromChild(socket->LocalPort())) << "the broadcasts were not all sent";

        uint64_t lost = 0;
        const std::multiset<uint16_t> taken = TakeBroadcasts(*socket, lost);
        EXPECT_EQ(taken.size() + lost, Broadcasts) << taken.size() << " taken";
        if (row.lossy)
            EXPECT_GT(lost, 0U);
        else
            EXPECT_EQ(lost, 0U);
    }
}

// The whole receive buffer serves broadcasts: with a buffer that holds them all, though one
// descriptor's share of it would not, every broadcast is taken and none told lost. A plain socket
// beside it with a queue of one share, under the same broadcasts, shows that a share drops some.
TEST(BroadcastIntake, TheWholeBufferHoldsBroadcastsThatAShareWouldNot)
{
    constexpr size_t Budget = size_t{2} << 20;
    constexpr size_t Share = Budget / LinkSocket::DrainedDescriptors;
    const int plain = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(plain, 0);
    int size = static_cast<int>(Budget);
    socklen_t sizeLength = sizeof size;
    if (::setsockopt(plain, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0
        || ::getsockopt(plain, SOL_SOCKET, SO_RCVBUF, &size, &sizeLength) != 0 || size < static_cast<int>(Budget)) {
        ::close(plain);
        GTEST_SKIP() << "the system does not grant a receive buffer of " << Budget << " bytes here";
    }
    size = static_cast<int>(Share);
    ASSERT_EQ(::setsockopt(plain, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size), 0);
    std::unique_ptr<LinkSocket> socket = LinkSocket::Open(Capacity);
    ASSERT_TRUE(socket);
    EXPECT_GE(socket->SetReceiveBuffer(Budget), Budget);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ASSERT_EQ(::bind(plain, reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
    socklen_t length = sizeof local;
    ASSERT_EQ(::getsockname(plain, reinterpret_cast<sockaddr*>(&local), &length), 0);

    ASSERT_TRUE(BroadcastFromChild(socket->LocalPort(), ntohs(local.sin_port))) << "the broadcasts were not all sent";
    uint64_t lost = 0;
    const std::multiset<uint16_t> taken = TakeBroadcasts(*socket, lost);
    EXPECT_EQ(taken.size(), Broadcasts);
    EXPECT_EQ(lost, 0U);

    std::array<uint32_t, SK_MEMINFO_VARS> memory{};
    socklen_t memoryLength = sizeof memory;
    ASSERT_EQ(::getsockopt(plain, SOL_SOCKET, SO_MEMINFO, memory.data(), &memoryLength), 0);
    EXPECT_GT(memory[SK_MEMINFO_DROPS], 0U) << "one share held every broadcast: the test proves nothing here";
    ::close(plain);
}

} // namespace
} // namespace morv
