// SPDX-License-Identifier: Apache-2.0
// The BER primitives on arbitrary octets: every parse stays inside its counter, and whatever parses
// builds back into something that parses to the same value.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "snmp/ber.h"

using namespace morv::snmp;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The first octet sets the OID capacity and the string buffer's capacity; the rest is the element.
    const uint16_t capacity = static_cast<uint16_t>(data[0] % 66);
    const uint8_t* element = data + 1;
    const uint16_t length = static_cast<uint16_t>(size - 1 > 0xFFFF ? 0xFFFF : size - 1);
    static uint8_t out[0x10000];
    constexpr uint16_t kRoom = 0xFFFF;

    uint32_t lengthValue = 0;
    if (const uint8_t* end = BerParseLength(element, length, lengthValue))
        check(end > element && end <= element + length);

    uint16_t counter = length;
    uint8_t identifier = 0;
    if (const uint8_t* content = BerParseHeader(element, counter, identifier))
        check(content + counter <= element + length);

    counter = length;
    int32_t number = 0;
    if (const uint8_t* end = BerParseInteger(element, counter, identifier, number, 4)) {
        check(static_cast<size_t>(end - element) + counter == length);
        uint16_t room = 8;
        check(BerBuildInteger(out, room, identifier, number, 4) != nullptr);
        uint16_t again = static_cast<uint16_t>(8 - room);
        int32_t reparsed = 0;
        check(BerParseInteger(out, again, identifier, reparsed, 4) != nullptr && reparsed == number);
        room = 8;
        const uint32_t unsignedNumber = static_cast<uint32_t>(number);
        check(BerBuildUnsigned(out, room, identifier, unsignedNumber, 4) != nullptr);
        again = static_cast<uint16_t>(8 - room);
        check(BerParseInteger(out, again, identifier, reparsed, 4) != nullptr && reparsed == number);
    }

    counter = length;
    static uint8_t buffer[0x10000];
    uint16_t stored = static_cast<uint16_t>(capacity * 97);
    if (const uint8_t* end = BerParseString(element, counter, identifier, buffer, stored)) {
        check(static_cast<size_t>(end - element) + counter == length);
        check(stored <= capacity * 97);
        uint16_t room = kRoom;
        uint8_t* built = BerBuildString(out, room, identifier, buffer, stored);
        check(built != nullptr);
        uint16_t again = static_cast<uint16_t>(built - out);
        static uint8_t back[0x10000];
        uint16_t backLength = stored;
        check(BerParseString(out, again, identifier, back, backLength) != nullptr);
        check(backLength == stored && std::memcmp(back, buffer, stored) == 0);
    }

    counter = length;
    uint32_t components[66];
    uint16_t count = capacity;
    if (const uint8_t* end = BerParseOid(element, counter, identifier, components, count)) {
        check(static_cast<size_t>(end - element) + counter == length);
        check(count >= 2 && count <= capacity);
        uint16_t room = kRoom;
        // The first two components may come back differently (the first is cut to eight bits), but
        // once built they are stable: build, parse, build again gives the same octets.
        if (uint8_t* built = BerBuildOid(out, room, 0x06, components, count)) {
            uint16_t again = static_cast<uint16_t>(built - out);
            const uint16_t firstSize = again;
            check(firstSize <= kBerMaxOidElement);
            uint32_t back[66];
            uint16_t backCount = 64;
            check(BerParseOid(out, again, identifier, back, backCount) != nullptr && backCount == count);
            check(std::memcmp(back + 2, components + 2, (count - 2u) * 4u) == 0);
            // Exactly the room the longest OID needs: the build encodes every sub-identifier in
            // full (up to four octets each), not within a 64-octet area.
            uint8_t second[kBerMaxOidElement];
            uint16_t secondRoom = sizeof second;
            uint8_t* secondEnd = BerBuildOid(second, secondRoom, 0x06, back, backCount);
            check(secondEnd != nullptr && secondEnd - second == firstSize &&
                  std::memcmp(second, out, firstSize) == 0);
        }
    }
    return 0;
}
