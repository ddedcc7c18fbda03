// SPDX-License-Identifier: Apache-2.0
// LinkSocket on both paths, over loopback only: datagrams in batches with the interface they
// arrived on, the size limit, sending out of a chosen interface; and the choice of links for a
// request.
#include "platform/links.h"
#include "platform/linksocket.h"
#include "tests/support/wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkInterface>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

namespace morv {
namespace {

constexpr size_t Capacity = 100;

struct PathRow {
    const char* name;
    LinkSocket::Path path;
};
constexpr PathRow Paths[] = {{"system, drained by its own thread", LinkSocket::Path::Best},
                             {"system, read on the owner's thread", LinkSocket::Path::OwnerThread},
                             {"system, owner first, drained in a burst", LinkSocket::Path::OwnerFirst},
                             {"portable", LinkSocket::Path::Portable}};
// The paths that hold datagrams in a queue of their own, whose counts show what waits.
constexpr PathRow QueuedPaths[] = {{"system, drained by its own thread", LinkSocket::Path::Best},
                                   {"portable", LinkSocket::Path::Portable}};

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
    // A limit only for a socket that never delivers: a slow machine gets there all the same.
    QElapsedTimer clock;
    clock.start();
    while (all.size() < expected && clock.elapsed() < test::GenerousMs) {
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
            EXPECT_TRUE(test::WaitUntil([&] { return read >= i; }, test::GenerousMs));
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

// A datagram that tells its place in a sequence by its bytes.
std::vector<uint8_t> Numbered(size_t i, size_t size = 100)
{
    return std::vector<uint8_t>(size, static_cast<uint8_t>(i));
}

// Takes every datagram waiting, batch by batch, as copies; the sizes of the batches in `batches`.
std::vector<std::vector<uint8_t>> ReceiveWaiting(LinkSocket& socket, std::vector<size_t>* batches = nullptr)
{
    std::vector<std::vector<uint8_t>> copies;
    std::array<ReceivedDatagram, LinkSocket::BatchSize> batch{};
    while (const size_t taken = socket.Receive(batch)) {
        if (batches)
            batches->push_back(taken);
        for (size_t i = 0; i < taken; ++i)
            copies.emplace_back(batch[i].bytes.begin(), batch[i].bytes.end());
    }
    return copies;
}

// On every path: a hundred datagrams that all wait before the first is taken come as a full batch
// and the rest, in order.
TEST(LinkSocket, DatagramsThatWaitedTogetherComeInOneBatch)
{
    for (const PathRow& row : Paths) {
        if (row.path == LinkSocket::Path::OwnerFirst)
            continue; // reads what its loop has seen: OwnerFirstHandsABurstToItsThreadAndTakesBack
        SCOPED_TRACE(row.name);
        std::unique_ptr<LinkSocket> socket = LinkSocket::Open(Capacity, row.path);
        ASSERT_TRUE(socket);
        const bool ownQueue = row.path != LinkSocket::Path::OwnerThread;
        Peer peer;
        peer.Send(socket->LocalPort(), Numbered(0));
        // Read on the owner's thread, they wait in the system's queue, which tells its size in
        // bytes: what the first one takes there, a hundred times, is all of them.
        size_t one = 0;
        if (!ownQueue) {
            ASSERT_TRUE(test::WaitUntil([&] { return (one = socket->CountsNow().systemQueuedBytes) > 0; }, 10000, 1));
        }
        for (size_t i = 1; i < 100; ++i)
            peer.Send(socket->LocalPort(), Numbered(i));
        ASSERT_TRUE(test::WaitUntil(
            [&] {
                return ownQueue ? socket->Counts().queuedDatagrams == 100
                                : socket->CountsNow().systemQueuedBytes == 100 * one;
            },
            10000, 1));
        if (ownQueue) {
            EXPECT_EQ(socket->Counts().queuedBytes, 22800u); // 100 of 100 bytes and 128 for each place
        }
        std::vector<size_t> batches;
        const std::vector<std::vector<uint8_t>> copies = ReceiveWaiting(*socket, &batches);
        EXPECT_EQ(batches, (std::vector<size_t>{64, 36}));
        ASSERT_EQ(copies.size(), 100u);
        for (size_t i = 0; i < copies.size(); ++i)
            EXPECT_EQ(copies[i], Numbered(i)) << i;
        EXPECT_EQ(socket->Counts().queuedDatagrams, 0u);
        EXPECT_EQ(socket->Counts().queuedBytes, 0u);
        EXPECT_EQ(socket->Counts().lost(), 0u);
    }
}

// Owner first: datagrams that come one at a time are read on the owner's thread; a burst that
// fills a batch goes to the socket's thread, which drains it into the queue and hands the reading
// back once the group is empty. Everything comes once, in order, nothing is counted lost, and
// datagrams that come alone after the burst are read again.
TEST(LinkSocket, OwnerFirstHandsABurstToItsThreadAndTakesBack)
{
    std::unique_ptr<LinkSocket> socket = LinkSocket::Open(Capacity, LinkSocket::Path::OwnerFirst);
    ASSERT_TRUE(socket);
    std::vector<std::vector<uint8_t>> copies;
    std::vector<size_t> batches;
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
                while (const size_t taken = socket->Receive(batch)) {
                    batches.push_back(taken);
                    for (size_t i = 0; i < taken; ++i)
                        copies.emplace_back(batch[i].bytes.begin(), batch[i].bytes.end());
                }
            },
            Qt::QueuedConnection);
    });
    Peer peer;
    size_t sent = 0;
    const auto sendAlone = [&] {
        peer.Send(socket->LocalPort(), Numbered(sent++));
        ASSERT_TRUE(test::WaitUntil([&] { return copies.size() == sent; }, test::GenerousMs));
    };
    sendAlone();
    sendAlone();
    // The burst waits whole before the loop runs again: the first read fills a batch.
    constexpr size_t Burst = 3 * LinkSocket::BatchSize + 5;
    for (size_t i = 0; i < Burst; ++i)
        peer.Send(socket->LocalPort(), Numbered(sent++));
    ASSERT_TRUE(test::WaitUntil([&] { return copies.size() == sent; }, test::GenerousMs));
    EXPECT_EQ(batches[2], LinkSocket::BatchSize);
    sendAlone();
    sendAlone();
    ASSERT_EQ(copies.size(), sent);
    for (size_t i = 0; i < copies.size(); ++i)
        EXPECT_EQ(copies[i], Numbered(i)) << i;
    EXPECT_EQ(batches.front(), 1u);
    EXPECT_EQ(batches.back(), 1u);
    EXPECT_EQ(socket->CountsNow().lost(), 0u);
    EXPECT_EQ(socket->Counts().queuedDatagrams, 0u);
}

TEST(LinkSocket, QueueRefusesPastItsBoundAndCountsIt)
{
    for (const PathRow& row : QueuedPaths) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<LinkSocket> socket = LinkSocket::Open(Capacity, row.path);
        ASSERT_TRUE(socket);
        socket->SetQueueLimit(1140); // room for five of 100 bytes, and not for a sixth
        Peer peer;
        for (size_t i = 0; i < 20; ++i)
            peer.Send(socket->LocalPort(), Numbered(i));
        ASSERT_TRUE(test::WaitUntil(
            [&] {
                const IntakeCounts counts = socket->Counts();
                return counts.queuedDatagrams + counts.lost() == 20;
            },
            10000));
        IntakeCounts counts = socket->Counts();
        EXPECT_EQ(counts.queuedDatagrams, 5u);
        EXPECT_EQ(counts.queuedBytes, 1140u); // five of 100 bytes and 128 for each place
        EXPECT_EQ(counts.queueRefused, 15u);
        EXPECT_EQ(counts.systemDropped, 0u);
        EXPECT_EQ(ReceiveWaiting(*socket),
                  (std::vector<std::vector<uint8_t>>{Numbered(0), Numbered(1), Numbered(2), Numbered(3), Numbered(4)}));

        // Taken, they make room again; the count of refusals stays.
        peer.Send(socket->LocalPort(), Numbered(20));
        ASSERT_TRUE(test::WaitUntil([&] { return socket->Counts().queuedDatagrams == 1; }, 10000));
        EXPECT_EQ(ReceiveWaiting(*socket), std::vector<std::vector<uint8_t>>{Numbered(20)});
        counts = socket->Counts();
        EXPECT_EQ(counts.queueRefused, 15u);
        EXPECT_EQ(counts.queuedBytes, 0u);
    }
}

// Read on the owner's thread, the system's queue is the only one: a tiny one overflows while
// nothing is read. The drops show with the next datagram read after them (SO_RXQ_OVFL), and in
// full when the system is asked.
TEST(LinkSocket, SystemDropsAreCountedFromTheDatagramsAndOnRequest)
{
    std::unique_ptr<LinkSocket> socket = LinkSocket::Open(Capacity, LinkSocket::Path::OwnerThread);
    ASSERT_TRUE(socket);
    socket->SetReceiveBuffer(1); // the least the system grants
    Peer peer;
    constexpr size_t Sent = 200;
    for (size_t i = 0; i < Sent; ++i)
        peer.Send(socket->LocalPort(), Numbered(i));
    size_t received = ReceiveWaiting(*socket).size();
    EXPECT_GT(received, 0u);
    EXPECT_LT(received, Sent);

    // One more, after the drops: it brings their count.
    peer.Send(socket->LocalPort(), Numbered(Sent, 10));
    bool marked = false;
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            for (const std::vector<uint8_t>& copy : ReceiveWaiting(*socket)) {
                if (copy == Numbered(Sent, 10))
                    marked = true;
                else
                    ++received;
            }
            return marked;
        },
        10000));
    const uint64_t seen = socket->Counts().systemDropped;
    EXPECT_GT(seen, 0u);
    EXPECT_LE(seen, Sent - received);

    // Asked, the system tells every drop: each datagram sent was read or dropped.
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            received += ReceiveWaiting(*socket).size();
            return received + socket->CountsNow().systemDropped == Sent;
        },
        10000));
    EXPECT_EQ(socket->Counts().systemDropped, Sent - received);
    EXPECT_EQ(socket->Counts().queueRefused, 0u);
}

// What waits in the system's queue shows when the system is asked, and is gone once read.
TEST(LinkSocket, WhatTheSystemHoldsIsSeenOnRequest)
{
    std::unique_ptr<LinkSocket> socket = LinkSocket::Open(Capacity, LinkSocket::Path::OwnerThread);
    ASSERT_TRUE(socket);
    EXPECT_EQ(socket->CountsNow().systemQueuedBytes, 0u);
    Peer peer;
    for (size_t i = 0; i < 3; ++i)
        peer.Send(socket->LocalPort(), Numbered(i));
    ASSERT_TRUE(test::WaitUntil([&] { return socket->CountsNow().systemQueuedBytes > 0; }, 10000, 1));
    size_t received = 0;
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            received += ReceiveWaiting(*socket).size();
            return received == 3;
        },
        10000));
    EXPECT_EQ(socket->CountsNow().systemQueuedBytes, 0u);
}

// Drained by its own thread, the socket accounts for a burst into a tiny receive buffer however the
// thread keeps up: each datagram is read or counted dropped.
TEST(LinkSocket, DrainedSocketAccountsForEveryDatagramOfABurst)
{
    std::unique_ptr<LinkSocket> socket = LinkSocket::Open(Capacity, LinkSocket::Path::Best);
    ASSERT_TRUE(socket);
    socket->SetReceiveBuffer(1);
    Peer peer;
    constexpr size_t Sent = 2000;
    for (size_t i = 0; i < Sent; ++i)
        peer.Send(socket->LocalPort(), Numbered(i));
    size_t received = 0;
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            received += ReceiveWaiting(*socket).size();
            return received + socket->CountsNow().lost() == Sent;
        },
        20000));
    EXPECT_EQ(socket->Counts().queueRefused, 0u);
    std::printf("%zu of %zu read, %llu dropped by the system\n", received, Sent,
                static_cast<unsigned long long>(socket->Counts().systemDropped));
}

size_t ThreadsOfThisProcess()
{
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<size_t>(std::distance(std::filesystem::begin(tasks), std::filesystem::end(tasks)));
}

// The socket's thread ends with the socket, even while datagrams pour in.
TEST(LinkSocket, ThreadEndsWithTheSocketWhileDatagramsArrive)
{
    std::atomic<uint16_t> target{0};
    std::atomic<bool> flooding{true};
    std::atomic<long> sent{0};
    std::thread flood([&] {
        Peer peer;
        while (flooding) {
            if (const uint16_t port = target; port != 0) {
                peer.Send(port, Numbered(7));
                ++sent;
            } else {
                std::this_thread::yield();
            }
        }
    });
    const size_t before = ThreadsOfThisProcess();
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        std::unique_ptr<LinkSocket> socket = LinkSocket::Open(Capacity, LinkSocket::Path::Best);
        ASSERT_TRUE(socket);
        EXPECT_EQ(ThreadsOfThisProcess(), before + 1);
        target = socket->LocalPort();
        // Gone while its thread is busy: datagrams have come and more are coming.
        ASSERT_TRUE(test::WaitUntil([&] { return socket->Counts().queuedDatagrams > 0; }, 10000));
        socket.reset();
        target = 0;
        // A thread that was joined may still be listed for a moment, until the system reaps it.
        EXPECT_TRUE(test::WaitUntil([&] { return ThreadsOfThisProcess() == before; }, 10000, 1))
            << ThreadsOfThisProcess() << " threads, " << before << " before";
    }
    flooding = false;
    flood.join();
    EXPECT_GT(sent, 0);
}

TEST(LinkSocket, ReceiveBufferAskedForAndGranted)
{
    for (const PathRow& row : Paths) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<LinkSocket> socket = LinkSocket::Open(Capacity, row.path);
        ASSERT_TRUE(socket);
        // At the start it has what it is granted for the default ask.
        const size_t atStart = socket->ReceiveBuffer();
        EXPECT_EQ(socket->SetReceiveBuffer(LinkSocket::DefaultReceiveBuffer), atStart);
        // Far below any system's limit: granted whole.
        const size_t small = socket->SetReceiveBuffer(65536);
        EXPECT_GE(small, 65536u);
        EXPECT_EQ(socket->ReceiveBuffer(), small);
        EXPECT_GT(atStart, small);
    }
}

// Bytes that the group's program takes for a discovery answer (the signature, then command 1),
// numbered; and others, numbered too.
std::vector<uint8_t> AnswerLike(size_t i, uint8_t command = 1)
{
    std::vector<uint8_t> bytes = {0x09, 0x2B, 0x13, 0x38, command, 0, 0, 0};
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<uint8_t>(i >> shift));
    bytes.resize(48);
    return bytes;
}
std::vector<uint8_t> OtherLike(size_t i)
{
    std::vector<uint8_t> bytes = AnswerLike(i);
    bytes[0] = 'x';
    return bytes;
}

// The group's program, on a group of plain sockets that nothing reads: discovery answers go to
// every descriptor, at random; set answers, other datagrams and those too short to tell go to the
// first alone.
TEST(LinkSocket, GroupProgramSpreadsDiscoveryAnswersAndLeavesTheRestToTheFirst)
{
    constexpr size_t Descriptors = 4;
    std::vector<int> fds;
    uint16_t port = 0;
    for (size_t i = 0; i < Descriptors; ++i) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_GE(fd, 0);
        fds.push_back(fd);
        const int on = 1;
        ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on), 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        local.sin_port = htons(port);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
        socklen_t size = sizeof local;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size);
        port = ntohs(local.sin_port);
    }
    ASSERT_TRUE(SpreadDiscoveryAnswers(fds[0], Descriptors));

    Peer peer;
    constexpr size_t Answers = 400;
    const std::vector<std::vector<uint8_t>> others = {
        AnswerLike(1, 3),               // a set's answer
        AnswerLike(2, 5),               // a get's answer
        OtherLike(3),                   // no signature
        {0x09, 0x2B, 0x13, 0x38},       // too short to tell its command
        {0x09},                         // too short to tell anything
    };
    for (size_t i = 0; i < Answers; ++i) {
        peer.Send(port, AnswerLike(i));
        if (i % 4 == 0)
            peer.Send(port, others[(i / 4) % others.size()]);
    }
    constexpr size_t Others = Answers / 4;

    std::array<size_t, Descriptors> answers{};
    std::array<size_t, Descriptors> rest{};
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            for (size_t d = 0; d < Descriptors; ++d) {
                std::array<uint8_t, 100> buffer{};
                ssize_t size = 0;
                while ((size = ::recv(fds[d], buffer.data(), buffer.size(), 0)) >= 0) {
                    const bool answer = size >= 5 && buffer[0] == 0x09 && buffer[4] == 1;
                    ++(answer ? answers : rest)[d];
                }
            }
            size_t total = 0;
            for (size_t d = 0; d < Descriptors; ++d)
                total += answers[d] + rest[d];
            return total == Answers + Others;
        },
        10000, 10));
    EXPECT_EQ(rest[0], Others);
    size_t spread = 0;
    for (size_t d = 0; d < Descriptors; ++d) {
        SCOPED_TRACE(d);
        EXPECT_GT(answers[d], 0u); // all on one would happen once in 4^399 runs
        if (d > 0) {
            EXPECT_EQ(rest[d], 0u);
        }
        spread += answers[d];
    }
    EXPECT_EQ(spread, Answers);
    for (const int fd : fds)
        ::close(fd);
}

// Drained from its group of descriptors, the socket hands over what came in the order it came:
// discovery answers (spread over the group) and everything else (on the first) alike.
TEST(LinkSocket, DrainedSocketKeepsTheOrderOfArrivalAcrossItsDescriptors)
{
    std::unique_ptr<LinkSocket> socket = LinkSocket::Open(Capacity, LinkSocket::Path::Best);
    ASSERT_TRUE(socket);
    Peer peer;
    // Bursts of 500, each spread over every descriptor, the next sent once the last is in: the
    // order is at stake, not the room, so a busy machine's slow reader loses nothing.
    constexpr size_t Sent = 3000;
    constexpr size_t Burst = 500;
    std::vector<std::vector<uint8_t>> sent;
    std::vector<std::vector<uint8_t>> received;
    for (size_t i = 0; i < Sent; ++i) {
        sent.push_back(i % 3 == 0 ? OtherLike(i) : AnswerLike(i));
        peer.Send(socket->LocalPort(), sent.back());
        if (sent.size() % Burst != 0)
            continue;
        ASSERT_TRUE(test::WaitUntil(
            [&] {
                for (std::vector<uint8_t>& copy : ReceiveWaiting(*socket))
                    received.push_back(std::move(copy));
                return received.size() + socket->CountsNow().lost() >= sent.size();
            },
            20000));
    }
    ASSERT_EQ(socket->Counts().lost(), 0u) << "the receive queues are too small for this test";
    EXPECT_TRUE(received == sent) << "out of order, or not all";
}

TEST(LinkSocket, DropCountExtendedPastTheSystemsWrap)
{
    const struct {
        const char* name;
        uint64_t highest;
        uint32_t reading;
        uint64_t expected;
    } rows[] = {
        {"nothing yet", 0, 0, 0},
        {"a first count", 0, 5, 5},
        {"the same again", 5, 5, 5},
        {"an older reading changes nothing", 9, 5, 9},
        {"across the wrap", 0xFFFFFFF0, 0x10, 0x100000010},
        {"an older reading from before the wrap", 0x100000010, 0xFFFFFFF0, 0x100000010},
        {"later rounds of the counter", 0x300000005, 7, 0x300000007},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ExtendWrappingCount(row.highest, row.reading), row.expected);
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
