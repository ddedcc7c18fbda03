// An arbitrary datagram through the answer acceptance tests, then, for an accepted answer, through
// the outcome and the attribute walk of each of the three tables. The pending requests it may
// match (two of each command) are derived from the datagram itself, from byte 35, which devices
// leave unexamined, so every input reaches both the right-MAC and the wrong-MAC paths.
#include "protocol/attributes.h"
#include "protocol/message.h"
#include "protocol/results.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
    Require(CheckAnswer(datagram, DevicePort + 1, pending).verdict == AnswerVerdict::WrongSourcePort);

    const AnswerCheck check = CheckAnswer(datagram, DevicePort, pending);
    const AnswerVerdict header = CheckAnswerHeader(datagram, DevicePort);
    if (header != AnswerVerdict::Accepted) {
        Require(check.verdict == header);
    } else {
        Require(size >= HeaderSize && size <= AnswerBufferSize);
        Require(((size_t{data[6]} << 8) | data[7]) == size);
        Require(AnswerSequence(datagram) == sequence);
        const PendingKey* oldest = nullptr;
        for (const PendingKey& key : pending) {
            if (key.sequence == sequence) {
                oldest = &key;
                break;
            }
        }
        Require(CheckAnswerTarget(datagram, oldest) == check.verdict);
    }

    if (check.verdict == AnswerVerdict::Accepted) {
        Require(check.index < pending.size() && pending[check.index].sequence == sequence);
        const uint8_t command = pending[check.index].command;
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

    // The walk also meets the raw bytes as records, header or not.
    for (AttributeEntry* table : {DiscoveryTable, AddressTable, ActionTable}) {
        const int walk = DecodeAttributes(table, datagram);
        Require(walk == ResultOk || walk == ResultBadPacket);
    }
    return 0;
}
