// SPDX-License-Identifier: Apache-2.0
// Each drained socket owns its port alone. A bind to port 0 does not see a group (SO_REUSEPORT) of
// the same user as taken, so the system may hand a second socket the first one's port, where its
// descriptors would join the first one's group and take its datagrams. Shown here with one port
// left to hand out (ip_local_port_range, which each namespace has of its own).
#include "platform/linksocket.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

namespace morv {
namespace {

constexpr size_t Capacity = 100;
constexpr uint16_t OnlyPort = 40000;

bool LeaveOnePort()
{
    std::ofstream range("/proc/sys/net/ipv4/ip_local_port_range");
    range << OnlyPort << ' ' << OnlyPort << '\n';
    range.close();
    return static_cast<bool>(range);
}

// A plain socket of this process on 127.0.0.1:`port` (0: any), in a group with SO_REUSEPORT when
// `group`; -1 when the bind fails.
int PlainSocket(uint16_t port, bool group)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (group)
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void SendTo(uint16_t port, uint8_t value)
{
    const int fd = PlainSocket(5999, false); // a port of its own: the system has no other to give

    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    ASSERT_EQ(::sendto(fd, &value, 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), 1);
    ::close(fd);
}

// The datagrams `socket` takes until `count` have come (a socket that never gets them fails the
// wait).
std::vector<uint8_t> TakeValues(LinkSocket& socket, size_t count)
{
    std::vector<uint8_t> values;
    test::WaitUntil(
        [&] {
            std::array<ReceivedDatagram, LinkSocket::BatchSize> batch{};
            const size_t taken = socket.Receive(batch);
            for (size_t i = 0; i < taken; ++i)
                values.push_back(batch[i].bytes.empty() ? 0 : batch[i].bytes[0]);
            return values.size() >= count;
        },
        test::GenerousMs, 5);
    return values;
}

struct OpenRow {
    const char* name;
    std::unique_ptr<LinkSocket> (*open)();
};
const OpenRow Opens[] = {
    {"device socket", [] { return LinkSocket::Open(Capacity); }},
    {"exclusive socket on a port the system picks", [] { return LinkSocket::OpenExclusive(0, Capacity); }},
};

TEST(PortOwnership, ASecondSocketIsRefusedTheOnePortTheFirstHolds)
{
    ASSERT_TRUE(LeaveOnePort());
    for (const OpenRow& first : Opens) {
        for (const OpenRow& second : Opens) {
            SCOPED_TRACE(std::string(first.name) + ", then " + second.name);
            std::unique_ptr<LinkSocket> owner = first.open();
            ASSERT_TRUE(owner);
            ASSERT_EQ(owner->LocalPort(), OnlyPort);
            EXPECT_FALSE(second.open()) << "a second socket was given the port the first holds";
            // The first still takes everything sent to its port.
            for (uint8_t i = 1; i <= 20; ++i)
                SendTo(OnlyPort, i);
            const std::vector<uint8_t> values = TakeValues(*owner, 20);
            ASSERT_EQ(values.size(), 20U);
            for (uint8_t i = 1; i <= 20; ++i)
                EXPECT_EQ(values[i - 1], i);
        }
    }
}

TEST(PortOwnership, APortWithAGroupNotOursIsRefused)
{
    const int squatter = PlainSocket(5162, true);
    ASSERT_GE(squatter, 0);
    int error = 0;
    EXPECT_FALSE(LinkSocket::OpenExclusive(5162, Capacity, LinkSocket::Path::Best, &error));
    EXPECT_EQ(error, EADDRINUSE);
    ::close(squatter);
    EXPECT_TRUE(LinkSocket::OpenExclusive(5162, Capacity, LinkSocket::Path::Best, &error));
}

TEST(PortOwnership, ASocketThatJoinsTheGroupLaterGetsNothing)
{
    std::unique_ptr<LinkSocket> owner = LinkSocket::OpenExclusive(5163, Capacity);
    ASSERT_TRUE(owner);
    const int joiner = PlainSocket(5163, true);
    if (joiner < 0)
        GTEST_SKIP() << "the system keeps the group closed to others: nothing to show";
    for (uint8_t i = 1; i <= 100; ++i)
        SendTo(5163, i);
    const std::vector<uint8_t> values = TakeValues(*owner, 100);
    EXPECT_EQ(values.size(), 100U);
    uint8_t byte = 0;
    EXPECT_LT(::recv(joiner, &byte, 1, MSG_DONTWAIT), 0) << "the joiner took a datagram";
    ::close(joiner);
}

} // namespace
} // namespace morv
