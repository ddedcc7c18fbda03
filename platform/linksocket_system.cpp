// The Linux path of LinkSocket: one recvmmsg call takes a whole batch, and IP_PKTINFO names the
// interface of each datagram on arrival and chooses it for each datagram sent.
#include "platform/linksocket.h"

#ifdef __linux__

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

namespace morv {

namespace {

class SystemLinkSocket final : public LinkSocket {
public:
    SystemLinkSocket(int fd, size_t capacity)
        : fd_(fd)
        , slot_(capacity + 1) // one byte more, so that a larger datagram shows as too large
        , storage_(slot_ * BatchSize)
        , notifier_(fd, QSocketNotifier::Read)
    {
        for (size_t i = 0; i < BatchSize; ++i) {
            vectors_[i] = iovec{storage_.data() + i * slot_, slot_};
            messages_[i].msg_hdr.msg_iov = &vectors_[i];
            messages_[i].msg_hdr.msg_iovlen = 1;
        }
        connect(&notifier_, &QSocketNotifier::activated, this, &LinkSocket::readyRead);
    }
    ~SystemLinkSocket() override
    {
        notifier_.setEnabled(false);
        ::close(fd_);
    }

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

    size_t Receive(std::span<ReceivedDatagram, BatchSize> out) override
    {
        for (size_t i = 0; i < BatchSize; ++i) {
            msghdr& header = messages_[i].msg_hdr;
            header.msg_name = &sources_[i];
            header.msg_namelen = sizeof sources_[i];
            header.msg_control = controls_[i].data();
            header.msg_controllen = controls_[i].size();
            header.msg_flags = 0;
        }
        const int taken = ::recvmmsg(fd_, messages_.data(), BatchSize, MSG_DONTWAIT, nullptr);
        if (taken <= 0)
            return 0;
        for (size_t i = 0; i < static_cast<size_t>(taken); ++i) {
            const msghdr& header = messages_[i].msg_hdr;
            ReceivedDatagram& datagram = out[i];
            datagram.bytes = {storage_.data() + i * slot_, messages_[i].msg_len};
            datagram.sourcePort = header.msg_namelen >= sizeof(sockaddr_in) ? ntohs(sources_[i].sin_port) : 0;
            datagram.interfaceIndex = ArrivalInterface(header);
        }
        return static_cast<size_t>(taken);
    }

private:
    static int ArrivalInterface(const msghdr& header)
    {
        for (const cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(const_cast<msghdr*>(&header), const_cast<cmsghdr*>(c))) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info{};
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                return info.ipi_ifindex;
            }
        }
        return 0;
    }

    using Control = std::array<char, CMSG_SPACE(sizeof(in_pktinfo))>;

    int fd_;
    size_t slot_;
    std::vector<uint8_t> storage_;
    std::array<iovec, BatchSize> vectors_{};
    std::array<mmsghdr, BatchSize> messages_{};
    std::array<sockaddr_in, BatchSize> sources_{};
    alignas(cmsghdr) std::array<Control, BatchSize> controls_{};
    QSocketNotifier notifier_;
};

} // namespace

std::unique_ptr<LinkSocket> OpenSystemLinkSocket(size_t capacity)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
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
        return nullptr;
    }
    // Every device answers a discovery at about the same moment; a larger receive queue keeps a
    // burst of thousands of answers while the program is busy (a dialog, a slow handler). Best
    // effort: the system may cap the size, and the socket works with what it grants.
    const int receiveBuffer = 1 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    return std::make_unique<SystemLinkSocket>(fd, capacity);
}

bool SystemLinkSocketAvailable()
{
    return true;
}

} // namespace morv

#else

namespace morv {

std::unique_ptr<LinkSocket> OpenSystemLinkSocket(size_t)
{
    return nullptr;
}

bool SystemLinkSocketAvailable()
{
    return false;
}

} // namespace morv

#endif
