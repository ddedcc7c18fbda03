// SPDX-License-Identifier: Apache-2.0
#include "platform/neighbours.h"

#include "platform/neighbourarp.h"
#include "platform/neighbourdump.h"

#include <QElapsedTimer>
#include <QNetworkInterface>
#include <QSocketNotifier>
#include <QTimer>

#ifdef __linux__
// <net/if.h> before any header of Linux's own, which would define its structures a second time.
#include <net/if.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <net/ethernet.h>
#include <net/if_arp.h>
#include <netpacket/packet.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <sys/ioctl.h>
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
constexpr int LinkRequests = 3;     // ARP requests spread over the wait (RFC 5227's PROBE_NUM): one lost
                                    // frame does not make a held address free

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

// The name of an entry's state, for the operator.
std::string StateName(uint16_t state)
{
    static const std::pair<uint16_t, const char*> names[] = {
        {NUD_REACHABLE, "REACHABLE"}, {NUD_STALE, "STALE"}, {NUD_DELAY, "DELAY"}, {NUD_PROBE, "PROBE"},
        {NUD_INCOMPLETE, "INCOMPLETE"}, {NUD_FAILED, "FAILED"}, {NUD_NOARP, "NOARP"}, {NUD_PERMANENT, "PERMANENT"},
    };
    for (const auto& [bit, name] : names) {
        if (state & bit)
            return name;
    }
    return "NONE";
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
        notifier.reset(); // each before its descriptor closes
        netlink.reset();
        frameNotifier.reset();
        frames.reset();
        echoNotifier.reset();
        echo.reset();
        reading = false;
        echoed = false;
        requestsSent = 0;
        before.reset();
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
    // How the probe asks: on the link with ARP of its own, or through the kernel's table.
    enum class Means { LinkFrames, Table };
    // Opens the packet socket for ARP on the interface; false (and why, in `framesRefused`) where
    // the process may not or the link is not Ethernet. The answer is given when a failure ends
    // the probe (the return is then false and `framesRefused` empty).
    bool OpenLinkFrames();
    void SendLinkRequest();
    void OnFrames();
    bool SendTowards();
    void OpenEcho();
    void OnEcho();
    // Asks the kernel for the interface's entries; the failure when it could not be asked.
    std::optional<NeighbourAnswer> ReadTable();
    void OnReadable();
    void Decide();
    // Whether the entry seen was confirmed after the probe began.
    bool ConfirmedSinceStart() const;
    qint64 Remaining() const { return waitMs - clock.elapsed(); }
#endif

    NeighbourProbe& owner;
    QTimer deliver; // an answer known at Start
    // The next read of the table, or the next ARP request or the end of the wait; while a read
    // runs, the limit of its answer.
    QTimer poll;
    std::function<void(const NeighbourAnswer&)> onAnswer;
    NeighbourAnswer pending;
    bool askOnLink = true;

    uint32_t address = 0;
    int interfaceIndex = 0;
    int waitMs = 0;
    QElapsedTimer clock; // from before anything was sent
#ifdef __linux__
    Means means = Means::Table;
    std::string interfaceName;
    Descriptor netlink;
    std::unique_ptr<QSocketNotifier> notifier;
    uint32_t sequence = 0;
    bool reading = false;     // a read of the table is on its way
    qint64 askedAt = 0;       // when it was asked for, on `clock`
    NeighbourDumpPart seen;   // what the answer to that read has said of the address so far
    // The first read, before anything was sent (unprivileged), and when it was asked for.
    std::optional<NeighbourDumpPart> before;
    qint64 beforeAt = 0;
    std::array<uint8_t, 32768> buffer{}; // the largest datagram the kernel makes for a dump

    Descriptor frames; // the packet socket, asking on the link
    std::unique_ptr<QSocketNotifier> frameNotifier;
    HardwareAddress ownHardware{};
    int requestsSent = 0;
    std::string framesRefused; // why the probe does not ask on the link

    Descriptor echo; // the ping socket, unprivileged
    std::unique_ptr<QSocketNotifier> echoNotifier;
    bool echoed = false;    // the address answered an echo request
    std::string echoRefused; // why no echo request went out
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
    // A subnet's broadcast address reaches every host on it: none answers for it as its own.
    const bool broadcast = std::any_of(entries.begin(), entries.end(), [this](const QNetworkAddressEntry& entry) {
        return entry.ip().protocol() == QAbstractSocket::IPv4Protocol && entry.prefixLength() <= 30
            && entry.broadcast().protocol() == QAbstractSocket::IPv4Protocol
            && entry.broadcast().toIPv4Address() == address;
    });
    if (broadcast) {
        AnswerSoon(Unknown(Text(address) + " is the broadcast address of a subnet of " + name
                           + ": no host answers for it alone"));
        return;
    }

    clock.start();
    netlink = Descriptor(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
    if (!netlink.valid()) {
        AnswerSoon(SystemFailure("cannot open a netlink socket", errno));
        return;
    }
    means = Means::Table;
    echoRefused.clear();
    framesRefused = askOnLink ? std::string() : "asking on the link is turned off";
    if (askOnLink) {
        if (OpenLinkFrames())
            means = Means::LinkFrames;
        else if (framesRefused.empty())
            return; // answered
    }
    // The table is read first, before anything is sent: asking on the link, for an entry set by
    // hand; otherwise also for the entry as it was before the probe asked.
    notifier = std::make_unique<QSocketNotifier>(netlink.get(), QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, &owner, [this] { OnReadable(); });
    if (std::optional<NeighbourAnswer> failure = ReadTable())
        AnswerSoon(std::move(*failure));
#else
    AnswerSoon(Unknown("the neighbour table cannot be read on this system"));
#endif
}

void NeighbourProbe::State::OnPoll()
{
#ifdef __linux__
    if (reading) {
        Finish(Unknown("the kernel did not answer a read of its neighbour table"));
        return;
    }
    if (means == Means::Table) {
        if (std::optional<NeighbourAnswer> failure = ReadTable())
            Finish(std::move(*failure));
        return;
    }
    if (Remaining() <= 0) {
        NeighbourAnswer answer;
        answer.state = NeighbourAnswer::State::Free; // no holder answered on the link within the wait
        Finish(std::move(answer));
        return;
    }
    SendLinkRequest(); // may end the probe
#endif
}

#ifdef __linux__

bool NeighbourProbe::State::OpenLinkFrames()
{
    frames = Descriptor(::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(ETH_P_ARP)));
    if (!frames.valid()) {
        const int error = errno;
        if (error != EPERM && error != EACCES && error != EAFNOSUPPORT) {
            AnswerSoon(SystemFailure("cannot open a packet socket", error));
            return false;
        }
        framesRefused = "this process may not ask on the link itself (it lacks CAP_NET_RAW)";
        return false;
    }
    ifreq request{};
    if (interfaceName.size() >= sizeof request.ifr_name) {
        framesRefused = "the interface's name is too long to ask for its hardware address";
        frames.reset();
        return false;
    }
    std::memcpy(request.ifr_name, interfaceName.c_str(), interfaceName.size() + 1);
    if (::ioctl(frames.get(), SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_NOARP)) {
        frames.reset();
        AnswerSoon(Unknown(interfaceName + " resolves no addresses (its neighbours are NOARP): whether "
                           + Text(address) + " is taken cannot be told"));
        framesRefused.clear();
        return false;
    }
    if (::ioctl(frames.get(), SIOCGIFHWADDR, &request) != 0) {
        AnswerSoon(SystemFailure("cannot read the hardware address of " + interfaceName, errno));
        return false;
    }
    if (request.ifr_hwaddr.sa_family != ARPHRD_ETHER) {
        framesRefused = interfaceName + " is not an Ethernet link";
        frames.reset();
        return false;
    }
    std::memcpy(ownHardware.data(), request.ifr_hwaddr.sa_data, ownHardware.size());
    sockaddr_ll link{};
    link.sll_family = AF_PACKET;
    link.sll_protocol = htons(ETH_P_ARP);
    link.sll_ifindex = interfaceIndex;
    if (::bind(frames.get(), reinterpret_cast<const sockaddr*>(&link), sizeof link) != 0) {
        AnswerSoon(SystemFailure("cannot listen for ARP on " + interfaceName, errno));
        return false;
    }
    frameNotifier = std::make_unique<QSocketNotifier>(frames.get(), QSocketNotifier::Read);
    QObject::connect(frameNotifier.get(), &QSocketNotifier::activated, &owner, [this] { OnFrames(); });
    return true;
}

// One ARP request to the link's broadcast address, then the next one, or the end of the wait.
void NeighbourProbe::State::SendLinkRequest()
{
    const auto packet = ArpProbeRequest(ownHardware, address);
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_protocol = htons(ETH_P_ARP);
    to.sll_ifindex = interfaceIndex;
    to.sll_halen = 6;
    std::fill_n(to.sll_addr, 6, 0xFF);
    if (::sendto(frames.get(), packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to)
        != static_cast<ssize_t>(packet.size())) {
        Finish(SystemFailure("cannot ask for " + Text(address) + " on " + interfaceName, errno));
        return;
    }
    ++requestsSent;
    const qint64 remaining = std::max<qint64>(Remaining(), 0);
    // The requests spread over the wait; after the last, the end of the wait.
    const qint64 next = requestsSent < LinkRequests ? std::min<qint64>(remaining, waitMs / LinkRequests) : remaining;
    poll.start(static_cast<int>(next));
}

void NeighbourProbe::State::OnFrames()
{
    std::array<uint8_t, 256> packet{};
    for (;;) {
        sockaddr_ll from{};
        socklen_t fromSize = sizeof from;
        const ssize_t size = ::recvfrom(frames.get(), packet.data(), packet.size(), MSG_DONTWAIT | MSG_TRUNC,
                                        reinterpret_cast<sockaddr*>(&from), &fromSize);
        if (size < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            Finish(SystemFailure("cannot listen for ARP on " + interfaceName, errno));
            return;
        }
        if (from.sll_pkttype == PACKET_OUTGOING)
            continue; // this host's own
        const size_t length = std::min(static_cast<size_t>(size), packet.size());
        if (std::optional<std::string> holder =
                ArpHolderOf(std::span<const uint8_t>(packet.data(), length), address, ownHardware)) {
            NeighbourAnswer answer;
            answer.state = NeighbourAnswer::State::Taken;
            answer.hardwareAddress = std::move(*holder);
            Finish(std::move(answer));
            return;
        }
    }
}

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

// An echo request through a ping socket: a host that answers it holds the address now, whatever
// the age of its entry. Where the system allows no ping socket to this process's group, or the
// request cannot go out, the probe goes on without it and says so if it cannot tell.
void NeighbourProbe::State::OpenEcho()
{
    echo = Descriptor(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP));
    if (!echo.valid()) {
        echoRefused = "no echo request may be sent (net.ipv4.ping_group_range)";
        return;
    }
    const uint32_t index = htonl(static_cast<uint32_t>(interfaceIndex));
    std::array<uint8_t, 8> request{ICMP_ECHO, 0, 0, 0, 0, 0, 0, 1}; // the kernel sets checksum and id
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(address);
    if (::setsockopt(echo.get(), IPPROTO_IP, IP_UNICAST_IF, &index, sizeof index) != 0
        || ::sendto(echo.get(), request.data(), request.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
                    sizeof to)
               != static_cast<ssize_t>(request.size())) {
        echoRefused = "no echo request could be sent: " + qt_error_string(errno).toStdString();
        echo.reset();
        return;
    }
    echoNotifier = std::make_unique<QSocketNotifier>(echo.get(), QSocketNotifier::Read);
    QObject::connect(echoNotifier.get(), &QSocketNotifier::activated, &owner, [this] { OnEcho(); });
}

void NeighbourProbe::State::OnEcho()
{
    std::array<uint8_t, 64> reply{};
    for (;;) {
        sockaddr_in from{};
        socklen_t fromSize = sizeof from;
        const ssize_t size = ::recvfrom(echo.get(), reply.data(), reply.size(), MSG_DONTWAIT | MSG_TRUNC,
                                        reinterpret_cast<sockaddr*>(&from), &fromSize);
        if (size < 0) {
            if (errno == EINTR)
                continue;
            break; // nothing more, or an error report (unreachable): no echo
        }
        // The kernel hands a ping socket only the replies to its own identifier.
        if (size >= 1 && reply[0] == ICMP_ECHOREPLY && ntohl(from.sin_addr.s_addr) == address)
            echoed = true;
    }
    if (echoed) {
        echoNotifier.reset();
        if (!reading) {
            // Read the table now for the holder's hardware address.
            poll.stop();
            if (std::optional<NeighbourAnswer> failure = ReadTable())
                Finish(std::move(*failure));
        }
    }
}

std::optional<NeighbourAnswer> NeighbourProbe::State::ReadTable()
{
    ++sequence;
    seen = NeighbourDumpPart{};
    askedAt = clock.elapsed();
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

bool NeighbourProbe::State::ConfirmedSinceStart() const
{
    // An entry that no host had answered for before the probe asked (none, INCOMPLETE, FAILED):
    // what made it answered came since.
    if (!before || !before->found || MeaningOfNeighbourState(before->state) != NeighbourStateMeaning::Answered)
        return true;
    // The same entry, then: confirmed since when its age has grown by less than the time between
    // the two reads. The kernel cuts ages down to whole ticks, and its clock and this one may
    // differ by a tick at each read: one tick each for the cuts, one for the clocks.
    static const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (seen.confirmedTicksAgo < 0 || before->confirmedTicksAgo < 0 || ticksPerSecond <= 0)
        return false;
    const int64_t grown = seen.confirmedTicksAgo - before->confirmedTicksAgo;
    return (grown + 2) * 1000 <= (askedAt - beforeAt) * ticksPerSecond;
}

void NeighbourProbe::State::Decide()
{
    NeighbourAnswer answer;
    const NeighbourStateMeaning meaning =
        seen.found ? MeaningOfNeighbourState(seen.state) : NeighbourStateMeaning::Resolving;
    switch (meaning) {
    case NeighbourStateMeaning::SetByHand:
        answer.state = NeighbourAnswer::State::Taken;
        answer.hardwareAddress = seen.hardwareAddress;
        Finish(std::move(answer));
        return;
    case NeighbourStateMeaning::Unresolved:
        Finish(Unknown(interfaceName + " resolves no addresses (its neighbours are NOARP): whether " + Text(address)
                       + " is taken cannot be told"));
        return;
    default:
        break;
    }
    if (means == Means::LinkFrames) {
        // Whatever else the table holds, only the holder's answer on the link counts.
        SendLinkRequest();
        return;
    }
    if (!before) {
        // The entry before the probe asked: whatever its state, it decides nothing by itself.
        before = seen;
        beforeAt = askedAt;
        if (!SendTowards())
            return;
        OpenEcho();
        poll.start(PollMs);
        return;
    }
    if (echoed || (meaning == NeighbourStateMeaning::Answered && ConfirmedSinceStart())) {
        answer.state = NeighbourAnswer::State::Taken;
        answer.hardwareAddress = meaning == NeighbourStateMeaning::Answered ? seen.hardwareAddress : std::string();
        Finish(std::move(answer));
        return;
    }
    if (meaning == NeighbourStateMeaning::GivenUp) {
        answer.state = NeighbourAnswer::State::Free;
        Finish(std::move(answer));
        return;
    }
    const qint64 remaining = Remaining();
    if (remaining <= 0) {
        if (meaning == NeighbourStateMeaning::Answered) {
            // An entry from before the probe that nothing confirmed: its age proves nothing either way.
            const std::string holder = seen.hardwareAddress.empty() ? std::string("a host") : seen.hardwareAddress;
            Finish(Unknown("the kernel's entry for " + Text(address) + " (" + holder + ", " + StateName(seen.state)
                           + ") is older than the probe, and nothing confirmed it within " + std::to_string(waitMs)
                           + " ms: " + framesRefused + "; "
                           + (echoRefused.empty() ? std::string("the address answered no echo request") : echoRefused)));
            return;
        }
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

void NeighbourProbe::SetAskOnLink(bool allowed)
{
    state_->askOnLink = allowed;
}

} // namespace morv
