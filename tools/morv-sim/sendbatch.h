/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// Many datagrams sent at once: sendmmsg (Linux) hands the system up to 1024 of them in one call,
// so a burst leaves back to back; elsewhere one sendto each.
#include <cstddef>
#include <cstdint>
#include <span>

namespace morv::sim {

// One datagram ready to leave, and where to.
struct Outgoing {
    std::span<const uint8_t> datagram;
    uint32_t address = 0; // IPv4, host byte order
    uint16_t port = 0;
};

struct BatchSent {
    size_t sent = 0; // datagrams the system took, from the first, in order
    int error = 0;   // errno for the datagram after them; 0 when every datagram was taken
};

// Sends `batch` in order on the UDP socket `fd`, until all are sent or the system refuses one.
BatchSent SendBatch(int fd, std::span<const Outgoing> batch);

} // namespace morv::sim
