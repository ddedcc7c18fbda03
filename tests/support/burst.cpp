// SPDX-License-Identifier: Apache-2.0
#include "tests/support/burst.h"

#include "protocol/attributes.h"
#include "protocol/message.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace morv::test {

// Plays the device side of a discovery on loopback: it builds one distinct answer per device
// index, waits for a request on a bound UDP socket and sends a prepared batch to the requester.
// AwaitRequest yields the port and sequence number that a caller needs for DiscoveryAnswers and
// Burst. Both BurstDevice methods use the one descriptor opened in the constructor, so Bound
// should be checked before either is called.
Datagram DiscoveryAnswer(uint8_t sequence, uint32_t index)
{
    const MacAddress mac{0x02, 0x00, 0x00, static_cast<uint8_t>(index >> 16), static_cast<uint8_t>(index >> 8),
                         static_cast<uint8_t>(index)};
    const uint8_t ip[4] = {10, static_cast<uint8_t>(index >> 16), static_cast<uint8_t>(index >> 8),
                           static_cast<uint8_t>(index)};
    const uint8_t netmask[4] = {255, 0, 0, 0};
    std::vector<uint8_t> records;
    AppendDiscoveryRecords(records, "MORV-SIM", mac, ip, netmask);
    Datagram answer(HeaderSize + records.size());
    // The buffer has room for the header and all records; the length ComposeAnswer returns then
    // becomes the datagram's size.
    answer.resize(ComposeAnswer(answer, CommandDiscover, sequence, 0, mac, records));
    return answer;
}

std::vector<Datagram> DiscoveryAnswers(uint8_t sequence, size_t count)
{
    std::vector<Datagram> answers;
    answers.reserve(count);
    for (size_t i = 0; i < count; ++i)
        answers.push_back(DiscoveryAnswer(sequence, static_cast<uint32_t>(i)));
    return answers;
}

int OpenLoopbackSocket(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    local.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

BurstDevice::BurstDevice()
    : fd_(OpenLoopbackSocket(DevicePort))
{
}

BurstDevice::~BurstDevice()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::optional<BurstDevice::Request> BurstDevice::AwaitRequest(int limitMs)
{
    pollfd p{fd_, POLLIN, 0};
    // A timeout gives 0 and an error -1, so both end as no request; a negative limit waits without
    // end.
    if (::poll(&p, 1, limitMs) != 1)
        return std::nullopt;
    // Larger than any UDP payload, so no request is cut short.
    std::vector<uint8_t> request(65536);
    sockaddr_in from{};
    socklen_t size = sizeof from;
    const ssize_t got = ::recvfrom(fd_, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&from), &size);
    // The cast keeps the comparison signed: a failed recvfrom (-1) would otherwise turn into a
    // huge size and pass.
    if (got < static_cast<ssize_t>(HeaderSize))
        return std::nullopt;
    return Request{ntohs(from.sin_port), request[5]};
}

size_t BurstDevice::Burst(uint16_t port, const std::vector<Datagram>& datagrams)
{
    constexpr size_t PerCall = 1024; // the most one sendmmsg takes (UIO_MAXIOV)
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    // Sized once and refilled each round, so the pointers to their elements stay valid during the
    // call.
    std::vector<iovec> vectors(PerCall);
    std::vector<mmsghdr> messages(PerCall);
    size_t sent = 0;
    while (sent < datagrams.size()) {
        // 2500 datagrams go as 1024, 1024 and 452 if the system takes each batch whole.
        const size_t count = std::min(PerCall, datagrams.size() - sent);
        for (size_t i = 0; i < count; ++i) {
            const Datagram& datagram = datagrams[sent + i];
            vectors[i] = iovec{const_cast<uint8_t*>(datagram.data()), datagram.size()};
            messages[i] = mmsghdr{};
            messages[i].msg_hdr.msg_name = &to;
            messages[i].msg_hdr.msg_namelen = sizeof to;
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        // The system may take only part of a batch; the next round starts at the first datagram
        // not taken.
        const int taken = ::sendmmsg(fd_, messages.data(), static_cast<unsigned>(count), 0);
        if (taken <= 0)
            break;
        sent += static_cast<size_t>(taken);
    }
    return sent;
}

void BusyFor(std::chrono::microseconds duration)
{
    const auto end = std::chrono::steady_clock::now() + duration;
    // The steady clock is not moved by changes to the system time; a zero or negative duration
    // ends at once.
    while (std::chrono::steady_clock::now() < end) {
    }
}

size_t SystemReceiveBufferLimit()
{
    std::ifstream file("/proc/sys/net/core/rmem_max");
    size_t limit = 0;
    return file >> limit ? limit : 0;
}

} // namespace morv::test
