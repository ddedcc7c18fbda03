// SPDX-License-Identifier: Apache-2.0
#include "tools/morv-sim/sendbatch.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace morv::sim {

namespace {

// Sends a batch of datagrams through an IPv4 socket in order, each to its own address and port. On
// Linux SendBatch passes them to sendmmsg in chunks; elsewhere it calls sendto for each one. Both
// variants repeat an interrupted call and stop at the first other failure, with `sent` telling how
// many went out and `error` why it stopped, so batch[sent] is the first one not sent.
sockaddr_in SocketAddress(const Outgoing& out)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(out.port);
    address.sin_addr.s_addr = htonl(out.address);
    return address;
}

} // namespace

#ifdef __linux__

BatchSent SendBatch(int fd, std::span<const Outgoing> batch)
{
    constexpr size_t Chunk = 1024; // UIO_MAXIOV: the most datagrams one sendmmsg takes
    const size_t slots = std::min(Chunk, batch.size());
    // Kept between calls: a batch that fails datagram by datagram does not allocate for each.
    thread_local std::vector<mmsghdr> headers;
    thread_local std::vector<sockaddr_in> addresses;
    thread_local std::vector<iovec> pieces;
    // Grown together and before any pointer is taken: the headers point into the other two
    // vectors, and a later resize could move their elements.
    if (headers.size() < slots) {
        headers.resize(slots);
        addresses.resize(slots);
        pieces.resize(slots);
    }
    BatchSent result;
    while (result.sent < batch.size()) {
        // If each call takes all it is given, 2500 datagrams go as 1024, 1024 and 452.
        const size_t count = std::min(slots, batch.size() - result.sent);
        for (size_t i = 0; i < count; ++i) {
            const Outgoing& out = batch[result.sent + i];
            addresses[i] = SocketAddress(out);
            // sendmsg only reads the bytes; iovec has no const member.
            pieces[i].iov_base = const_cast<uint8_t*>(out.datagram.data());
            pieces[i].iov_len = out.datagram.size();
            headers[i] = mmsghdr{};
            headers[i].msg_hdr.msg_name = &addresses[i];
            headers[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
            headers[i].msg_hdr.msg_iov = &pieces[i];
            headers[i].msg_hdr.msg_iovlen = 1;
        }
        const int taken = ::sendmmsg(fd, headers.data(), static_cast<unsigned>(count), 0);
        if (taken < 0 && errno == EINTR)
            continue;
        // A result of 0 is reported as EAGAIN, which ends the loop instead of spinning without
        // progress.
        if (taken <= 0) {
            // A call that sent some reports the next datagram's error on the next call only.
            result.error = taken < 0 ? errno : EAGAIN;
            return result;
        }
        // The system may take fewer than `count`; the next round rebuilds the headers from the
        // first unsent datagram.
        result.sent += static_cast<size_t>(taken);
    }
    return result;
}

#else

BatchSent SendBatch(int fd, std::span<const Outgoing> batch)
{
    BatchSent result;
    while (result.sent < batch.size()) {
        const Outgoing& out = batch[result.sent];
        const sockaddr_in address = SocketAddress(out);
        const ssize_t size = ::sendto(fd, out.datagram.data(), out.datagram.size(), 0,
                                      reinterpret_cast<const sockaddr*>(&address), sizeof(address));
        // `sent` has not moved yet, so the same datagram is tried again.
        if (size < 0 && errno == EINTR)
            continue;
        if (size < 0) {
            result.error = errno;
            return result;
        }
        ++result.sent;
    }
    return result;
}

#endif

} // namespace morv::sim
