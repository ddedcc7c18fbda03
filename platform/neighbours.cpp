// SPDX-License-Identifier: Apache-2.0
#include "platform/neighbours.h"

#include "platform/neighbourdump.h"

#include <QElapsedTimer>
#include <QNetworkInterface>
#include <QSocketNotifier>
#include <QTimer>

#ifdef __linux__
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

namespace morv {

namespace {

NeighbourAnswer Unknown(std::string reason)
{
    NeighbourAnswer answer;
    answer.state = NeighbourAnswer::State::Unknown;
    answer.reason = std::move(reason);
    return answer;
}

#ifdef __linux__

constexpr int PollMs = 25; // between two reads of the neighbour table
// The kernel answers a read of its table at once; this long without the end of the answer is a
// failure, not a reason to wait on.
constexpr int ReplyLimitMs = 2000;
constexpr uint16_t DiscardPort = 9; // RFC 863: whatever a host does with the datagram, it is harmless

// "what: the system's text for errno `error`".
NeighbourAnswer SystemFailure(const std::string& what, int error)
{
    return Unknown(what + ": " + qt_error_string(error).toStdString());
}

std::string Text(uint32_t address)
{
    return QHostAddress(address).toString().toStdString();
}

// A descriptor with one owner, closed when the owner ends.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// Whether `address` is this host's own: held by any interface, or inside a loopback interface's
// subnet (every address of 127.0.0.0/8 answers on lo). Nothing when the addresses cannot be read;
// `error` then has the errno.
std::optional<bool> HostHolds(uint32_t address, int& error)
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        error = errno;
        return std::nullopt;
    }
    const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owner(list, ::freeifaddrs);
    for (const ifaddrs* it = list; it; it = it->ifa_next) {
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET)
            continue;
        sockaddr_in held{};
        std::memcpy(&held, it->ifa_addr, sizeof held);
        const uint32_t own = ntohl(held.sin_addr.s_addr);
        uint32_t mask = 0xFFFFFFFF;
        if (it->ifa_netmask && it->ifa_netmask->sa_family == AF_INET) {
            sockaddr_in netmask{};
            std::memcpy(&netmask, it->ifa_netmask, sizeof netmask);
            mask = ntohl(netmask.sin_addr.s_addr);
        }
        if (own == address || ((it->ifa_flags & IFF_LOOPBACK) && (own & mask) == (address & mask)))
            return true;
    }
    return false;
}

#endif // __linux__

} // namespace

struct NeighbourProbe::State {
    explicit State(NeighbourProbe& owner) : owner(owner)
    {
        deliver.setSingleShot(true);
        poll.setSingleShot(true);
        QObject::connect(&deliver, &QTimer::timeout, &owner, [this] { Finish(std::move(pending)); });
        QObject::connect(&poll, &QTimer::timeout, &owner, [this] { OnPoll(); });
    }

    // Ends the probe without an answer.
    void Stop()
    {
        deliver.stop();
        poll.stop();
        onAnswer = nullptr;
#ifdef __linux__
        notifier.reset(); // before its descriptor closes
        netlink.reset();
        reading = false;
#endif
    }

    // Ends the probe with `answer`. The handler may start another probe or delete the probe
    // object: nothing here is touched after it is called.
    void Finish(NeighbourAnswer answer)
    {
        auto handler = std::move(onAnswer);
        Stop();
        if (handler)
            handler(answer);
    }

    // An answer known inside Start: given from the event loop, never from inside Start.
    void AnswerSoon(NeighbourAnswer answer)
    {
        pending = std::move(answer);
        deliver.start(0);
    }

    void Begin(const QHostAddress& target, int index, int wait);
    void OnPoll();
#ifdef __linux__
    bool SendTowards();
    // Asks the kernel for the interface's entries; the failure when it could not be asked.
    std::optional<NeighbourAnswer> ReadTable();
    void OnReadable();
    void Decide();
#endif

    NeighbourProbe& owner;
    QTimer deliver; // an answer known at Start
    QTimer poll;    // the next read of the table; while a read runs, the limit of its answer
    std::function<void(const NeighbourAnswer&)> onAnswer;
    NeighbourAnswer pending;

    uint32_t address = 0;
    int interfaceIndex = 0;
    int waitMs = 0;
    QElapsedTimer clock;
#ifdef __linux__
    std::string interfaceName;
    Descriptor netlink;
    std::unique_ptr<QSocketNotifier> notifier;
    uint32_t sequence = 0;
    bool reading = false;     // a read of the table is on its way
    NeighbourDumpPart seen;   // what the answer to that read has said of the address so far
    std::array<uint8_t, 32768> buffer{}; // the largest datagram the kernel makes for a dump
#endif
};

void NeighbourProbe::State::Begin(const QHostAddress& target, int index, int wait)
{
    if (target.protocol() != QAbstractSocket::IPv4Protocol) {
        AnswerSoon(Unknown(target.toString().toStdString() + " is not an IPv4 address"));
        return;
    }
    address = target.toIPv4Address();
    interfaceIndex = index;
    waitMs = std::max(wait, 0);
#ifdef __linux__
    int error = 0;
    const std::optional<bool> own = HostHolds(address, error);
    if (!own) {
        AnswerSoon(SystemFailure("cannot read this host's addresses", error));
        return;
    }
    if (*own) {
        NeighbourAnswer answer;
        answer.state = NeighbourAnswer::State::Taken;
        answer.ownAddress = true;
        AnswerSoon(std::move(answer));
        return;
    }

    const QNetworkInterface interface = QNetworkInterface::interfaceFromIndex(index);
    if (!interface.isValid()) {
        AnswerSoon(Unknown("no network interface has index " + std::to_string(index)));
        return;
    }
    interfaceName = interface.name().toStdString();
    const std::string& name = interfaceName;
    if (interface.flags().testFlag(QNetworkInterface::IsPointToPoint)) {
        // Such a link keeps no neighbour entry per address: nothing would ever tell.
        AnswerSoon(Unknown(name + " is a point-to-point link: it keeps no neighbour table to ask"));
        return;
    }
    // Only an address on the link is resolved there; any other would be sent to a router, and
    // its silence would read as free.
    const QList<QNetworkAddressEntry> entries = interface.addressEntries();
    const bool onLink = std::any_of(entries.begin(), entries.end(), [this](const QNetworkAddressEntry& entry) {
        if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol)
            return false;
        const uint32_t mask = entry.netmask().toIPv4Address();
        return (entry.ip().toIPv4Address() & mask) == (address & mask);
    });
    if (!onLink) {
        AnswerSoon(Unknown(Text(address) + " lies in no IPv4 subnet of " + name));
        return;
    }

    netlink = Descriptor(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
    if (!netlink.valid()) {
        AnswerSoon(SystemFailure("cannot open a netlink socket", errno));
        return;
    }
    if (!SendTowards())
        return;
    notifier = std::make_unique<QSocketNotifier>(netlink.get(), QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, &owner, [this] { OnReadable(); });
    clock.start();
    if (std::optional<NeighbourAnswer> failure = ReadTable())
        AnswerSoon(std::move(*failure));
#else
    AnswerSoon(Unknown("the neighbour table cannot be read on this system"));
#endif
}

void NeighbourProbe::State::OnPoll()
{
#ifdef __linux__
    if (reading)
        Finish(Unknown("the kernel did not answer a read of its neighbour table"));
    else if (std::optional<NeighbourAnswer> failure = ReadTable())
        Finish(std::move(*failure));
#endif
}

#ifdef __linux__

// One empty datagram to the discard port, out of the probed interface (IP_UNICAST_IF needs no
// privilege): to send it, the kernel must resolve the address on the link, and its neighbour
// table then says whether a host answered. False when it could not be sent; the answer is given.
bool NeighbourProbe::State::SendTowards()
{
    const Descriptor datagram(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!datagram.valid()) {
        AnswerSoon(SystemFailure("cannot open a datagram socket", errno));
        return false;
    }
    const uint32_t index = htonl(static_cast<uint32_t>(interfaceIndex)); // network order for IPv4
    if (::setsockopt(datagram.get(), IPPROTO_IP, IP_UNICAST_IF, &index, sizeof index) != 0) {
        AnswerSoon(SystemFailure("cannot send out of " + interfaceName, errno));
        return false;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(address);
    to.sin_port = htons(DiscardPort);
    // The datagram waits in the kernel for the address to resolve; closing the socket does not
    // take it back.
    if (::sendto(datagram.get(), nullptr, 0, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        AnswerSoon(SystemFailure("cannot send towards " + Text(address) + " on " + interfaceName, errno));
        return false;
    }
    return true;
}

std::optional<NeighbourAnswer> NeighbourProbe::State::ReadTable()
{
    ++sequence;
    seen = NeighbourDumpPart{};
    const std::vector<uint8_t> request = NeighbourDumpRequest(sequence, interfaceIndex);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(netlink.get(), request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&kernel),
                 sizeof kernel)
        != static_cast<ssize_t>(request.size()))
        return SystemFailure("cannot read the neighbour table", errno);
    reading = true;
    poll.start(ReplyLimitMs);
    return std::nullopt;
}

void NeighbourProbe::State::OnReadable()
{
    for (;;) {
        sockaddr_nl from{};
        socklen_t fromSize = sizeof from;
        const ssize_t size = ::recvfrom(netlink.get(), buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC,
                                        reinterpret_cast<sockaddr*>(&from), &fromSize);
        if (size < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            Finish(SystemFailure("cannot read the neighbour table", errno));
            return;
        }
        if (from.nl_pid != 0 || !reading)
            continue; // not from the kernel, or nothing asked for
        if (static_cast<size_t>(size) > buffer.size()) {
            Finish(Unknown("the kernel's neighbour table came in a datagram too large to read"));
            return;
        }
        NeighbourDumpPart part =
            ReadNeighbourDump(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(size)), sequence, address,
                              interfaceIndex);
        if (part.malformed) {
            Finish(Unknown("the kernel's answer from its neighbour table does not parse"));
            return;
        }
        if (part.error != 0) {
            Finish(SystemFailure("cannot read the neighbour table", part.error));
            return;
        }
        if (part.found)
            seen = part;
        if (part.done) {
            reading = false;
            poll.stop();
            Decide(); // may end the probe: the loop ends with it
            return;
        }
    }
}

void NeighbourProbe::State::Decide()
{
    NeighbourAnswer answer;
    switch (seen.found ? MeaningOfNeighbourState(seen.state) : NeighbourStateMeaning::Resolving) {
    case NeighbourStateMeaning::Held:
        answer.state = NeighbourAnswer::State::Taken;
        answer.hardwareAddress = seen.hardwareAddress;
        Finish(std::move(answer));
        return;
    case NeighbourStateMeaning::GivenUp:
        answer.state = NeighbourAnswer::State::Free;
        Finish(std::move(answer));
        return;
    case NeighbourStateMeaning::Unresolved:
        Finish(Unknown(interfaceName + " resolves no addresses (its neighbours are NOARP): whether " + Text(address)
                       + " is taken cannot be told"));
        return;
    case NeighbourStateMeaning::Resolving:
        break;
    }
    const qint64 remaining = waitMs - clock.elapsed();
    if (remaining <= 0) {
        answer.state = NeighbourAnswer::State::Free; // nobody answered within the wait
        Finish(std::move(answer));
        return;
    }
    // The last read falls at the end of the wait.
    poll.start(static_cast<int>(std::min<qint64>(remaining, PollMs)));
}

#endif // __linux__

NeighbourProbe::NeighbourProbe(QObject* parent)
    : QObject(parent)
    , state_(std::make_unique<State>(*this))
{
}

NeighbourProbe::~NeighbourProbe()
{
    state_->Stop();
}

void NeighbourProbe::Start(const QHostAddress& address, int interfaceIndex, int waitMs,
                           std::function<void(const NeighbourAnswer&)> onAnswer)
{
    state_->Stop();
    state_->onAnswer = std::move(onAnswer);
    state_->Begin(address, interfaceIndex, waitMs);
}

void NeighbourProbe::Cancel()
{
    state_->Stop();
}

} // namespace morv
