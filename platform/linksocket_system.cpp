// SPDX-License-Identifier: Apache-2.0
// The Linux path of LinkSocket: one recvmmsg call takes a whole batch, IP_PKTINFO names the
// interface of each datagram on arrival and chooses it for each datagram sent, and SO_RXQ_OVFL
// brings the socket's drop count with the datagrams.
//
// Drained by a thread of the socket's own that does nothing else, the system's queue is emptied
// whatever the owner's thread does (as fast as that thread gets a processor); the owner takes the
// datagrams from a queue bounded in bytes. Read on the
// owner's thread (OwnerThread, and where no thread can be started), the system's queue holds what
// arrives while that thread is busy, up to its size.
//
// A thread that gets a processor is not enough on a busy host: measured on two cores kept busy,
// the reader woke milliseconds after a burst had begun, and a sender that hands the system a
// thousand answers in one call fills a receive queue of the default limit (212992 bytes, room for
// about 550 answers) long before. So the drained socket is a group of descriptors on one port
// (SO_REUSEPORT), each with a queue of its own within the system's limit, and a classic BPF
// program spreads discovery answers over them at random: the group holds DrainedDescriptors times
// as much. Every other datagram goes to the first descriptor, so answers to sets and gets keep
// their order.
#include "platform/linksocket.h"

#ifdef __linux__

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <limits>
#include <map>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace morv {

namespace {

// One recvmmsg into fixed slots, and what each datagram read brought with it.
class BatchReader {
public:
    explicit BatchReader(size_t capacity)
        : slot_(capacity + 1) // one byte more, so that a larger datagram shows as too large
        , storage_(slot_ * LinkSocket::BatchSize)
    {
        for (size_t i = 0; i < LinkSocket::BatchSize; ++i) {
            vectors_[i] = iovec{storage_.data() + i * slot_, slot_};
            messages_[i].msg_hdr.msg_iov = &vectors_[i];
            messages_[i].msg_hdr.msg_iovlen = 1;
        }
    }

    // Reads up to BatchSize - `first` waiting datagrams without blocking, into the slots from
    // `first` on: the number read, 0 when none was waiting or the read failed.
    size_t Read(int fd, size_t first = 0)
    {
        for (size_t i = first; i < LinkSocket::BatchSize; ++i) {
            msghdr& header = messages_[i].msg_hdr;
            header.msg_name = &sources_[i];
            header.msg_namelen = sizeof sources_[i];
            header.msg_control = controls_[i].data();
            header.msg_controllen = controls_[i].size();
            header.msg_flags = 0;
        }
        const int taken = ::recvmmsg(fd, messages_.data() + first,
                                     static_cast<unsigned>(LinkSocket::BatchSize - first), MSG_DONTWAIT, nullptr);
        return taken > 0 ? static_cast<size_t>(taken) : 0;
    }

    struct Arrival {
        ReceivedDatagram datagram;
        std::optional<uint32_t> drops; // the socket's drop count when the datagram was queued
        int64_t stamp = 0; // when the system received it (ns of CLOCK_REALTIME); 0 when not told
        // Sent to a broadcast or multicast address (its destination is not the local address that
        // took it): the system hands a copy to every descriptor on the port.
        bool shared = false;
    };
    // The i-th datagram of the last Read; its bytes stay until the next Read.
    Arrival Get(size_t i) const
    {
        const msghdr& header = messages_[i].msg_hdr;
        Arrival arrival;
        arrival.datagram.bytes = {storage_.data() + i * slot_, messages_[i].msg_len};
        if (header.msg_namelen >= sizeof(sockaddr_in)) {
            arrival.datagram.sourcePort = ntohs(sources_[i].sin_port);
            arrival.datagram.sourceAddress = ntohl(sources_[i].sin_addr.s_addr);
        }
        for (const cmsghdr* c = CMSG_FIRSTHDR(&header); c;
             c = CMSG_NXTHDR(const_cast<msghdr*>(&header), const_cast<cmsghdr*>(c))) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info{};
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                arrival.datagram.interfaceIndex = info.ipi_ifindex;
                arrival.shared = info.ipi_addr.s_addr != info.ipi_spec_dst.s_addr;
            } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
                uint32_t drops = 0;
                std::memcpy(&drops, CMSG_DATA(c), sizeof drops);
                arrival.drops = drops;
            } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                timespec stamp{};
                std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
                arrival.stamp = int64_t{stamp.tv_sec} * 1000000000 + stamp.tv_nsec;
            }
        }
        return arrival;
    }

private:
    // Room for every kind of control message a datagram may bring.
    using Control = std::array<char, CMSG_SPACE(sizeof(in_pktinfo)) + CMSG_SPACE(sizeof(uint32_t))
                                         + CMSG_SPACE(sizeof(timespec))>;

    size_t slot_;
    std::vector<uint8_t> storage_;
    std::array<iovec, LinkSocket::BatchSize> vectors_{};
    std::array<mmsghdr, LinkSocket::BatchSize> messages_{};
    std::array<sockaddr_in, LinkSocket::BatchSize> sources_{};
    alignas(cmsghdr) std::array<Control, LinkSocket::BatchSize> controls_{};
};

// What both system paths share: the descriptors (the first sends), sending, the receive buffers
// and the drop counts.
class SystemLinkSocket : public LinkSocket {
public:
    explicit SystemLinkSocket(std::vector<int> fds)
        : fds_(std::move(fds))
        , drops_(fds_.size())
        , systemQueued_(fds_.size())
        , sharedCopies_(fds_.size())
    {
    }
    ~SystemLinkSocket() override
    {
        for (const int fd : fds_)
            ::close(fd);
    }

    uint16_t LocalPort() const override
    {
        sockaddr_in local{};
        socklen_t size = sizeof local;
        if (::getsockname(fds_.front(), reinterpret_cast<sockaddr*>(&local), &size) != 0)
            return 0;
        return ntohs(local.sin_port);
    }

    bool Send(std::span<const uint8_t> bytes, const QHostAddress& to, uint16_t port, int interfaceIndex,
              const QHostAddress& source) override
    {
        if (to.protocol() != QAbstractSocket::IPv4Protocol) {
            lastSendError_ = EAFNOSUPPORT; // the socket is IPv4 only
            return false;
        }
        sockaddr_in destination{};
        destination.sin_family = AF_INET;
        destination.sin_addr.s_addr = htonl(to.toIPv4Address());
        destination.sin_port = htons(port);
        iovec vector{const_cast<uint8_t*>(bytes.data()), bytes.size()};
        msghdr message{};
        message.msg_name = &destination;
        message.msg_namelen = sizeof destination;
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(in_pktinfo))> control{};
        if (interfaceIndex != 0) {
            // The kernel sends even a limited broadcast out of the interface named here.
            message.msg_control = control.data();
            message.msg_controllen = control.size();
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = IPPROTO_IP;
            header->cmsg_type = IP_PKTINFO;
            header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
            in_pktinfo info{};
            info.ipi_ifindex = interfaceIndex;
            info.ipi_spec_dst.s_addr = htonl(source.toIPv4Address());
            std::memcpy(CMSG_DATA(header), &info, sizeof info);
        }
        if (::sendmsg(fds_.front(), &message, MSG_NOSIGNAL) >= 0)
            return true;
        lastSendError_ = errno;
        return false;
    }

    bool SetBroadcast(bool on) override
    {
        const int value = on ? 1 : 0;
        return ::setsockopt(fds_.front(), SOL_SOCKET, SO_BROADCAST, &value, sizeof value) == 0;
    }

    size_t SetReceiveBuffer(size_t bytes) override
    {
        // The first descriptor asks for the whole, the others for their share: a broadcast reaches
        // every descriptor, so the first one's queue holds every broadcast with the whole buffer
        // (the copies the others drop meanwhile are no loss, see SystemCounts), while datagrams
        // spread at random find a share in each queue, the whole in all. The forced size passes
        // the system's limit where the program may (CAP_NET_ADMIN); elsewhere the plain request
        // is cut to the limit without an error.
        const size_t share = (bytes + fds_.size() - 1) / fds_.size();
        for (size_t i = 0; i < fds_.size(); ++i) {
            const int size = static_cast<int>(std::min<size_t>(i == 0 ? bytes : share, INT_MAX / 2));
            if (::setsockopt(fds_[i], SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
                ::setsockopt(fds_[i], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        }
        return ReceiveBuffer();
    }

    size_t ReceiveBuffer() const override
    {
        int size = 0;
        socklen_t length = sizeof size;
        if (::getsockopt(fds_.front(), SOL_SOCKET, SO_RCVBUF, &size, &length) != 0 || size < 0)
            return 0;
        return static_cast<size_t>(size);
    }

protected:
    // The drop count of descriptor `index` as a datagram or the system brought it.
    void ObserveDrops(size_t index, uint32_t reading)
    {
        std::atomic<uint64_t>& drops = drops_[index];
        uint64_t highest = drops.load(std::memory_order_relaxed);
        while (!drops.compare_exchange_weak(highest, ExtendWrappingCount(highest, reading),
                                            std::memory_order_relaxed)) {
        }
    }
    // A copy of a broadcast read from descriptor `index`; `first` when no other descriptor's copy
    // of it was read before.
    void NoteSharedCopy(size_t index, bool first)
    {
        sharedCopies_[index].fetch_add(1, std::memory_order_relaxed);
        if (first)
            sharedTaken_.fetch_add(1, std::memory_order_relaxed);
    }
    // The counts of the system's queues, all descriptors together: their drops, and the bytes they
    // hold as of the last time the system was asked.
    //
    // A broadcast reaches every descriptor of a group, and a drop is counted by each queue that had
    // no room for its copy, so the drops are not the datagrams lost: a broadcast is lost only when
    // no copy was read. Each descriptor read or dropped a copy of every broadcast, unless it also
    // dropped datagrams of its own (unicast): so the broadcasts that came number at most the least
    // of (copies read + drops) over the descriptors, exactly that where one descriptor dropped none
    // of its own. Those not read at all are lost, and what each descriptor dropped beyond its share
    // of broadcasts were its own. Exact when the answers are all broadcast or all unicast.
    //
    // While copies still wait in a queue the bound lies too low (a descriptor whose queue holds
    // the whole buffer may hold every broadcast that the others dropped), and the counts only
    // grow: so the loss is worked out only when the system, just asked, held nothing in any
    // queue and no read was under way from before the asking to the end of the working out (the
    // reader's counts and the system's agree then); otherwise it stays as last told. `asked`:
    // the reading epoch (see BeginReading) before the system was asked; none when it was not.
    void SystemCounts(IntakeCounts& counts, std::optional<uint64_t> asked = std::nullopt) const
    {
        uint64_t dropped = 0;
        for (size_t i = 0; i < fds_.size(); ++i) {
            dropped += drops_[i].load(std::memory_order_relaxed);
            counts.systemQueuedBytes += systemQueued_[i].load(std::memory_order_relaxed);
        }
        const uint64_t taken = sharedTaken_.load(std::memory_order_relaxed);
        if (fds_.size() < 2 || taken == 0) {
            counts.systemDropped = dropped;
            return;
        }
        bool settled = asked && *asked % 2 == 0;
        for (size_t i = 0; i < fds_.size(); ++i)
            settled = settled && systemQueued_[i].load(std::memory_order_relaxed) == 0;
        if (!settled) {
            counts.systemDropped = toldLost_.load(std::memory_order_relaxed);
            return;
        }
        uint64_t came = std::numeric_limits<uint64_t>::max();
        for (size_t i = 0; i < fds_.size(); ++i)
            came = std::min(came, sharedCopies_[i].load(std::memory_order_relaxed)
                                      + drops_[i].load(std::memory_order_relaxed));
        came = std::max(came, taken);
        uint64_t lost = came - taken;
        for (size_t i = 0; i < fds_.size(); ++i) {
            const uint64_t own = sharedCopies_[i].load(std::memory_order_relaxed)
                + drops_[i].load(std::memory_order_relaxed);
            lost += own > came ? own - came : 0;
        }
        if (readingEpoch_.load(std::memory_order_acquire) != *asked) {
            counts.systemDropped = toldLost_.load(std::memory_order_relaxed);
            return;
        }
        // Never below what was told before (the counts only grow).
        uint64_t told = toldLost_.load(std::memory_order_relaxed);
        while (told < lost && !toldLost_.compare_exchange_weak(told, lost, std::memory_order_relaxed)) {
        }
        counts.systemDropped = std::max(told, lost);
    }
    // A read of the descriptors and the counting of what it brought, between the two: the epoch
    // is odd meanwhile.
    void BeginReading() { readingEpoch_.fetch_add(1, std::memory_order_acq_rel); }
    void EndReading() { readingEpoch_.fetch_add(1, std::memory_order_acq_rel); }
    uint64_t ReadingEpoch() const { return readingEpoch_.load(std::memory_order_acquire); }

    // Asks the system for its counts now (SK_MEMINFO_DROPS, SK_MEMINFO_RMEM_ALLOC); when it cannot
    // tell, the drops stay as the datagrams brought them.
    void AskSystem()
    {
        for (size_t i = 0; i < fds_.size(); ++i) {
            std::array<uint32_t, SK_MEMINFO_VARS> memory{};
            socklen_t length = sizeof memory;
            if (::getsockopt(fds_[i], SOL_SOCKET, SO_MEMINFO, memory.data(), &length) != 0
                || length < (SK_MEMINFO_DROPS + 1) * sizeof(uint32_t))
                continue;
            ObserveDrops(i, memory[SK_MEMINFO_DROPS]);
            systemQueued_[i].store(memory[SK_MEMINFO_RMEM_ALLOC], std::memory_order_relaxed);
        }
    }

    const std::vector<int> fds_;

private:
    std::vector<std::atomic<uint64_t>> drops_;
    std::vector<std::atomic<size_t>> systemQueued_;
    std::vector<std::atomic<uint64_t>> sharedCopies_; // broadcast copies read, by descriptor
    std::atomic<uint64_t> sharedTaken_{0};            // broadcasts read, each once
    mutable std::atomic<uint64_t> toldLost_{0};       // the most SystemCounts told lost
    std::atomic<uint64_t> readingEpoch_{0};           // odd while a read is counted
};

// Read on the owner's thread, from its one descriptor: each Receive is one recvmmsg.
class OwnerThreadLinkSocket final : public SystemLinkSocket {
public:
    OwnerThreadLinkSocket(int fd, size_t capacity)
        : SystemLinkSocket({fd})
        , reader_(capacity)
        , notifier_(fd, QSocketNotifier::Read)
    {
        connect(&notifier_, &QSocketNotifier::activated, this, &LinkSocket::readyRead);
    }
    ~OwnerThreadLinkSocket() override { notifier_.setEnabled(false); }

    size_t Receive(std::span<ReceivedDatagram, BatchSize> out) override
    {
        const size_t taken = reader_.Read(fds_.front());
        for (size_t i = 0; i < taken; ++i) {
            const BatchReader::Arrival arrival = reader_.Get(i);
            out[i] = arrival.datagram;
            if (arrival.drops)
                ObserveDrops(0, *arrival.drops);
        }
        return taken;
    }

    // The system's queue is the only one: nothing is held here.
    void SetQueueLimit(size_t) override {}
    IntakeCounts Counts() const override
    {
        IntakeCounts counts;
        SystemCounts(counts);
        return counts;
    }
    IntakeCounts CountsNow() override
    {
        const uint64_t epoch = ReadingEpoch();
        AskSystem();
        IntakeCounts counts;
        SystemCounts(counts, epoch);
        return counts;
    }

private:
    BatchReader reader_;
    QSocketNotifier notifier_;
};

// An event one thread signals and another waits for (in poll, or through a QSocketNotifier): an
// eventfd, whose counter gathers any number of signals into one wake-up.
class WakeEvent {
public:
    // Throws std::system_error when the system has no descriptor to give.
    WakeEvent()
        : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        if (fd_ < 0)
            throw std::system_error(errno, std::generic_category(), "eventfd");
    }
    ~WakeEvent() { ::close(fd_); }
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    int Descriptor() const { return fd_; }
    void Signal() const
    {
        const uint64_t one = 1;
        // Fails only when the counter is full (EAGAIN): a wake-up is on its way then anyway.
        if (::write(fd_, &one, sizeof one) < 0)
            return;
    }
    void Clear() const
    {
        uint64_t count = 0;
        // Fails only when nothing was signalled (EAGAIN): then there is nothing to clear.
        if (::read(fd_, &count, sizeof count) < 0)
            return;
    }

private:
    const int fd_;
};

// The descriptors of a group as one (an epoll set): readable while any of them is, and asked
// which ones are. The owner's loop polls this one descriptor in place of the group's: a poll
// costs the system a look at every descriptor it is given, at each turn of the loop.
class ReadySet {
public:
    // Throws std::system_error when the system has no descriptor to give or refuses one of `fds`.
    explicit ReadySet(const std::vector<int>& fds)
        : fd_(::epoll_create1(EPOLL_CLOEXEC))
    {
        if (fd_ < 0)
            throw std::system_error(errno, std::generic_category(), "epoll_create1");
        for (size_t i = 0; i < fds.size(); ++i) {
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.u64 = i;
            if (::epoll_ctl(fd_, EPOLL_CTL_ADD, fds[i], &event) < 0) {
                const int error = errno;
                ::close(fd_);
                throw std::system_error(error, std::generic_category(), "epoll_ctl");
            }
        }
    }
    ~ReadySet() { ::close(fd_); }
    ReadySet(const ReadySet&) = delete;
    ReadySet& operator=(const ReadySet&) = delete;

    int Descriptor() const { return fd_; }
    // Marks in `readable` (by index in the group) the descriptors that hold datagrams now; the
    // number marked (0 too when the system could not tell).
    size_t Mark(std::vector<bool>& readable) const
    {
        std::array<epoll_event, LinkSocket::DrainedDescriptors> events{};
        const int count = ::epoll_wait(fd_, events.data(), static_cast<int>(std::min(events.size(), readable.size())), 0);
        for (int k = 0; k < count; ++k)
            readable[events[static_cast<size_t>(k)].data.u64] = true;
        return count > 0 ? static_cast<size_t>(count) : 0;
    }

private:
    const int fd_;
};

// Drained by a thread of its own, from every descriptor of its group, into a queue bounded in
// bytes; the owner takes from the queue.
//
// Owner first (`ownerFirst`): while datagrams come a batch at a time, the owner's thread reads the
// descriptors the system says are readable itself, one recvmmsg each, and the thread sleeps. A
// thread that drains costs a wake-up, a read of every descriptor and a hand-over for each datagram
// that comes alone (measured: about 18 system calls per answer of a request sent one at a time,
// against one read here). A read that fills a whole batch is a burst: the thread takes over and
// drains the group into the queue until a turn finds every descriptor empty, then hands back.
class DrainedLinkSocket final : public SystemLinkSocket {
public:
    // Throws std::system_error when no thread or wake-up descriptor can be had.
    DrainedLinkSocket(std::vector<int> fds, size_t capacity, bool ownerFirst = false)
        : SystemLinkSocket(std::move(fds))
        , reader_(capacity)
        , held_(fds_.size())
        , handedNotifier_(handed_.Descriptor(), QSocketNotifier::Read)
        , ownerFirst_(ownerFirst)
        , ownerReads_(ownerFirst)
    {
        connect(&handedNotifier_, &QSocketNotifier::activated, this, &DrainedLinkSocket::Woken);
        if (ownerFirst_) {
            ownerReader_ = std::make_unique<BatchReader>(capacity);
            readable_.assign(fds_.size(), false);
            readySet_ = std::make_unique<ReadySet>(fds_);
            readyNotifier_ = std::make_unique<QSocketNotifier>(readySet_->Descriptor(), QSocketNotifier::Read);
            connect(readyNotifier_.get(), &QSocketNotifier::activated, this, &DrainedLinkSocket::Readable);
        }
        thread_ = std::thread([this] {
            ::pthread_setname_np(::pthread_self(), "morv-intake");
            Drain();
        });
    }
    ~DrainedLinkSocket() override
    {
        // The thread sees the flag between two batches however busy the socket is, and the
        // event when it waits; it is gone before the descriptor is closed.
        stopping_.store(true, std::memory_order_relaxed);
        stop_.Signal();
        thread_.join();
        handedNotifier_.setEnabled(false);
        if (readyNotifier_)
            readyNotifier_->setEnabled(false);
        ReleaseTaken();
    }

    size_t Receive(std::span<ReceivedDatagram, BatchSize> out) override
    {
        ReleaseTaken(); // the datagrams of the last Receive may go now
        size_t taken = TakeQueued(out);
        // What the thread handed over came before anything still in the system's queues.
        if (ownerReads_ && taken < BatchSize)
            taken += ReadOnOwnersThread(out, taken);
        return taken;
    }

    void SetQueueLimit(size_t bytes) override { queueLimit_.store(bytes, std::memory_order_relaxed); }
    IntakeCounts Counts() const override { return CountsAsOf(std::nullopt); }
    IntakeCounts CountsNow() override
    {
        const uint64_t epoch = ReadingEpoch();
        AskSystem();
        return CountsAsOf(epoch);
    }

private:
    IntakeCounts CountsAsOf(std::optional<uint64_t> asked) const
    {
        IntakeCounts counts;
        SystemCounts(counts, asked);
        counts.queueRefused = queueRefused_.load(std::memory_order_relaxed);
        counts.queuedDatagrams = queuedDatagrams_.load(std::memory_order_relaxed);
        counts.queuedBytes = queuedBytes_.load(std::memory_order_relaxed);
        return counts;
    }

    // From the queue the thread fills, into `out` from its start.
    size_t TakeQueued(std::span<ReceivedDatagram, BatchSize> out)
    {
        size_t taken = 0;
        while (taken < BatchSize) {
            if (!current_ || next_ == current_->entries.size()) {
                if (current_)
                    taken_.push_back(std::move(current_));
                current_ = TakeChunk();
                next_ = 0;
                if (!current_)
                    break;
            }
            const Entry& entry = current_->entries[next_++];
            out[taken++] = ReceivedDatagram{{current_->bytes.data() + entry.offset, entry.size},
                                            entry.sourcePort, entry.interfaceIndex, entry.sourceAddress};
        }
        queuedDatagrams_.fetch_sub(taken, std::memory_order_relaxed);
        return taken;
    }

    // Owner first: the system said a descriptor of the group is readable; those that are are
    // marked. It signals once until they are read: the set tells again at every turn of the loop
    // before the read, and is neither asked again then nor turned off (with the glib loop, turning
    // a notifier off or on writes to the loop's wake-up descriptor). A descriptor that becomes
    // readable meanwhile is found at the first turn after the read.
    void Readable()
    {
        if (marked_)
            return;
        if (readySet_->Mark(readable_) == 0)
            return;
        marked_ = true;
        emit readyRead();
    }

    // Owner first: reads the descriptors found readable, into `out` from `at` on, one recvmmsg
    // each while room is left, and returns the number of datagrams put there, in the order the
    // system received them (one still holding datagrams signals again). A read that filled the
    // whole batch is a burst: the thread takes over.
    size_t ReadOnOwnersThread(std::span<ReceivedDatagram, BatchSize> out, size_t at)
    {
        size_t read = 0; // slots of the owner's reader filled, from `at` on
        std::array<std::pair<int64_t, size_t>, BatchSize> kept; // receive time, slot
        size_t keptCount = 0;
        BeginReading();
        for (size_t i = 0; i < fds_.size(); ++i) {
            if (!readable_[i])
                continue;
            if (at + read < BatchSize) {
                const size_t from = at + read;
                const size_t count = ownerReader_->Read(fds_[i], from);
                for (size_t slot = from; slot < from + count; ++slot) {
                    const BatchReader::Arrival arrival = ownerReader_->Get(slot);
                    if (arrival.drops)
                        ObserveDrops(i, *arrival.drops);
                    if (arrival.shared && fds_.size() > 1 && !FirstCopy(arrival, i))
                        continue;
                    kept[keptCount++] = {arrival.stamp, slot};
                }
                read += count;
            }
            readable_[i] = false;
        }
        marked_ = false;
        EndReading();
        std::stable_sort(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(keptCount),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (size_t k = 0; k < keptCount; ++k)
            out[at + k] = ownerReader_->Get(kept[k].second).datagram;
        if (read == BatchSize)
            HandToThread();
        return keptCount;
    }

    // Owner first: a burst. The owner's notifier rests and the thread drains until it finds the
    // group empty (Woken then hands the reading back).
    void HandToThread()
    {
        ownerReads_ = false;
        readyNotifier_->setEnabled(false);
        std::fill(readable_.begin(), readable_.end(), false);
        marked_ = false;
        takeOver_.store(true, std::memory_order_release);
        takeOverEvent_.Signal();
    }

    // Owner first, on the thread: sleeps until the owner hands over a burst (true) or the socket
    // goes (false).
    bool WaitForBurst()
    {
        std::array<pollfd, 2> wait{{{stop_.Descriptor(), POLLIN, 0}, {takeOverEvent_.Descriptor(), POLLIN, 0}}};
        while (!stopping_.load(std::memory_order_relaxed)) {
            if (takeOver_.exchange(false, std::memory_order_acquire)) {
                takeOverEvent_.Clear();
                return true;
            }
            if (::poll(wait.data(), wait.size(), -1) < 0 && errno != EINTR)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    struct Entry {
        uint32_t offset;
        uint32_t size;
        uint16_t sourcePort;
        int interfaceIndex;
        uint32_t sourceAddress;
    };
    // A datagram read, waiting for those received before it on other descriptors.
    struct Held {
        int64_t stamp; // when the system received it (CLOCK_REALTIME, ns)
        std::chrono::steady_clock::time_point since; // when it was read
        std::vector<uint8_t> bytes;
        uint16_t sourcePort;
        int interfaceIndex;
        uint32_t sourceAddress;
        size_t charge; // against the queue's bound, counted from when it is held
    };
    static constexpr std::chrono::seconds HoldLimit{1};

    // The datagrams handed over together, packed: each takes only its own bytes.
    struct Chunk {
        std::vector<uint8_t> bytes;
        std::vector<Entry> entries;
        size_t charge = 0; // against the queue's bound
    };

    // The thread: reads a batch from each descriptor in turn while datagrams wait, then sleeps
    // until more come or the socket goes.
    void Drain()
    {
        std::vector<pollfd> wait;
        for (const int fd : fds_)
            wait.push_back(pollfd{fd, POLLIN, 0});
        wait.push_back(pollfd{stop_.Descriptor(), POLLIN, 0});
        if (ownerFirst_ && !WaitForBurst())
            return;
        while (!stopping_.load(std::memory_order_relaxed)) {
            bool read = false;
            // Everything the system received up to here has been read from every descriptor.
            int64_t readUpTo = std::numeric_limits<int64_t>::max();
            BeginReading();
            for (size_t i = 0; i < fds_.size(); ++i) {
                const int64_t before = RealTime();
                const size_t taken = reader_.Read(fds_[i]);
                int64_t last = before;
                if (taken > 0) {
                    last = Hold(taken, i, before);
                    read = true;
                }
                // A batch that was not full took all the descriptor had; after a full one, what
                // is left came after its last datagram.
                readUpTo = std::min(readUpTo, taken < BatchSize ? before : last);
            }
            EndReading();
            // A turn that found nothing anywhere: everything held came before anything to come.
            Release(read ? readUpTo : std::numeric_limits<int64_t>::max());
            if (read)
                continue;
            if (ownerFirst_) {
                // The group is empty and everything read was handed over: the owner reads again.
                HandBack();
                if (!WaitForBurst())
                    return;
                continue;
            }
            // Nothing waits (or the read failed, which the next wake-up retries). A wait that
            // fails for want of memory is tried again a moment later: the thread never gives up
            // while the socket lives.
            if (::poll(wait.data(), wait.size(), -1) < 0 && errno != EINTR)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    static int64_t RealTime()
    {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
    }

    // Holds the batch just read from descriptor `from` (read at `readAt`) until the datagrams
    // received before it on the other descriptors are read too; returns the receive time of its
    // last datagram. What the queue's bound has no room for is refused and counted.
    int64_t Hold(size_t read, size_t from, int64_t readAt)
    {
        std::deque<Held>& held = held_[from];
        const size_t limit = queueLimit_.load(std::memory_order_relaxed);
        int64_t last = readAt;
        for (size_t i = 0; i < read; ++i) {
            const BatchReader::Arrival arrival = reader_.Get(i);
            if (arrival.drops)
                ObserveDrops(from, *arrival.drops);
            // Without a time of its own it counts as received with the one before it.
            if (arrival.stamp != 0)
                last = arrival.stamp;
            // A broadcast reaches every descriptor of the group: the first copy read is the one,
            // whichever descriptor it came from (another's may have found no room).
            if (arrival.shared && fds_.size() > 1 && !FirstCopy(arrival, from))
                continue;
            const ReceivedDatagram& datagram = arrival.datagram;
            const size_t charge = QueueCharge(datagram.bytes.size());
            if (queuedBytes_.load(std::memory_order_relaxed) + charge > limit) {
                queueRefused_.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            queuedBytes_.fetch_add(charge, std::memory_order_relaxed);
            queuedDatagrams_.fetch_add(1, std::memory_order_relaxed);
            held.push_back(Held{last, std::chrono::steady_clock::now(),
                                std::vector<uint8_t>(datagram.bytes.begin(), datagram.bytes.end()),
                                datagram.sourcePort, datagram.interfaceIndex, datagram.sourceAddress, charge});
        }
        return last;
    }

    // What tells the copies of one broadcast from those of another: the copies of a datagram that
    // the system hands to each descriptor carry its one receive time.
    struct CopyKey {
        int64_t stamp;
        uint32_t sourceAddress;
        uint16_t sourcePort;
        size_t size;
        uint64_t digest; // FNV-1a of the bytes
        auto operator<=>(const CopyKey&) const = default;
    };
    static uint64_t Digest(std::span<const uint8_t> bytes)
    {
        uint64_t hash = 14695981039346656037ULL;
        for (const uint8_t byte : bytes)
            hash = (hash ^ byte) * 1099511628211ULL;
        return hash;
    }
    // True for the first copy read of a broadcast; its later copies are counted and left. A
    // broadcast is forgotten once every descriptor's copy was read, or when it is older than
    // HoldLimit against the latest (its other copies were dropped).
    bool FirstCopy(const BatchReader::Arrival& arrival, size_t from)
    {
        const ReceivedDatagram& datagram = arrival.datagram;
        const CopyKey key{arrival.stamp, datagram.sourceAddress, datagram.sourcePort, datagram.bytes.size(),
                          Digest(datagram.bytes)};
        const auto found = copies_.find(key);
        const bool first = found == copies_.end();
        NoteSharedCopy(from, first);
        if (!first) {
            if (++found->second >= fds_.size())
                copies_.erase(found);
            return false;
        }
        copies_.emplace(key, size_t{1});
        const int64_t oldest = arrival.stamp - std::chrono::nanoseconds(HoldLimit).count();
        while (!copies_.empty() && copies_.begin()->first.stamp < oldest)
            copies_.erase(copies_.begin());
        return true;
    }

    // Hands the held datagrams received up to `upTo` to the owner's thread, in the order the
    // system received them (each descriptor's in its own order), packed into a chunk: a wake-up
    // only when none is on its way, so a burst wakes the owner once, however many batches it
    // brings. The hand-over goes through this object's mutex and an eventfd alone: nothing of Qt
    // is touched on this thread.
    void Release(int64_t upTo)
    {
        auto chunk = std::make_unique<Chunk>();
        const auto now = std::chrono::steady_clock::now();
        for (;;) {
            std::deque<Held>* earliest = nullptr;
            for (std::deque<Held>& held : held_) {
                if (!held.empty() && (!earliest || held.front().stamp < earliest->front().stamp))
                    earliest = &held;
            }
            // One held too long goes anyway: the system's clock may have stepped back.
            if (!earliest || (earliest->front().stamp > upTo && now - earliest->front().since < HoldLimit))
                break;
            const Held& datagram = earliest->front();
            chunk->entries.push_back(Entry{static_cast<uint32_t>(chunk->bytes.size()),
                                           static_cast<uint32_t>(datagram.bytes.size()), datagram.sourcePort,
                                           datagram.interfaceIndex, datagram.sourceAddress});
            chunk->bytes.insert(chunk->bytes.end(), datagram.bytes.begin(), datagram.bytes.end());
            chunk->charge += datagram.charge;
            earliest->pop_front();
        }
        if (chunk->entries.empty())
            return;
        bool wake = false;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            ready_.push_back(std::move(chunk));
            wake = !wakePending_;
            wakePending_ = true;
        }
        if (wake)
            handed_.Signal();
    }

    // On the owner's thread. Chunks queued from here on send a wake-up of their own.
    void Woken()
    {
        handed_.Clear();
        bool handedBack = false;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            wakePending_ = false;
            handedBack = std::exchange(handedBack_, false);
        }
        if (handedBack) {
            // Level-triggered: a descriptor that received meanwhile signals at once.
            ownerReads_ = true;
            readyNotifier_->setEnabled(true);
        }
        emit readyRead();
    }

    // Owner first, on the thread: the drain found the group empty; the owner reads from here on.
    void HandBack()
    {
        bool wake = false;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            handedBack_ = true;
            wake = !wakePending_;
            wakePending_ = true;
        }
        if (wake)
            handed_.Signal();
    }

    std::unique_ptr<Chunk> TakeChunk()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (ready_.empty())
            return nullptr;
        std::unique_ptr<Chunk> chunk = std::move(ready_.front());
        ready_.pop_front();
        return chunk;
    }

    // Frees the chunks whose datagrams were all handed out before, and lets the queue take more.
    void ReleaseTaken()
    {
        if (current_ && next_ == current_->entries.size())
            taken_.push_back(std::move(current_));
        size_t released = 0;
        for (const auto& chunk : taken_)
            released += chunk->charge;
        taken_.clear();
        queuedBytes_.fetch_sub(released, std::memory_order_relaxed);
    }

    BatchReader reader_; // the thread's alone
    std::vector<std::deque<Held>> held_; // the thread's alone, by descriptor
    std::map<CopyKey, size_t> copies_;   // the reader's (see ownerFirst_): broadcasts read, copies seen
    const WakeEvent stop_;   // wakes the thread to end
    const WakeEvent handed_; // wakes the owner's thread: chunks were handed over
    QSocketNotifier handedNotifier_;
    std::atomic<bool> stopping_{false};
    std::atomic<size_t> queueLimit_{DefaultQueueLimit};
    std::atomic<size_t> queuedBytes_{0};
    std::atomic<size_t> queuedDatagrams_{0};
    std::atomic<uint64_t> queueRefused_{0};

    std::mutex mutex_; // guards ready_, wakePending_ and handedBack_
    std::deque<std::unique_ptr<Chunk>> ready_;
    bool wakePending_ = false;
    bool handedBack_ = false; // owner first: the thread found the group empty

    // Owner first. The thread's copies_ map is the owner's while the owner reads: the two never
    // read the descriptors at once (the hand-over goes through takeOver_ and mutex_).
    const bool ownerFirst_;
    bool ownerReads_;                    // the owner's thread alone
    std::unique_ptr<BatchReader> ownerReader_;
    std::unique_ptr<ReadySet> readySet_;
    std::unique_ptr<QSocketNotifier> readyNotifier_;
    std::vector<bool> readable_;         // found readable, not yet read
    bool marked_ = false;                // some are marked in readable_
    const WakeEvent takeOverEvent_;      // wakes the thread to drain a burst
    std::atomic<bool> takeOver_{false};

    // The owner's thread alone: the chunk being handed out, and those handed out whole.
    std::unique_ptr<Chunk> current_;
    size_t next_ = 0;
    std::vector<std::unique_ptr<Chunk>> taken_;

    std::thread thread_; // last: it starts once everything above is set up
};

// A descriptor set up for the device protocol, bound to `port` (0: one the system picks), or -1.
// In a group (SO_REUSEPORT) further descriptors may bind the same port.
int OpenDescriptor(uint16_t port, bool group)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(port);
    // Requests go to a broadcast address, which the kernel refuses without SO_BROADCAST; the
    // arrival interface of each answer comes with IP_PKTINFO.
    if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0
        || ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0
        || (group && ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0)
        || ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error; // the caller may tell why
        return -1;
    }
    // The drop count comes with the datagrams; a system without it still reads, uncounted.
    ::setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
    return fd;
}

uint16_t PortOf(int fd)
{
    sockaddr_in local{};
    socklen_t size = sizeof local;
    return ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) == 0 ? ntohs(local.sin_port) : 0;
}

// The group's choice of descriptor for each datagram, run by the system on its payload: a
// discovery answer (signature, then command 1) goes to one of the `count` descriptors at random,
// anything else to the first. A datagram too short to tell ends the program early, with 0.
std::array<sock_filter, 8> SpreadProgram(uint32_t count)
{
    constexpr uint32_t signature = 0x092B1338; // bytes 0..3, read big-endian
    return {{
        {BPF_LD | BPF_W | BPF_ABS, 0, 0, 0},
        {BPF_JMP | BPF_JEQ | BPF_K, 0, 5, signature},
        {BPF_LD | BPF_B | BPF_ABS, 0, 0, 4},
        {BPF_JMP | BPF_JEQ | BPF_K, 0, 3, 1},
        {BPF_LD | BPF_W | BPF_ABS, 0, 0, static_cast<uint32_t>(SKF_AD_OFF + SKF_AD_RANDOM)},
        {BPF_ALU | BPF_MOD | BPF_K, 0, 0, count},
        {BPF_RET | BPF_A, 0, 0, 0},
        {BPF_RET | BPF_K, 0, 0, 0},
    }};
}

// The inodes of the UDP sockets (IPv4 and IPv6, which may take IPv4 datagrams too) bound to local
// port `port` in this network namespace, as the system's socket diagnostics list them; nothing
// when the system does not tell.
std::optional<std::vector<uint64_t>> SocketsOnPort(uint16_t port)
{
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return std::nullopt;
    std::vector<uint64_t> inodes;
    bool complete = true;
    for (const uint8_t family : {uint8_t{AF_INET}, uint8_t{AF_INET6}}) {
        struct {
            nlmsghdr header;
            inet_diag_req_v2 request;
        } ask{};
        ask.header.nlmsg_len = sizeof ask;
        ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
        ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
        ask.request.sdiag_family = family;
        ask.request.sdiag_protocol = IPPROTO_UDP;
        ask.request.idiag_states = ~0U;
        ask.request.id.idiag_sport = htons(port); // the system lists only sockets on this port
        if (::send(fd, &ask, sizeof ask, 0) != static_cast<ssize_t>(sizeof ask)) {
            complete = false;
            break;
        }
        alignas(nlmsghdr) std::array<char, 16384> buffer;
        bool done = false;
        while (!done) {
            const ssize_t length = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (length <= 0) {
                complete = false;
                break;
            }
            auto remaining = static_cast<unsigned>(length);
            for (const auto* message = reinterpret_cast<const nlmsghdr*>(buffer.data());
                 NLMSG_OK(message, remaining); message = NLMSG_NEXT(message, remaining)) {
                if (message->nlmsg_type == NLMSG_DONE) {
                    done = true;
                    break;
                }
                if (message->nlmsg_type == NLMSG_ERROR
                    || message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                    complete = false; // no diagnostics for UDP here: not known
                    done = true;
                    break;
                }
                inet_diag_msg socket{};
                std::memcpy(&socket, NLMSG_DATA(message), sizeof socket);
                if (ntohs(socket.id.idiag_sport) == port)
                    inodes.push_back(socket.idiag_inode);
            }
        }
        if (!complete)
            break;
    }
    ::close(fd);
    if (!complete)
        return std::nullopt;
    return inodes;
}

// Whether the descriptors `fds` are the only sockets on their port: true, false when another
// socket is there (another program's group that the first descriptor joined, say), nothing when
// the system does not tell.
std::optional<bool> OwnedAlone(const std::vector<int>& fds, uint16_t port)
{
    const std::optional<std::vector<uint64_t>> found = SocketsOnPort(port);
    if (!found)
        return std::nullopt;
    std::vector<uint64_t> ours;
    for (const int fd : fds) {
        struct stat status{};
        if (::fstat(fd, &status) != 0)
            return std::nullopt;
        ours.push_back(status.st_ino);
    }
    for (const uint64_t inode : *found) {
        if (std::find(ours.begin(), ours.end(), inode) == ours.end())
            return false;
    }
    return true;
}

void CloseAll(std::vector<int>& fds)
{
    for (const int fd : fds)
        ::close(fd);
    fds.clear();
}

// Up to `count` descriptors in a group (SO_REUSEPORT) on `port` (0: one the system picks), or none.
std::vector<int> BindGroup(uint16_t port, size_t count)
{
    std::vector<int> fds;
    const int first = OpenDescriptor(port, true);
    if (first < 0)
        return fds;
    fds.push_back(first);
    const uint16_t bound = PortOf(first);
    while (bound != 0 && fds.size() < count) {
        const int fd = OpenDescriptor(bound, true);
        if (fd < 0)
            break;
        fds.push_back(fd);
    }
    return fds;
}

// The descriptors of a drained socket on `port` (0: one the system picks), which no other socket
// shares: as many of `count` as the system gives, the first always; none (errno says why) when
// the port cannot be had alone.
//
// A group is open to any program of the same user, and a bind to port 0 does not see such a group
// as taken: the system may hand a second program the port of the first, and its descriptors would
// join the first one's group and take its datagrams. So once the group is bound, the sockets on
// its port are listed; where one is not ours, the group is closed and another port tried (or, on
// a port asked for by number, refused). A program that joins later finds ours and leaves in the
// same way, and gets nothing meanwhile: the group's program hands datagrams only to its first
// `count` members. Where the system cannot list the sockets, the socket is one descriptor bound
// without SO_REUSEPORT, which no other socket can share. `spreadAll`: every datagram is spread
// over the descriptors at random (traps, answers: all alike), else only discovery answers.
std::vector<int> OpenGroup(uint16_t port, size_t count, bool spreadAll)
{
    constexpr int Attempts = 8;
    for (int attempt = 0; count > 1 && attempt < Attempts; ++attempt) {
        std::vector<int> fds = BindGroup(port, count);
        if (fds.empty())
            return fds;
        const std::optional<bool> alone = OwnedAlone(fds, PortOf(fds.front()));
        if (alone == true) {
            if (fds.size() > 1) {
                // The receive times put the descriptors' datagrams back in the order they came.
                const int on = 1;
                for (const int fd : fds)
                    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
                if (spreadAll)
                    SpreadAllDatagrams(fds.front(), fds.size());
                else
                    SpreadDiscoveryAnswers(fds.front(), fds.size());
            }
            return fds;
        }
        CloseAll(fds);
        if (!alone || port != 0)
            break;
    }
    std::vector<int> fds;
    const int fd = OpenDescriptor(port, false);
    if (fd >= 0)
        fds.push_back(fd);
    return fds;
}

std::unique_ptr<SystemLinkSocket> OpenEitherPath(size_t capacity, bool ownThread, bool ownerFirst)
{
    if (ownThread) {
        std::vector<int> fds = OpenGroup(0, LinkSocket::DrainedDescriptors, false);
        if (fds.empty())
            return nullptr;
        try {
            return std::make_unique<DrainedLinkSocket>(std::move(fds), capacity, ownerFirst);
        } catch (const std::system_error&) {
            // No thread to be had (the descriptors went with the attempt): the owner's thread
            // reads, as it can, from one descriptor.
        }
    }
    const int fd = OpenDescriptor(0, false);
    if (fd < 0)
        return nullptr;
    return std::make_unique<OwnerThreadLinkSocket>(fd, capacity);
}

} // namespace

bool SpreadAllDatagrams(int fd, size_t descriptors)
{
    std::array<sock_filter, 3> code{{
        {BPF_LD | BPF_W | BPF_ABS, 0, 0, static_cast<uint32_t>(SKF_AD_OFF + SKF_AD_RANDOM)},
        {BPF_ALU | BPF_MOD | BPF_K, 0, 0, static_cast<uint32_t>(descriptors)},
        {BPF_RET | BPF_A, 0, 0, 0},
    }};
    const sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
    return ::setsockopt(fd, SOL_SOCKET, SO_ATTACH_REUSEPORT_CBPF, &program, sizeof program) == 0;
}

std::unique_ptr<LinkSocket> OpenExclusiveSystemLinkSocket(uint16_t port, size_t capacity, bool ownThread,
                                                          int& error, bool ownerFirst)
{
    std::unique_ptr<SystemLinkSocket> socket;
    if (ownThread) {
        // A group of descriptors owned alone, over which every datagram is spread: room for a
        // storm in all their queues, taken in the order it came.
        std::vector<int> fds = OpenGroup(port, LinkSocket::DrainedDescriptors, true);
        if (fds.empty()) {
            error = errno;
            return nullptr;
        }
        try {
            socket = std::make_unique<DrainedLinkSocket>(std::move(fds), capacity, ownerFirst);
        } catch (const std::system_error&) {
            // No thread to be had (the descriptors went with the attempt).
            return OpenExclusiveSystemLinkSocket(port, capacity, false, error, false);
        }
    } else {
        // Without SO_REUSEPORT the bind fails on a port any other socket holds, and no socket can
        // join this one later.
        const int fd = OpenDescriptor(port, false);
        if (fd < 0) {
            error = errno;
            return nullptr;
        }
        socket = std::make_unique<OwnerThreadLinkSocket>(fd, capacity);
    }
    socket->SetReceiveBuffer(LinkSocket::DefaultReceiveBuffer);
    return socket;
}

bool SpreadDiscoveryAnswers(int fd, size_t descriptors)
{
    std::array<sock_filter, 8> code = SpreadProgram(static_cast<uint32_t>(descriptors));
    const sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
    return ::setsockopt(fd, SOL_SOCKET, SO_ATTACH_REUSEPORT_CBPF, &program, sizeof program) == 0;
}

std::unique_ptr<LinkSocket> OpenSystemLinkSocket(size_t capacity, bool ownThread, bool ownerFirst)
{
    std::unique_ptr<SystemLinkSocket> socket = OpenEitherPath(capacity, ownThread, ownerFirst);
    // Every device answers a discovery at about the same moment.
    if (socket)
        socket->SetReceiveBuffer(LinkSocket::DefaultReceiveBuffer);
    return socket;
}

bool SystemLinkSocketAvailable()
{
    return true;
}

} // namespace morv

#else

#include <cerrno>

namespace morv {

std::unique_ptr<LinkSocket> OpenSystemLinkSocket(size_t, bool, bool)
{
    return nullptr;
}

std::unique_ptr<LinkSocket> OpenExclusiveSystemLinkSocket(uint16_t, size_t, bool, int& error, bool)
{
    error = ENOSYS;
    return nullptr;
}

bool SpreadDiscoveryAnswers(int, size_t)
{
    return false;
}

bool SpreadAllDatagrams(int, size_t)
{
    return false;
}

bool SystemLinkSocketAvailable()
{
    return false;
}

} // namespace morv

#endif
