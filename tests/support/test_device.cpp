// SPDX-License-Identifier: Apache-2.0
#include "tests/support/test_device.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace morv::test {

Bytes Record(uint8_t id, const Bytes& value)
{
    Bytes out;
    AppendRecord(out, id, value);
    return out;
}

// Only the header's length field follows `length`; the datagram keeps its true size, so a test can
// make the two disagree. With 7 bytes of records and no override the field holds HeaderSize + 7.
Bytes MakeAnswer(uint8_t sequence, uint8_t byte10, const MacAddress& mac, const Bytes& records,
                 std::optional<uint16_t> length, uint8_t command)
{
    MessageHeader header;
    header.command = command;
    header.sequence = sequence;
    header.length = length.value_or(static_cast<uint16_t>(HeaderSize + records.size()));
    // The flags byte goes in the high half: 0x12 becomes 0x1200.
    header.flags = static_cast<uint16_t>(byte10 << 8); // byte 11 stays 0
    header.mac = mac;
    Bytes out(HeaderSize + records.size(), 0);
    WriteHeader(out, header);
    std::copy(records.begin(), records.end(), out.begin() + HeaderSize);
    return out;
}

Bytes DiscoveryRecords(const std::string& module, const MacAddress& mac, const Bytes& ip,
                       const Bytes& netmask)
{
    Bytes out;
    AppendDiscoveryRecords(out, module, mac, ip, netmask);
    return out;
}

namespace {

// Port 0 lets the system pick a free port. Binding to the any address lets broadcasts in as well
// as unicasts, and IP_PKTINFO makes the kernel attach to each datagram the destination that
// Receive() reads.
int OpenSocket(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        throw std::runtime_error("bind failed: " + std::string(std::strerror(errno)));
    }
    return fd;
}

} // namespace

TestDevice::TestDevice()
    : fd_(OpenSocket(DevicePort))
    , otherFd_(OpenSocket(0))
{
}

TestDevice::~TestDevice()
{
    ::close(fd_);
    ::close(otherFd_);
}

// Empty when the time runs out, and also when poll or recvmsg fails. The sender's address is kept
// in the request, which is where Answer() sends to.
std::optional<TestDevice::Request> TestDevice::Receive(int limitMs)
{
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, limitMs) != 1)
        return std::nullopt;
    Request request;
    // Larger than any UDP payload over IPv4 (65507 bytes), so no request is cut short; it is
    // shrunk to the received size below.
    request.bytes.resize(65536);
    iovec io{request.bytes.data(), request.bytes.size()};
    alignas(cmsghdr) char control[256];
    msghdr message{};
    message.msg_name = &request.from;
    message.msg_namelen = sizeof request.from;
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t size = ::recvmsg(fd_, &message, 0);
    if (size < 0)
        return std::nullopt;
    request.bytes.resize(static_cast<size_t>(size));
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info{};
            // Copied out because control data need not be aligned for a direct read through a cast
            // pointer.
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            // The address in the datagram's header, so a broadcast request shows the broadcast
            // address here, not the interface's own.
            request.to = info.ipi_addr;
        }
    }
    return request;
}

void TestDevice::Answer(const Request& request, const Bytes& datagram, bool otherPort)
{
    SendTo(request.from, datagram, otherPort);
}

// The socket chosen decides the source port the receiver sees. A failed send throws, so a test
// stops there instead of waiting for an answer that never left.
void TestDevice::SendTo(const sockaddr_in& to, const Bytes& datagram, bool otherPort)
{
    const ssize_t sent = ::sendto(otherPort ? otherFd_ : fd_, datagram.data(), datagram.size(), 0,
                                  reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (sent != static_cast<ssize_t>(datagram.size()))
        throw std::runtime_error("sendto failed: " + std::string(std::strerror(errno)));
}

// Throws on text that does not parse, so a typing error in a test cannot pass as an all-zero
// address.
MacAddress Mac(const char* text)
{
    MacAddress mac{};
    if (!TextToMac(text, mac))
        throw std::invalid_argument("bad MAC text in a test");
    return mac;
}

} // namespace morv::test
