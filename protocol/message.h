/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// The datagrams of the device protocol: composing requests and accepting answers.
#include "protocol/attributes.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ranges>
#include <span>
#include <string_view>
#include <type_traits>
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

// The signature every request and answer begins with.
inline constexpr std::array<uint8_t, 4> Signature{0x09, 0x2B, 0x13, 0x38};

// The 36-byte header of a request or an answer. Read and written field by field, 16-bit fields
// big-endian; bytes 8-9 (00 00) and 34-35 (01 00) carry nothing and are not read.
struct MessageHeader {
    std::array<uint8_t, 4> signature = Signature;
    uint8_t command = 0;
    uint8_t sequence = 0;
    uint16_t length = HeaderSize; // the whole message: header and attribute records
    uint16_t flags = 0x1000;      // an answer's status is in the low four bits of the high byte
    std::array<uint8_t, 16> digest{};
    MacAddress mac{};

    bool hasSignature() const { return signature == Signature; }
    uint8_t status() const { return static_cast<uint8_t>((flags >> 8) & 0x0F); }
};

// The header at the start of `message`; nullopt when the message is shorter than a header.
// Nothing is checked: the caller decides which fields matter.
std::optional<MessageHeader> ReadHeader(std::span<const uint8_t> message);

// Writes `header` over the first 36 bytes of `message`; false (nothing written) when it is shorter.
bool WriteHeader(std::span<uint8_t> message, const MessageHeader& header);

// Composes a complete request in `buffer`: header, attribute records, length, MD5 digest over the
// message followed by the password. Returns the number of bytes to send (from buffer[0]), or the
// negative result code of EncodeAttributes (nothing is to be sent then); ResultNoMemory also when
// the records and the password together do not fit in the buffer. The password is wiped from the
// buffer once digested.
int ComposeRequest(std::span<uint8_t, ComposeBufferSize> buffer, uint8_t command, uint8_t sequence,
                   const MacAddress& target, const AttributeEntry* table, std::string_view password);

// The same with the records written by `encode` into the room it is given: the number of bytes
// written, or a negative result code.
using RecordEncoder = std::function<int(std::span<uint8_t> room)>;
int ComposeRequestWith(std::span<uint8_t, ComposeBufferSize> buffer, uint8_t command, uint8_t sequence,
                       const MacAddress& target, const RecordEncoder& encode, std::string_view password);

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

// An answer is accepted in three steps. First the tests of the datagram alone (port, size,
// signature, length) ...
AnswerVerdict CheckAnswerHeader(std::span<const uint8_t> datagram, uint16_t sourcePort);
// The same, and when accepted the header read is left in `header` for the steps below, so that a
// receiver reads it once.
AnswerVerdict CheckAnswerHeader(std::span<const uint8_t> datagram, uint16_t sourcePort,
                                MessageHeader& header);
// ... then the request it answers is looked up: OldestPending with the answer's sequence number
// (AnswerSequence; 0 for a datagram shorter than a header) ...
uint8_t AnswerSequence(std::span<const uint8_t> datagram);

// The request an answer with `sequence` answers: the first of `pending`, which lists the pending
// requests oldest first, whose sequence number (`sequenceOf` of the entry) is `sequence`. Sequence
// numbers repeat once 256 requests are pending, and the oldest then wins. Null when none has it.
template <std::ranges::forward_range Pending, typename SequenceOf>
auto OldestPending(Pending& pending, uint8_t sequence, SequenceOf sequenceOf)
    -> std::add_pointer_t<std::ranges::range_reference_t<Pending>>
{
    const auto oldest = std::ranges::find(pending, sequence, sequenceOf);
    return oldest == std::ranges::end(pending) ? nullptr : std::addressof(*oldest);
}

// ... and last the tests against that request (null when there is none).
AnswerVerdict CheckAnswerTarget(std::span<const uint8_t> datagram, const PendingKey* oldest);
AnswerVerdict CheckAnswerTarget(const MessageHeader& header, const PendingKey* oldest);

// The status in the low four bits of byte 10 of an accepted answer (0 for a datagram shorter
// than a header).
uint8_t AnswerStatus(std::span<const uint8_t> datagram);

// The result code a non-zero status gives (-3, -4, -5, -11); 0 for status 0.
int StatusToResult(uint8_t status);

// The outcome of an accepted answer for a request of `command` built from `table`: for status 0 to
// a discovery or get request the records are decoded into the table first.
int AnswerResult(std::span<const uint8_t> datagram, uint8_t command, AttributeEntry* table);
// The same for an answer whose header (accepted by CheckAnswerHeader) is already read.
int AnswerResult(const MessageHeader& header, std::span<const uint8_t> datagram, uint8_t command,
                 AttributeEntry* table);

// The device side, for simulated devices and tests.
// True when the request's digest (offsets 12..27) is MD5 over the request with a zero digest field
// followed by `password`.
bool VerifyDigest(std::span<const uint8_t> request, std::string_view password);

// Appends one attribute record (id, big-endian length 3 + value size, value) to `out`. A value
// longer than 65532 bytes is cut to that size, so the length field stays true.
void AppendRecord(std::vector<uint8_t>& out, uint8_t id, std::span<const uint8_t> value);

// Appends the four records of a discovery answer, in the order the DiscoveryTable expects them:
// module name (id 1), MAC address (2), IP address (3), netmask (4). Each value goes out as given,
// so a device that misbehaves on purpose may send one of the wrong size.
void AppendDiscoveryRecords(std::vector<uint8_t>& out, std::string_view module,
                            std::span<const uint8_t> mac, std::span<const uint8_t> ip,
                            std::span<const uint8_t> netmask);

// Composes an answer as a device sends it: header with `status` in the low four bits of byte 10
// (0x10 | status), `mac` at offset 28, then `records`. Returns the answer's size, or 0 when it
// does not fit in `buffer`.
size_t ComposeAnswer(std::span<uint8_t> buffer, uint8_t command, uint8_t sequence, uint8_t status,
                     const MacAddress& mac, std::span<const uint8_t> records);

} // namespace morv
