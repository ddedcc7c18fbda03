/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// Simulated devices of the device protocol, without sockets: they answer discovery, set and get
// requests, check the digest against their password and keep the address a set request gives them.
#include "tools/morv-sim/options.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

namespace morv::sim {

struct Device {
    MacAddress mac;
    uint32_t ip;
    uint32_t netmask;
};

// The devices' behaviour without sockets: one request in, the answers out.
class DeviceSet {
public:
    explicit DeviceSet(const Options& options);

    struct Answer {
        size_t device;
        QByteArray datagram;
    };
    struct Outcome {
        std::vector<Answer> answers;
        QString line;   // what the request was and how it was answered (empty when ignored)
        QString ignored; // why the request was ignored (empty when answered)
        uint8_t command = 0; // the request's command, when it was answered
        // Set when the request was refused only because its answers would not fit in `room`;
        // then nothing was changed, and `wanted` answers were not sent.
        bool full = false;
        size_t wanted = 0;
    };
    // Handles one request whose answers may take at most `room` places. A request that would
    // need more is refused whole, before any device acts on it.
    Outcome Handle(std::span<const uint8_t> request, size_t room = std::numeric_limits<size_t>::max());

    // True for a datagram that is an answer rather than a request, which a device never answers:
    // its flags are not a request's 0x1000 (a status is set), its digest is all zero (as these
    // devices send it; a request's MD5 digest never is), or it is a discovery with records or a
    // get whose records carry values (the requests carry none, and bare record heads). A status-0
    // set answer from another device looks like a set without records: it fails the digest and is
    // answered once with a failure, which is an answer again, so no exchange goes on.
    static bool IsAnswer(std::span<const uint8_t> datagram);

    const std::vector<Device>& devices() const { return devices_; }

private:
    QByteArray MakeAnswer(uint8_t command, uint8_t sequence, uint8_t status, const Device& device,
                          const std::vector<uint8_t>& records) const;
    std::vector<uint8_t> DiscoveryRecords(const Device& device) const;
    std::vector<uint8_t> AddressRecords(const Device& device) const;
    std::optional<size_t> FindDevice(const MacAddress& mac) const;

    Options options_;
    std::vector<Device> devices_;
    uint64_t firstMacValue_ = 0;
};

} // namespace morv::sim
