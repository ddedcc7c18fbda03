/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// What the tests and benchmarks of many devices answering at once share: discovery answers with
// distinct MAC addresses, a device side on UDP 64512 that sees a discovery and answers it with a
// burst sent back to back (sendmmsg), as a switch hands real devices' answers on at line rate, and
// a thread kept busy as the window's thread is while it builds itself.
//
// Everything goes to 127.0.0.1, inside scripts/netns-run, where port 64512 is sure to be free.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morv::test {

using Datagram = std::vector<uint8_t>;

// A discovery answer (status 0, module "MORV-SIM") from device `index`: MAC 02:00:00 followed by
// the index's low 24 bits, IP 10.x.y.z of the same bits, netmask 255.0.0.0.
Datagram DiscoveryAnswer(uint8_t sequence, uint32_t index);
// Answers of devices 0 .. count-1.
std::vector<Datagram> DiscoveryAnswers(uint8_t sequence, size_t count);

// A UDP socket bound to 127.0.0.1:`port` (0: a port the system picks), with SO_REUSEADDR; -1 when
// it cannot be had.
int OpenLoopbackSocket(uint16_t port);

// The devices' side: a socket on 127.0.0.1:64512.
class BurstDevice {
public:
    BurstDevice();
    ~BurstDevice();
    BurstDevice(const BurstDevice&) = delete;
    BurstDevice& operator=(const BurstDevice&) = delete;
    bool Bound() const { return fd_ >= 0; }

    struct Request {
        uint16_t port;    // where the requester listens
        uint8_t sequence; // the request's sequence number
    };
    // The next request that arrives within `limitMs`.
    std::optional<Request> AwaitRequest(int limitMs);
    // Sends every datagram to 127.0.0.1:`port`, back to back, many per system call; the number
    // the system took.
    size_t Burst(uint16_t port, const std::vector<Datagram>& datagrams);

private:
    int fd_ = -1;
};

// Keeps the calling thread busy (on the processor, handling no events) for `duration`.
void BusyFor(std::chrono::microseconds duration);

// net.core.rmem_max: the largest receive buffer a program without privilege may ask for; 0 when
// it cannot be read.
size_t SystemReceiveBufferLimit();

} // namespace morv::test
