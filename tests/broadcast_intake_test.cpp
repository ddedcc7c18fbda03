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
// `port`, lets the parent go on; exits 0 when every one was sent.
[[noreturn]] void BroadcastWhileStopped(uint16_t port)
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
        if (::sendto(fd, bytes, sizeof bytes, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 2)
            ++sent;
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

TEST(BroadcastIntake, EachBroadcastIsTakenOnceAndLostOnlyWhenNoCopyWasRead)
{
    for (const BufferRow& row : Buffers) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<LinkSocket> socket = LinkSocket::Open(Capacity);
        ASSERT_TRUE(socket);
        socket->SetReceiveBuffer(row.bytes);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            BroadcastWhileStopped(socket->LocalPort());
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the broadcasts were not all sent";

        std::multiset<uint16_t> taken;
        uint64_t lost = 0;
        const bool settled = test::WaitUntil(
            [&] {
                std::array<ReceivedDatagram, LinkSocket::BatchSize> batch{};
                for (size_t n = socket->Receive(batch); n > 0; n = socket->Receive(batch)) {
                    for (size_t i = 0; i < n; ++i) {
                        if (batch[i].bytes.size() == 2)
                            taken.insert(static_cast<uint16_t>(batch[i].bytes[0] << 8 | batch[i].bytes[1]));
                    }
                }
                const IntakeCounts counts = socket->CountsNow();
                lost = counts.lost();
                return counts.queuedDatagrams == 0 && counts.systemQueuedBytes == 0
                    && taken.size() + lost >= Broadcasts;
            },
            test::GenerousMs, 5);
        EXPECT_TRUE(settled) << taken.size() << " taken, " << lost << " told lost";
        for (const uint16_t number : taken)
            EXPECT_EQ(taken.count(number), 1U) << "broadcast " << number << " taken more than once";
        EXPECT_EQ(taken.size() + lost, Broadcasts) << taken.size() << " taken";
        if (row.lossy)
            EXPECT_GT(lost, 0U);
        else
            EXPECT_EQ(lost, 0U);
    }
}

} // namespace
} // namespace morv
