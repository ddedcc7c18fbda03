/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// A device made by hand for the tests of the device protocol: a plain UDP socket on port 64512 that
// sees the requests sent to it and answers with datagrams built byte by byte. It needs no
// attribute table: answers are made from their records.
#include "protocol/attributes.h"
#include "protocol/message.h"

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morv::test {

using Bytes = std::vector<uint8_t>;

// One attribute record: id, big-endian length (3 + value size), value.
Bytes Record(uint8_t id, const Bytes& value);
// An answer as a device sends it. `byte10` is the whole flags byte (status in its low four bits);
// `length` overrides the length field (default: the true size).
Bytes MakeAnswer(uint8_t sequence, uint8_t byte10, const MacAddress& mac, const Bytes& records = {},
                 std::optional<uint16_t> length = std::nullopt, uint8_t command = CommandSet);
// Records 1..4 of a discovery answer.
Bytes DiscoveryRecords(const std::string& module, const MacAddress& mac, const Bytes& ip,
                       const Bytes& netmask);

// A device made by hand: a plain UDP socket on 0.0.0.0:64512 that sees the control's requests
// (with the address they were sent to) and answers from 64512 or from another port.
class TestDevice {
public:
    TestDevice();
    ~TestDevice();
    TestDevice(const TestDevice&) = delete;
    TestDevice& operator=(const TestDevice&) = delete;

    struct Request {
        Bytes bytes;
        sockaddr_in from{};
        in_addr to{}; // the destination address of the datagram
        uint8_t sequence() const { return bytes.size() > 5 ? bytes[5] : 0; }
        uint8_t command() const { return bytes.size() > 4 ? bytes[4] : 0; }
    };
    // The next request that arrives within `limitMs`.
    std::optional<Request> Receive(int limitMs = 2000);
    // Sends from port 64512, or from an ephemeral port with `otherPort`.
    void Answer(const Request& request, const Bytes& datagram, bool otherPort = false);
    void SendTo(const sockaddr_in& to, const Bytes& datagram, bool otherPort = false);

private:
    int fd_ = -1;
    int otherFd_ = -1;
};

MacAddress Mac(const char* text);

} // namespace morv::test
