// LinkSocket on both paths, over loopback only: datagrams in batches with the interface they
// arrived on, the size limit, sending out of a chosen interface; and the choice of links for a
// request.
#include "platform/links.h"
#include "platform/linksocket.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkInterface>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <vector>

namespace morv {
namespace {

constexpr size_t Capacity = 100;

struct PathRow {
    const char* name;
    LinkSocket::Path path;
};
constexpr PathRow Paths[] = {{"system", LinkSocket::Path::Best}, {"portable", LinkSocket::Path::Portable}};

const QHostAddress Loopback(QHostAddress::LocalHost);

// A plain socket on 127.0.0.1 that sends to and receives from the socket under test.
class Peer {
public:
    Peer()
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        socklen_t size = sizeof local;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size);
        port_ = ntohs(local.sin_port);
    }
    ~Peer() { ::close(fd_); }
    uint16_t Port() const { return port_; }
    void Send(uint16_t to, const std::vector<uint8_t>& bytes) const
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(to);
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    std::vector<uint8_t> Receive() const
    {
        std::vector<uint8_t> buffer(65536);
        timeval limit{2, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        const ssize_t size = ::recv(fd_, buffer.data(), buffer.size(), 0);
        buffer.resize(size < 0 ? 0 : static_cast<size_t>(size));
        return buffer;
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// Every datagram waiting, batch by batch, after the socket has signalled once.
std::vector<ReceivedDatagram> TakeAll(LinkSocket& socket, std::vector<std::vector<uint8_t>>& copies,
                                      std::vector<size_t>& batchSizes, size_t expected)
{
    std::vector<ReceivedDatagram> all;
    bool signalled = false;
    QObject::connect(&socket, &LinkSocket::readyRead, [&] { signalled = true; });
    QElapsedTimer clock;
    clock.start();
    while (all.size() < expected && clock.elapsed() < 3000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (!signalled)
            continue;
        std::array<ReceivedDatagram, LinkSocket::BatchSize> batch{};
        const size_t taken = socket.Receive(batch);
        if (taken)
            batchSizes.push_back(taken);
        for (size_t i = 0; i < taken; ++i) {
            copies.emplace_back(batch[i].bytes.begin(), batch[i].bytes.end());
            all.push_back(batch[i]);
        }
    }
    return all;
}

TEST(LinkSocket, ReadsInBatchesWithTheArrivalInterface)
{
    const int loopbackIndex = QNetworkInterface::interfaceIndexFromName(QStringLiteral("lo"));
    ASSERT_GT(loopbackIndex, 0);
    for (const PathRow& row : Paths) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<LinkSocket> socket = LinkSocket::Open(Capacity, row.path);
        ASSERT_TRUE(socket);
        ASSERT_NE(socket->LocalPort(), 0);
        Peer peer;
        constexpr size_t Count = LinkSocket::BatchSize + 6;
        for (size_t i = 0; i < Count; ++i)
            peer.Send(socket->LocalPort(), std::vector<uint8_t>(1 + i % 50, static_cast<uint8_t>(i)));
        std::vector<std::vector<uint8_t>> copies;
        std::vector<size_t> batchSizes;
        const std::vector<ReceivedDatagram> all = TakeAll(*socket, copies, batchSizes, Count);
        ASSERT_EQ(all.size(), Count);
        for (size_t i = 0; i < Count; ++i) {
            EXPECT_EQ(copies[i], std::vector<uint8_t>(1 + i % 50, static_cast<uint8_t>(i))) << i;
            EXPECT_EQ(all[i].sourcePort, peer.Port());
            EXPECT_EQ(all[i].interfaceIndex, loopbackIndex);
        }
        for (size_t size : batchSizes)
            EXPECT_LE(size, LinkSocket::BatchSize);
        // Nothing is left once all were taken.
        std::array<ReceivedDatagram, LinkSocket::BatchSize> batch{};
        EXPECT_EQ(socket->Receive(batch), 0u);
    }
}

// Read as the control reads: from a queued call after each signal. Datagrams that arrive one by
// one, after the earlier ones were read, are each signalled and read.
TEST(LinkSocket, SignalsAgainForEachLaterDatagram)
{
    for (const PathRow& row : Paths) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<LinkSocket> socket = LinkSocket::Open(Capacity, row.path);
        ASSERT_TRUE(socket);
        size_t read = 0;
        bool scheduled = false;
        QObject::connect(socket.get(), &LinkSocket::readyRead, socket.get(), [&] {
            if (scheduled)
                return;
            scheduled = true;
            QMetaObject::invokeMethod(
                socket.get(),
                [&] {
                    scheduled = false;
                    std::array<ReceivedDatagram, LinkSocket::BatchSize> batch{};
                    read += socket->Receive(batch);
                },
                Qt::QueuedConnection);
        });
        Peer peer;
        for (size_t i = 1; i <= 5; ++i) {
            peer.Send(socket->LocalPort(), {static_cast<uint8_t>(i)});
            QElapsedTimer clock;
            clock.start();
            while (read < i && clock.elapsed() < 1000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            EXPECT_EQ(read, i);
        }
    }
}

TEST(LinkSocket, LargerDatagramShowsAsOneByteOverTheCapacity)
{
    for (const PathRow& row : Paths) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<LinkSocket> socket = LinkSocket::Open(Capacity, row.path);
        ASSERT_TRUE(socket);
        Peer peer;
        const size_t sizes[] = {Capacity, Capacity + 1, Capacity + 500};
        for (size_t size : sizes)
            peer.Send(socket->LocalPort(), std::vector<uint8_t>(size, 0x5A));
        std::vector<std::vector<uint8_t>> copies;
        std::vector<size_t> batchSizes;
        const std::vector<ReceivedDatagram> all = TakeAll(*socket, copies, batchSizes, 3);
        ASSERT_EQ(all.size(), 3u);
        EXPECT_EQ(copies[0].size(), Capacity);
        EXPECT_EQ(copies[1].size(), Capacity + 1);
        EXPECT_EQ(copies[2].size(), Capacity + 1);
    }
}

TEST(LinkSocket, SendsByTheRoutingTableOrOutOfAChosenInterface)
{
    const int loopbackIndex = QNetworkInterface::interfaceIndexFromName(QStringLiteral("lo"));
    for (const PathRow& row : Paths) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<LinkSocket> socket = LinkSocket::Open(Capacity, row.path);
        ASSERT_TRUE(socket);
        Peer peer;
        const std::vector<uint8_t> bytes{1, 2, 3, 4, 5};
        EXPECT_TRUE(socket->Send(bytes, Loopback, peer.Port()));
        EXPECT_EQ(peer.Receive(), bytes);
        EXPECT_TRUE(socket->Send(bytes, Loopback, peer.Port(), loopbackIndex, Loopback));
        EXPECT_EQ(peer.Receive(), bytes);
        // The socket is IPv4 only.
        EXPECT_FALSE(socket->Send(bytes, QHostAddress(QHostAddress::LocalHostIPv6), peer.Port()));
    }
}

NetworkLink MakeLink(const char* name, int index)
{
    return NetworkLink{name, QHostAddress(QStringLiteral("10.77.%1.1").arg(index)), 24,
                       QHostAddress(QStringLiteral("10.77.%1.255").arg(index)), index};
}

TEST(Links, ChoiceOfLinksForOneRequest)
{
    const std::vector<NetworkLink> two = {MakeLink("eth0", 2), MakeLink("eth1", 3)};
    const struct {
        const char* name;
        std::vector<NetworkLink> usable;
        const char* only;
        bool limitedBroadcast;
        std::optional<std::vector<std::string>> expected; // names; empty: the routing table
    } rows[] = {
        {"every link", two, "", true, std::vector<std::string>{"eth0", "eth1"}},
        {"one link", two, "eth1", true, std::vector<std::string>{"eth1"}},
        {"a link that is not there", two, "eth9", true, std::nullopt},
        {"only loopback: the routing table", {}, "", true, std::vector<std::string>{}},
        {"only loopback, a link asked for", {}, "eth0", true, std::nullopt},
        {"directed broadcast: the routing table", two, "", false, std::vector<std::string>{}},
        {"directed broadcast ignores the link", two, "eth1", false, std::vector<std::string>{}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto chosen = ChooseLinks(row.usable, row.only, row.limitedBroadcast);
        ASSERT_EQ(chosen.has_value(), row.expected.has_value());
        if (!chosen)
            continue;
        std::vector<std::string> names;
        for (const NetworkLink& link : *chosen)
            names.push_back(link.name);
        EXPECT_EQ(names, *row.expected);
    }
}

TEST(Links, LabelAndLookUp)
{
    const std::vector<NetworkLink> links = {MakeLink("eth0", 2), MakeLink("eth1", 3)};
    EXPECT_EQ(LinkLabel(links[1]), "eth1 10.77.3.1/24");
    EXPECT_EQ(FindLink(links, "eth1"), &links[1]);
    EXPECT_EQ(FindLink(links, "eth"), nullptr);
    EXPECT_EQ(FindLink(links, ""), nullptr);
    EXPECT_EQ(InterfaceName(QNetworkInterface::interfaceIndexFromName(QStringLiteral("lo"))), "lo");
    for (const NetworkLink& link : UsableLinks())
        EXPECT_NE(link.name, "lo") << "loopback is never a usable link";
}

} // namespace
} // namespace morv
