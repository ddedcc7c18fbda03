// The Linux path of LinkSocket: one recvmmsg call takes a whole batch, IP_PKTINFO names the
// interface of each datagram on arrival and chooses it for each datagram sent, and SO_RXQ_OVFL
// brings the socket's drop count with the datagrams.
//
// Drained by a thread of the socket's own that does nothing else, the system's queue is emptied
// whatever the owner's thread does (as fast as that thread gets a processor); the owner takes the
// datagrams from a queue bounded in bytes. Read on the
// owner's thread (OwnerThread, and where no thread can be started), the system's queue holds what
// arrives while that thread is busy, up to its size.
#include "platform/linksocket.h"

#ifdef __linux__

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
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

    // Reads up to BatchSize waiting datagrams without blocking: the number read, 0 when none was
    // waiting or the read failed.
    size_t Read(int fd)
    {
        for (size_t i = 0; i < LinkSocket::BatchSize; ++i) {
            msghdr& header = messages_[i].msg_hdr;
            header.msg_name = &sources_[i];
            header.msg_namelen = sizeof sources_[i];
            header.msg_control = controls_[i].data();
            header.msg_controllen = controls_[i].size();
            header.msg_flags = 0;
        }
        const int taken = ::recvmmsg(fd, messages_.data(), LinkSocket::BatchSize, MSG_DONTWAIT, nullptr);
        return taken > 0 ? static_cast<size_t>(taken) : 0;
    }

    struct Arrival {
        ReceivedDatagram datagram;
        std::optional<uint32_t> drops; // the socket's drop count when the datagram was queued
    };
    // The i-th datagram of the last Read; its bytes stay until the next Read.
    Arrival Get(size_t i) const
    {
        const msghdr& header = messages_[i].msg_hdr;
        Arrival arrival;
        arrival.datagram.bytes = {storage_.data() + i * slot_, messages_[i].msg_len};
        arrival.datagram.sourcePort =
            header.msg_namelen >= sizeof(sockaddr_in) ? ntohs(sources_[i].sin_port) : 0;
        for (const cmsghdr* c = CMSG_FIRSTHDR(&header); c;
             c = CMSG_NXTHDR(const_cast<msghdr*>(&header), const_cast<cmsghdr*>(c))) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info{};
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                arrival.datagram.interfaceIndex = info.ipi_ifindex;
            } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
                uint32_t drops = 0;
                std::memcpy(&drops, CMSG_DATA(c), sizeof drops);
                arrival.drops = drops;
            }
        }
        return arrival;
    }

private:
    // Room for both kinds of control message a datagram may bring.
    using Control = std::array<char, CMSG_SPACE(sizeof(in_pktinfo)) + CMSG_SPACE(sizeof(uint32_t))>;

    size_t slot_;
    std::vector<uint8_t> storage_;
    std::array<iovec, LinkSocket::BatchSize> vectors_{};
    std::array<mmsghdr, LinkSocket::BatchSize> messages_{};
    std::array<sockaddr_in, LinkSocket::BatchSize> sources_{};
    alignas(cmsghdr) std::array<Control, LinkSocket::BatchSize> controls_{};
};

// What both system paths share: the descriptor, sending, the receive buffer and the drop count.
class SystemLinkSocket : public LinkSocket {
public:
    explicit SystemLinkSocket(int fd)
        : fd_(fd)
    {
    }
    ~SystemLinkSocket() override { ::close(fd_); }

    uint16_t LocalPort() const override
    {
        sockaddr_in local{};
        socklen_t size = sizeof local;
        if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size) != 0)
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
        if (::sendmsg(fd_, &message, MSG_NOSIGNAL) >= 0)
            return true;
        lastSendError_ = errno;
        return false;
    }

    size_t SetReceiveBuffer(size_t bytes) override
    {
        // The forced size passes the system's limit where the program may (CAP_NET_ADMIN);
        // elsewhere the plain request is cut to the limit without an error.
        const int size = static_cast<int>(std::min<size_t>(bytes, INT_MAX / 2));
        if (::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        return ReceiveBuffer();
    }

    size_t ReceiveBuffer() const override
    {
        int size = 0;
        socklen_t length = sizeof size;
        if (::getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, &length) != 0 || size < 0)
            return 0;
        return static_cast<size_t>(size);
    }

protected:
    void ObserveDrops(uint32_t reading)
    {
        uint64_t highest = drops_.load(std::memory_order_relaxed);
        while (!drops_.compare_exchange_weak(highest, ExtendWrappingCount(highest, reading),
                                             std::memory_order_relaxed)) {
        }
    }
    // The counts of the system's queue: its drops, and the bytes it holds as of the last time
    // the system was asked.
    void SystemCounts(IntakeCounts& counts) const
    {
        counts.systemDropped = drops_.load(std::memory_order_relaxed);
        counts.systemQueuedBytes = systemQueued_.load(std::memory_order_relaxed);
    }
    // Asks the system for its counts now (SK_MEMINFO_DROPS, SK_MEMINFO_RMEM_ALLOC); when it cannot
    // tell, the drops stay as the datagrams brought them.
    void AskSystem()
    {
        std::array<uint32_t, SK_MEMINFO_VARS> memory{};
        socklen_t length = sizeof memory;
        if (::getsockopt(fd_, SOL_SOCKET, SO_MEMINFO, memory.data(), &length) != 0
            || length < (SK_MEMINFO_DROPS + 1) * sizeof(uint32_t))
            return;
        ObserveDrops(memory[SK_MEMINFO_DROPS]);
        systemQueued_.store(memory[SK_MEMINFO_RMEM_ALLOC], std::memory_order_relaxed);
    }

    const int fd_;

private:
    std::atomic<uint64_t> drops_{0};
    std::atomic<size_t> systemQueued_{0};
};

// Read on the owner's thread: each Receive is one recvmmsg.
class OwnerThreadLinkSocket final : public SystemLinkSocket {
public:
    OwnerThreadLinkSocket(int fd, size_t capacity)
        : SystemLinkSocket(fd)
        , reader_(capacity)
        , notifier_(fd, QSocketNotifier::Read)
    {
        connect(&notifier_, &QSocketNotifier::activated, this, &LinkSocket::readyRead);
    }
    ~OwnerThreadLinkSocket() override { notifier_.setEnabled(false); }

    size_t Receive(std::span<ReceivedDatagram, BatchSize> out) override
    {
        const size_t taken = reader_.Read(fd_);
        for (size_t i = 0; i < taken; ++i) {
            const BatchReader::Arrival arrival = reader_.Get(i);
            out[i] = arrival.datagram;
            if (arrival.drops)
                ObserveDrops(*arrival.drops);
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
        AskSystem();
        return Counts();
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

// Drained by a thread of its own into a queue bounded in bytes; the owner takes from the queue.
class DrainedLinkSocket final : public SystemLinkSocket {
public:
    // Throws std::system_error when no thread or wake-up descriptor can be had.
    DrainedLinkSocket(int fd, size_t capacity)
        : SystemLinkSocket(fd)
        , reader_(capacity)
        , handedNotifier_(handed_.Descriptor(), QSocketNotifier::Read)
    {
        connect(&handedNotifier_, &QSocketNotifier::activated, this, &DrainedLinkSocket::Woken);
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
        ReleaseTaken();
    }

    size_t Receive(std::span<ReceivedDatagram, BatchSize> out) override
    {
        ReleaseTaken(); // the datagrams of the last Receive may go now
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
                                            entry.sourcePort, entry.interfaceIndex};
        }
        queuedDatagrams_.fetch_sub(taken, std::memory_order_relaxed);
        return taken;
    }

    void SetQueueLimit(size_t bytes) override { queueLimit_.store(bytes, std::memory_order_relaxed); }
    IntakeCounts Counts() const override
    {
        IntakeCounts counts;
        SystemCounts(counts);
        counts.queueRefused = queueRefused_.load(std::memory_order_relaxed);
        counts.queuedDatagrams = queuedDatagrams_.load(std::memory_order_relaxed);
        counts.queuedBytes = queuedBytes_.load(std::memory_order_relaxed);
        return counts;
    }
    IntakeCounts CountsNow() override
    {
        AskSystem();
        return Counts();
    }

private:
    struct Entry {
        uint32_t offset;
        uint32_t size;
        uint16_t sourcePort;
        int interfaceIndex;
    };
    // The datagrams of one read, packed: each takes only its own bytes.
    struct Chunk {
        std::vector<uint8_t> bytes;
        std::vector<Entry> entries;
        size_t charge = 0; // against the queue's bound
    };

    // The thread: reads batch after batch while datagrams wait, then sleeps until more come or
    // the socket goes.
    void Drain()
    {
        std::array<pollfd, 2> wait{pollfd{fd_, POLLIN, 0}, pollfd{stop_.Descriptor(), POLLIN, 0}};
        while (!stopping_.load(std::memory_order_relaxed)) {
            if (const size_t read = reader_.Read(fd_); read > 0) {
                Queue(read);
                continue;
            }
            // Nothing waits (or the read failed, which the next wake-up retries). A wait that
            // fails for want of memory is tried again a moment later: the thread never gives up
            // while the socket lives.
            if (::poll(wait.data(), wait.size(), -1) < 0 && errno != EINTR)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Packs the batch just read into a chunk and hands it to the owner's thread: a wake-up only
    // when none is on its way, so a burst wakes the owner once, however many batches it brings.
    // The hand-over goes through this object's mutex and an eventfd alone: nothing of Qt is
    // touched on this thread.
    void Queue(size_t read)
    {
        std::array<BatchReader::Arrival, BatchSize> arrivals;
        size_t bytes = 0;
        for (size_t i = 0; i < read; ++i) {
            arrivals[i] = reader_.Get(i);
            bytes += arrivals[i].datagram.bytes.size();
            if (arrivals[i].drops)
                ObserveDrops(*arrivals[i].drops);
        }
        auto chunk = std::make_unique<Chunk>();
        chunk->bytes.reserve(bytes);
        chunk->entries.reserve(read);
        const size_t limit = queueLimit_.load(std::memory_order_relaxed);
        const size_t queued = queuedBytes_.load(std::memory_order_relaxed);
        for (size_t i = 0; i < read; ++i) {
            const ReceivedDatagram& datagram = arrivals[i].datagram;
            const size_t charge = QueueCharge(datagram.bytes.size());
            if (queued + chunk->charge + charge > limit) {
                queueRefused_.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            chunk->entries.push_back(Entry{static_cast<uint32_t>(chunk->bytes.size()),
                                           static_cast<uint32_t>(datagram.bytes.size()), datagram.sourcePort,
                                           datagram.interfaceIndex});
            chunk->bytes.insert(chunk->bytes.end(), datagram.bytes.begin(), datagram.bytes.end());
            chunk->charge += charge;
        }
        if (chunk->entries.empty())
            return;
        queuedBytes_.fetch_add(chunk->charge, std::memory_order_relaxed);
        queuedDatagrams_.fetch_add(chunk->entries.size(), std::memory_order_relaxed);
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
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            wakePending_ = false;
        }
        emit readyRead();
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
    const WakeEvent stop_;   // wakes the thread to end
    const WakeEvent handed_; // wakes the owner's thread: chunks were handed over
    QSocketNotifier handedNotifier_;
    std::atomic<bool> stopping_{false};
    std::atomic<size_t> queueLimit_{DefaultQueueLimit};
    std::atomic<size_t> queuedBytes_{0};
    std::atomic<size_t> queuedDatagrams_{0};
    std::atomic<uint64_t> queueRefused_{0};

    std::mutex mutex_; // guards ready_ and wakePending_
    std::deque<std::unique_ptr<Chunk>> ready_;
    bool wakePending_ = false;

    // The owner's thread alone: the chunk being handed out, and those handed out whole.
    std::unique_ptr<Chunk> current_;
    size_t next_ = 0;
    std::vector<std::unique_ptr<Chunk>> taken_;

    std::thread thread_; // last: it starts once everything above is set up
};

// A descriptor set up for the device protocol, or -1.
int OpenDescriptor()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    // Requests go to a broadcast address, which the kernel refuses without SO_BROADCAST; the
    // arrival interface of each answer comes with IP_PKTINFO.
    if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0
        || ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0
        || ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return -1;
    }
    // The drop count comes with the datagrams; a system without it still reads, uncounted.
    ::setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
    return fd;
}

std::unique_ptr<SystemLinkSocket> OpenEitherPath(size_t capacity, bool ownThread)
{
    if (ownThread) {
        const int fd = OpenDescriptor();
        if (fd < 0)
            return nullptr;
        try {
            return std::make_unique<DrainedLinkSocket>(fd, capacity);
        } catch (const std::system_error&) {
            // No thread to be had (the descriptor went with the attempt): the owner's thread
            // reads, as it can.
        }
    }
    const int fd = OpenDescriptor();
    if (fd < 0)
        return nullptr;
    return std::make_unique<OwnerThreadLinkSocket>(fd, capacity);
}

} // namespace

std::unique_ptr<LinkSocket> OpenSystemLinkSocket(size_t capacity, bool ownThread)
{
    std::unique_ptr<SystemLinkSocket> socket = OpenEitherPath(capacity, ownThread);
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

namespace morv {

std::unique_ptr<LinkSocket> OpenSystemLinkSocket(size_t, bool)
{
    return nullptr;
}

bool SystemLinkSocketAvailable()
{
    return false;
}

} // namespace morv

#endif
