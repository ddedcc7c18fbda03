// SPDX-License-Identifier: Apache-2.0
// An arbitrary datagram through the answer acceptance tests, then, for an accepted answer, through
// the outcome and the attribute walk of each of the three tables. The pending requests it may
// match (two of each command) are derived from the datagram itself, from byte 35, which devices
// leave unexamined, so every input reaches both the right-MAC and the wrong-MAC paths.
#include "protocol/attributes.h"
#include "protocol/message.h"
#include "protocol/results.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

namespace {

using namespace morv;

bool RegisterOnce()
{
    RegisterTableValues(DiscoveryTable);
    RegisterTableValues(AddressTable);
    RegisterTableValues(ActionTable);
    return true;
}

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

bool IsAnswerResult(int code)
{
    return code == ResultOk || code == ResultPasswordError || code == ResultNotDone ||
           code == ResultBadRequestType || code == ResultUnknown || code == ResultBadPacket;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool registered = RegisterOnce();
    (void)registered;

    const std::span<const uint8_t> datagram(data, size);
    const uint8_t sequence = size > 5 ? data[5] : 0;
    const uint8_t selector = size > 35 ? data[35] : 0;
    MacAddress mac{};
    if (size >= 34) {
        for (size_t i = 0; i < mac.size(); ++i)
            mac[i] = data[28 + i];
    }
    MacAddress other = mac;
    other[5] ^= 0x01;

    // Two pending requests of each command, one with the answer's sequence number; the selector
    // decides their order and which of them carries the answer's MAC address.
    std::array<PendingKey, 6> keys = {{
        {sequence, CommandDiscover, MacAddress{}},
        {static_cast<uint8_t>(sequence + 1), CommandDiscover, mac},
        {sequence, CommandSet, (selector & 1) ? other : mac},
        {static_cast<uint8_t>(sequence + 1), CommandSet, mac},
        {sequence, CommandGet, (selector & 2) ? other : mac},
        {static_cast<uint8_t>(sequence - 1), CommandGet, mac},
    }};
    std::array<PendingKey, 6> pending{};
    for (size_t i = 0; i < keys.size(); ++i)
        pending[i] = keys[(i + selector) % keys.size()];

    // The same datagram from any other port is always dropped first.
    Require(CheckAnswerHeader(datagram, DevicePort + 1) == AnswerVerdict::WrongSourcePort);

    // The acceptance tests as the control runs them: the datagram alone, then the oldest pending
    // request with its sequence number, then the tests against that request.
    const AnswerVerdict header = CheckAnswerHeader(datagram, DevicePort);
    const PendingKey* oldest = nullptr;
    AnswerVerdict verdict = header;
    if (header == AnswerVerdict::Accepted) {
        Require(size >= HeaderSize && size <= AnswerBufferSize);
        Require(((size_t{data[6]} << 8) | data[7]) == size);
        Require(AnswerSequence(datagram) == sequence);
        oldest = OldestPending(pending, sequence, &PendingKey::sequence);
        // The oldest: none before it has the number.
        const auto end = oldest ? pending.begin() + (oldest - pending.data()) : pending.end();
        Require(std::none_of(pending.begin(), end, [&](const PendingKey& key) { return key.sequence == sequence; }));
        Require(!oldest || oldest->sequence == sequence);
        verdict = CheckAnswerTarget(datagram, oldest);
        Require(verdict != AnswerVerdict::NoPending || !oldest);
        // Only a set or get request is bound to a MAC address.
        if (verdict == AnswerVerdict::WrongMac)
            Require(oldest->command != CommandDiscover && oldest->mac != mac);
    }

    if (verdict == AnswerVerdict::Accepted) {
        Require(oldest != nullptr);
        const uint8_t command = oldest->command;
        const int status = StatusToResult(AnswerStatus(datagram));
        for (AttributeEntry* table : {DiscoveryTable, AddressTable, ActionTable}) {
            const int result = AnswerResult(datagram, command, table);
            Require(IsAnswerResult(result));
            if (status != ResultOk || command == CommandSet)
                Require(result == status);
            const int walk = DecodeAttributes(table, datagram.subspan(HeaderSize));
            Require(walk == ResultOk || walk == ResultBadPacket);
        }
    }

    // The header reader reads the fields where they lie, and the writer puts them back there.
    const std::optional<MessageHeader> read = ReadHeader(datagram);
    Require(read.has_value() == (size >= HeaderSize));
    if (read) {
        Require(read->command == data[4] && read->sequence == data[5]);
        Require(read->length == ((data[6] << 8) | data[7]));
        Require(read->status() == (data[10] & 0x0F));
        Require(read->hasSignature() == (verdict != AnswerVerdict::BadSignature));
        Require(std::equal(read->mac.begin(), read->mac.end(), data + 28));
        std::array<uint8_t, HeaderSize> written{};
        Require(WriteHeader(written, *read));
        for (size_t i = 0; i < HeaderSize; ++i) {
            const bool unread = i == 8 || i == 9 || i == 34 || i == 35;
            Require(unread || written[i] == data[i]);
        }
    }

    // The record reader stays within the bytes and accounts for every one of them.
    RecordReader reader(datagram);
    size_t consumed = 0;
    while (const std::optional<AttributeRecord> record = reader.next()) {
        Require(record->value.data() == data + consumed + RecordHeadSize);
        consumed += RecordHeadSize + record->value.size();
        Require(consumed <= size);
    }
    Require(consumed + reader.rest().size() == size);

    // The walk also meets the raw bytes as records, header or not.
    for (AttributeEntry* table : {DiscoveryTable, AddressTable, ActionTable}) {
        const int walk = DecodeAttributes(table, datagram);
        Require(walk == ResultOk || walk == ResultBadPacket);
    }
    return 0;
}
