#pragma once
// The datagrams of the device protocol: composing requests and accepting answers.
#include "protocol/attributes.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace morv {

inline constexpr uint16_t DevicePort = 64512;           // requests go to it, answers come from it
inline constexpr size_t HeaderSize = 36;
inline constexpr size_t ComposeBufferSize = 8192;       // header + records + password
inline constexpr size_t AnswerBufferSize = 8912;        // larger datagrams are not accepted

enum Command : uint8_t {
    CommandDiscover = 1,
    CommandSet = 3,
    CommandGet = 5,
};

// Composes a complete request in `buffer`: header, attribute records, length, MD5 digest over the
// message followed by the password. Returns the number of bytes to send (from buffer[0]), or the
// negative result code of EncodeAttributes (nothing is to be sent then); ResultNoMemory also when
// the records and the password together do not fit in the buffer. The password is wiped from the
// buffer once digested.
int ComposeRequest(std::span<uint8_t, ComposeBufferSize> buffer, uint8_t command, uint8_t sequence,
                   const MacAddress& target, const AttributeEntry* table, std::string_view password);

// MD5 (RFC 1321) of `data`.
std::array<uint8_t, 16> Md5(std::span<const uint8_t> data);

// What the acceptance tests need to know of one pending request.
struct PendingKey {
    uint8_t sequence;
    uint8_t command;
    MacAddress mac;
};

// The acceptance tests of an answer, in the order they run; the first that fails names the verdict.
enum class AnswerVerdict {
    Accepted,
    WrongSourcePort, // not from port 64512
    TooShort,        // fewer than 36 bytes
    BadSignature,    // not 09 2B 13 38
    BadLength,       // length field differs from the bytes received (or more than 8912 bytes)
    NoPending,       // no pending request has its sequence number
    WrongMac,        // a set or get request's answer from another MAC address
};

struct AnswerCheck {
    AnswerVerdict verdict;
    size_t index; // with Accepted: index in `pending` of the request it answers
};

// Runs the acceptance tests. `pending` lists the pending requests oldest first; the oldest with
// the answer's sequence number is the one it answers.
AnswerCheck CheckAnswer(std::span<const uint8_t> datagram, uint16_t sourcePort,
                        std::span<const PendingKey> pending);

// The same tests in two steps, for a caller that keeps its pending requests in its own list:
// the tests of the datagram alone (port, size, signature, length) ...
AnswerVerdict CheckAnswerHeader(std::span<const uint8_t> datagram, uint16_t sourcePort);
// ... then, after looking up the oldest pending request with AnswerSequence (null when none),
// the tests against that request.
AnswerVerdict CheckAnswerTarget(std::span<const uint8_t> datagram, const PendingKey* oldest);

// Byte 5 of a datagram that passed CheckAnswerHeader.
uint8_t AnswerSequence(std::span<const uint8_t> datagram);

// The status in the low four bits of byte 10 of an accepted answer.
uint8_t AnswerStatus(std::span<const uint8_t> datagram);

// The result code a non-zero status gives (-3, -4, -5, -11); 0 for status 0.
int StatusToResult(uint8_t status);

// The outcome of an accepted answer for a request of `command` built from `table`: for status 0 to
// a discovery or get request the records are decoded into the table first.
int AnswerResult(std::span<const uint8_t> datagram, uint8_t command, AttributeEntry* table);

// The device side, for simulated devices and tests.
// True when the request's digest (offsets 12..27) is MD5 over the request with a zero digest field
// followed by `password`.
bool VerifyDigest(std::span<const uint8_t> request, std::string_view password);

// Appends one attribute record (id, big-endian length 3 + value size, value) to `out`. A value
// longer than 65532 bytes is cut to that size, so the length field stays true.
void AppendRecord(std::vector<uint8_t>& out, uint8_t id, std::span<const uint8_t> value);

// Composes an answer as a device sends it: header with `status` in the low four bits of byte 10
// (0x10 | status), `mac` at offset 28, then `records`. Returns the answer's size, or 0 when it
// does not fit in `buffer`.
size_t ComposeAnswer(std::span<uint8_t> buffer, uint8_t command, uint8_t sequence, uint8_t status,
                     const MacAddress& mac, std::span<const uint8_t> records);

} // namespace morv
