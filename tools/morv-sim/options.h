/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// What the simulated devices are and how they behave, as the command line sets it: read by the
// device set (who the devices are, which faults they have) and by the socket pump (when and how
// fast their answers leave).
#include "protocol/attributes.h"
#include "protocol/message.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace morv::sim {

// Deliberate misbehaviour, for tests of the receiving side.
struct Faults {
    bool otherPort = false;     // answer from an ephemeral port instead of 64512
    bool wrongLength = false;   // length field one more than the bytes sent
    bool badRecord = false;     // a record whose value has the wrong size
    bool duplicate = false;     // every answer sent twice
    bool keepAddress = false;   // a set is answered with status 0 ("Set OK") and changes nothing
    std::optional<uint8_t> status; // this status in every answer (a set then changes nothing)
    // Every device goes silent (answers nothing, as if unplugged) this many ms after the start,
    // and for this many ms (then answers again); silentFor alone: silent from the start.
    std::optional<uint32_t> silentFromMs;
    std::optional<uint32_t> silentForMs;
};

// The records of a discovery answer besides the module name's value: four record heads, a MAC
// address and two IPv4 addresses.
inline constexpr size_t DiscoveryRecordsOverhead = 4 * 3 + 6 + 4 + 4;
// The longest module name whose discovery answer still fits in a client's answer buffer.
inline constexpr size_t MaxModuleSize = AnswerBufferSize - HeaderSize - DiscoveryRecordsOverhead;

// The answer queue holds at least this many answers, and room for two discoveries' answers: a
// front end that repeats its discovery gets both answered, a flood of requests finds it full.
inline constexpr size_t QueueFloor = 4096;

struct Options {
    uint32_t devices = 1;
    MacAddress firstMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
    uint32_t firstIp = 0xC0A8010A; // 192.168.1.10
    uint32_t netmask = 0xFFFFFF00;
    std::string module = "MORV-SIM";
    std::string password;
    uint32_t delayMs = 0;
    uint32_t jitterMs = 0;
    uint32_t rate = 20000; // answers per second at most; 0 sends them all at once
    // Answer to 255.255.255.255 at the requester's port: a device whose own address lies outside
    // the requester's subnets has no route back to it by unicast.
    bool answerBroadcast = false;
    // A request's answers leave back to back (sendmmsg where the system has it), in a new random
    // order for each request, as real devices answer: never paced by `rate`.
    bool burst = false;
    // The seed of the random order of bursts and of the jitter; drawn at start when not given.
    std::optional<uint64_t> seed;
    // On exit, one line on standard error: the requests answered and the most set and get
    // requests that waited for their answers at once.
    bool stats = false;
    Faults faults;
};

} // namespace morv::sim
