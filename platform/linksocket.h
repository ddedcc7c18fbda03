/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// The UDP socket of the device protocol: sends a datagram out of a chosen interface and reads
// waiting datagrams in batches, each with the interface it arrived on. Two paths behind one
// interface: Linux system calls (recvmmsg, IP_PKTINFO) and a portable one on QUdpSocket.
//
// On the system path a thread of the socket's own drains the system's receive queues into a queue
// bounded in bytes, so that a burst of answers is taken off the system even while the thread that
// owns the socket is busy (a window building itself, a dialog, a slow handler). The system's side
// is a group of descriptors on one port, each with a receive queue of its own, over which the
// system spreads discovery answers: a burst finds room in all of them, where one queue within the
// system's limit holds a few hundred answers. The owner takes datagrams from the queue in their
// order of arrival at each descriptor: everything but discovery answers comes through the first,
// in order. What is lost on the way in, in the system's queues or in this one, is counted.
#include <QHostAddress>
#include <QObject>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace morv {

// One datagram of a batch. `bytes` points into the socket's own buffers and stays valid until the
// socket's next Receive.
struct ReceivedDatagram {
    std::span<const uint8_t> bytes; // more than the capacity shows as capacity + 1 bytes
    uint16_t sourcePort = 0;
    int interfaceIndex = 0; // 0 when not known
    uint32_t sourceAddress = 0; // IPv4, host byte order; 0 when not known
};

// What happened to the datagrams on their way in. The loss counts only grow.
struct IntakeCounts {
    // Dropped by the system: a receive queue of the socket was full. A broadcast reaches each of
    // the socket's descriptors and is lost only when none of its copies was read: a copy dropped
    // while another was read is no loss (exact when the datagrams are all broadcast or all not).
    uint64_t systemDropped = 0;
    uint64_t queueRefused = 0;  // read from the system but refused: the socket's own queue was full
    size_t queuedDatagrams = 0; // read from the system and not yet taken by Receive
    size_t queuedBytes = 0;     // what they hold, as the queue's bound counts it
    // What the system holds for the socket, not yet read, in bytes as it counts them (its own
    // bookkeeping included); as of the last CountsNow. 0 where the system does not tell.
    size_t systemQueuedBytes = 0;
    uint64_t lost() const { return systemDropped + queueRefused; }
};

class LinkSocket : public QObject {
    Q_OBJECT
public:
    enum class Path {
        Best,        // the system calls, drained by a thread of the socket's own, where the platform
                     // has them (no other path then; OwnerThread when no thread can be started);
                     // else Portable
        OwnerThread, // the system calls, read only when the owner calls Receive (no thread)
        Portable,    // QUdpSocket and QNetworkDatagram only
        // Best's group and thread, but while datagrams come a batch at a time the owner's thread
        // reads the descriptors the system says are readable (one recvmmsg each, the thread
        // asleep); a read that fills a whole batch hands the reading to the thread until the
        // group is empty again. For answers to requests sent one at a time: a few system calls
        // per datagram, where Best's thread spends a wake-up, a read of every descriptor and a
        // hand-over. A burst that begins while the owner's thread is busy waits in the system's
        // queues until that thread reads again (Best takes it off at once). Datagrams read
        // together come in the order the system received them.
        OwnerFirst,
    };
    inline static constexpr size_t BatchSize = 64; // datagrams one Receive may return
    // What the socket asks the system for at the start, in all: room for a burst of tens of
    // thousands of answers. The system may grant less (its limit, net.core.rmem_max, for each
    // descriptor, unless the program is privileged); the socket works with what it grants.
    inline static constexpr size_t DefaultReceiveBuffer = size_t{16} << 20;
    // The descriptors of a socket drained by its own thread, each asking for its share of the
    // receive buffer (the first for the whole: see SetReceiveBuffer). Eight queues of the default limit hold a burst of about 4,400 answers, which
    // measured enough for 10,000 and 50,000 answers at once on two busy cores (the reader takes
    // each share off as it comes); more cost a system call each per turn of the reader.
    inline static constexpr size_t DrainedDescriptors = 8;
    // The bound of the socket's own queue, in bytes (QueueCharge of every datagram in it).
    inline static constexpr size_t DefaultQueueLimit = size_t{64} << 20;
    // What a queued datagram counts against the bound besides its bytes: its place in the queue,
    // as much as it takes at worst (a datagram read alone, with the bookkeeping of a whole read).
    inline static constexpr size_t QueuedDatagramOverhead = 128;
    static constexpr size_t QueueCharge(size_t bytes) { return bytes + QueuedDatagramOverhead; }

    // A socket bound to 0.0.0.0 on a port the system picks that no other socket shares (see
    // OpenExclusive), able to broadcast, that reads
    // datagrams of up to `capacity` bytes, with a receive buffer of DefaultReceiveBuffer asked for.
    // Null when any step of the setup fails.
    static std::unique_ptr<LinkSocket> Open(size_t capacity, Path path = Path::Best);
    // A socket bound to 0.0.0.0:`port` (0: one the system picks) that no other socket shares (the
    // port of a server, or of a client whose answers are its own), read the way Open's are: on the
    // Best path a group of descriptors over which every datagram is spread, drained by a thread of
    // its own into a queue bounded in bytes, with a receive buffer of DefaultReceiveBuffer asked
    // for. Datagrams come in their order of arrival. Null when a step fails (the port is held by
    // another socket, say); `error` then holds the system's error number.
    static std::unique_ptr<LinkSocket> OpenExclusive(uint16_t port, size_t capacity, Path path = Path::Best,
                                                     int* error = nullptr);
    ~LinkSocket() override = default;

    virtual uint16_t LocalPort() const = 0;
    // Sends one datagram to `to`:`port`. With `interfaceIndex` 0 the routing table picks the
    // interface; otherwise it leaves through that interface with `source` as its source address.
    // True when the system took the datagram; otherwise LastSendError() says why.
    virtual bool Send(std::span<const uint8_t> bytes, const QHostAddress& to, uint16_t port,
                      int interfaceIndex = 0, const QHostAddress& source = QHostAddress()) = 0;
    // Takes up to BatchSize waiting datagrams without blocking, oldest first; the number taken (0
    // when none is waiting or the read failed). Datagrams that waited together come in one batch.
    virtual size_t Receive(std::span<ReceivedDatagram, BatchSize> out) = 0;
    // Lets the socket send to broadcast addresses, or not (the system then refuses such a send
    // with EACCES). Sockets open able to broadcast. False when the system refused the option.
    virtual bool SetBroadcast(bool on) = 0;

    // Asks the system for a receive buffer of `bytes` (beyond its limit where the program is
    // privileged): on a group of descriptors, the whole for the first and an even share for each
    // other, so that a broadcast, which reaches every descriptor, finds the whole in the first
    // one's queue, and datagrams spread over the group find it in all. Returns the size granted,
    // as ReceiveBuffer reports it.
    virtual size_t SetReceiveBuffer(size_t bytes) = 0;
    // The size of the receive buffer granted, as the system reports it for the first descriptor
    // (Linux reports twice the size asked for: it counts its own bookkeeping in): what every
    // broadcast and every datagram the group does not spread finds, and (within the system's
    // limit for each queue) what the datagrams it spreads find in all; 0 when not known.
    virtual size_t ReceiveBuffer() const = 0;
    // Bounds the socket's own queue to `bytes`: a datagram that would take it past the bound is
    // refused and counted. Datagrams already queued stay.
    virtual void SetQueueLimit(size_t bytes) = 0;
    // The counts as the datagrams read so far tell them: cheap, and callable from any thread.
    // The system's drops show with the next datagram read after them.
    virtual IntakeCounts Counts() const = 0;
    // The counts with the system asked for its drops now, including those after the last
    // datagram read.
    virtual IntakeCounts CountsNow() = 0;

    // The system's error number (errno) of the last Send that failed; 0 before any failed.
    int LastSendError() const { return lastSendError_; }

signals:
    // Datagrams are waiting. Read them from a queued call, not inside a slot of this signal: while
    // one runs, the signal does not come again (not even inside nested event loops). It may come
    // again before the datagrams are read.
    void readyRead();

protected:
    int lastSendError_ = 0;
};

// The Linux path, drained by a thread of its own or read on the owner's thread; null on other
// systems or when the setup fails.
// `ownerFirst`: read as Path::OwnerFirst says.
std::unique_ptr<LinkSocket> OpenSystemLinkSocket(size_t capacity, bool ownThread = true, bool ownerFirst = false);
// The system path of OpenExclusive; null (with the error number in `error`) when it fails.
std::unique_ptr<LinkSocket> OpenExclusiveSystemLinkSocket(uint16_t port, size_t capacity, bool ownThread,
                                                          int& error, bool ownerFirst = false);
// True where the system path is built (Linux).
bool SystemLinkSocketAvailable();
std::unique_ptr<LinkSocket> OpenPortableLinkSocket(size_t capacity);
std::unique_ptr<LinkSocket> OpenExclusivePortableLinkSocket(uint16_t port, size_t capacity, int& error);

// Has the system hand each discovery answer (signature, then command 1) that arrives at the group
// of `descriptors` descriptors on one port (SO_REUSEPORT) to which `fd` belongs to one of them at
// random, and every other datagram to the first: how a drained socket spreads a burst over its
// receive queues. False where the system has no such program.
bool SpreadDiscoveryAnswers(int fd, size_t descriptors);
// The same for every datagram: each to one of the descriptors at random.
bool SpreadAllDatagrams(int fd, size_t descriptors);

// A 32-bit counter that the system keeps and lets wrap (a socket's drops), extended to 64 bits:
// `highest` is the extended value so far, `reading` a later reading of the counter. Readings may
// come out of order (one taken before the highest seen so far changes nothing), and must come at
// least once per 2^31 counts.
uint64_t ExtendWrappingCount(uint64_t highest, uint32_t reading);

} // namespace morv
