/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// Definitions of the BER routines that ber.h declares, inline: the SNMP codec calls them for every
// element of a message, and once they are inlined into it the position and the bytes-left counter
// stay in registers instead of going through memory at each call. Included by ber.h only.
//
// Under the position-and-counter interface every routine reads with the one byte cursor
// (ByteReader) and writes with the one builder (ByteWriter) of platform/bytes.h, made over the
// position and the counter: their bounds check is the only one, and the counter handed back is
// what the cursor or builder has left.
#include "platform/bytes.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace morv::snmp {

namespace ber_detail {

// The length octets at the cursor (X.690 8.1.3): the short form, or the long form with one to
// four octets; the indefinite form and longer lengths are refused.
inline bool readLength(ByteReader& in, uint32_t& length)
{
    uint8_t first = 0;
    if (!in.readU8(first))
        return false;
    if (first < 0x80) {
        length = first;
        return true;
    }
    const unsigned octets = first & 0x7Fu;
    uint64_t value = 0;
    if (octets == 0 || octets > 4 || !in.readBigEndian(octets, value))
        return false;
    length = static_cast<uint32_t>(value);
    return true;
}

// Fills `size` (BerLengthSize(length)) octets at `at`, already claimed, with the shortest form of
// `length` (up to 65535).
inline void fillLength(uint8_t* at, uint16_t size, uint16_t length)
{
    if (size == 1) {
        at[0] = static_cast<uint8_t>(length);
    } else if (size == 2) {
        at[0] = 0x81;
        at[1] = static_cast<uint8_t>(length);
    } else {
        at[0] = 0x82;
        at[1] = static_cast<uint8_t>(length >> 8);
        at[2] = static_cast<uint8_t>(length);
    }
}

// The length octets of `length` in their shortest form: 1, 2 or 3 octets, claimed at once.
inline bool writeLength(ByteWriter& out, uint16_t length)
{
    const uint16_t size = BerLengthSize(length);
    uint8_t* at = nullptr;
    if (!out.claim(size, at))
        return false;
    fillLength(at, size, length);
    return true;
}

// Reads the identifier and length of an element and takes its whole content from the cursor, so
// the element must fit in what the cursor has left (the length compares as a size, so a four-octet
// length near 2^32 cannot wrap into a small one). On success content holds the content octets.
inline bool readElement(ByteReader& in, uint8_t& identifier, ByteReader& content)
{
    uint32_t length = 0;
    return in.readU8(identifier) && readLength(in, length) && in.readReader(length, content);
}

// readElement at position within the counter. On success content points at the first content
// octet and the result is the size of the whole element; 0 means failure (no element is smaller
// than two octets).
inline uint32_t parseElement(const uint8_t* position, uint16_t counter, uint8_t& identifier,
                             const uint8_t*& content, uint32_t& contentLength)
{
    ByteReader in(position, counter);
    ByteReader body;
    if (!readElement(in, identifier, body))
        return 0;
    content = body.position();
    contentLength = static_cast<uint32_t>(body.left());
    return static_cast<uint32_t>(counter - in.left());
}

// A primitive element that has at least one content octet, as an INTEGER (X.690 8.3.1) and an
// OBJECT IDENTIFIER (8.19) have: read as parseElement reads it, and its whole size taken off the
// counter. 0 on failure.
inline uint32_t takeNonEmptyElement(const uint8_t* position, uint16_t& counter, uint8_t& identifier,
                                    const uint8_t*& content, uint32_t& contentLength)
{
    const uint32_t size = parseElement(position, counter, identifier, content, contentLength);
    if (size == 0 || contentLength == 0)
        return 0;
    counter = static_cast<uint16_t>(counter - size);
    return size;
}

// Base-128 size of one sub-identifier (below 2^28, so at most four octets).
inline int subIdentifierSize(uint32_t value)
{
    int size = 1;
    while (size < 5 && (value >> (7 * size)) != 0)
        ++size;
    return size;
}

// Appends one sub-identifier to out in base 128, most significant group first, bit 7 set on every
// octet but the last; false when it is one the parse would refuse or does not fit.
inline bool appendSubIdentifier(ByteWriter& out, uint64_t value)
{
    if (value < 0x80) // the common case: one octet
        return out.putU8(static_cast<uint8_t>(value));
    if (value > kBerMaxSubIdentifier)
        return false;
    const int size = subIdentifierSize(static_cast<uint32_t>(value));
    uint8_t* at = nullptr;
    if (!out.claim(static_cast<size_t>(size), at))
        return false;
    for (int group = size - 1; group >= 0; --group) {
        uint8_t octet = static_cast<uint8_t>((value >> (7 * group)) & 0x7Fu);
        if (group > 0)
            octet |= 0x80;
        *at++ = octet;
    }
    return true;
}

// The identifier and the length octets of an element whose content follows, claimed at once.
inline bool writeHeader(ByteWriter& out, uint8_t identifier, uint16_t contentLength)
{
    const uint16_t size = BerLengthSize(contentLength);
    uint8_t* at = nullptr;
    if (!out.claim(1u + size, at))
        return false;
    at[0] = identifier;
    fillLength(at + 1, size, contentLength);
    return true;
}

// What a build hands back: the position past what `out` wrote, and the room it left in the counter.
inline uint8_t* finish(ByteWriter& out, uint16_t& counter)
{
    counter = static_cast<uint16_t>(out.room());
    return out.position();
}

// Writes an element of identifier whose content is the low size octets of bits, most significant
// first.
inline uint8_t* buildNumber(uint8_t* position, uint16_t& counter, uint8_t identifier, uint64_t bits,
                            uint16_t size)
{
    ByteWriter out(position, counter);
    if (!writeHeader(out, identifier, size) || !out.putBigEndian(bits, size))
        return nullptr;
    return finish(out, counter);
}

} // namespace ber_detail

inline const uint8_t* BerParseLength(const uint8_t* position, uint16_t available, uint32_t& length)
{
    ByteReader in(position, available);
    if (!ber_detail::readLength(in, length))
        return nullptr;
    return in.position();
}

inline uint8_t* BerBuildLength(uint8_t* position, uint16_t& counter, uint16_t length)
{
    ByteWriter out(position, counter);
    if (!ber_detail::writeLength(out, length))
        return nullptr;
    return ber_detail::finish(out, counter);
}

inline const uint8_t* BerParseHeader(const uint8_t* position, uint16_t& counter, uint8_t& identifier)
{
    const uint8_t* content = nullptr;
    uint32_t contentLength = 0;
    if (counter == 0)
        return nullptr;
    // Tag number 31 announces the high-tag-number form, which SNMPv1 never uses.
    if ((position[0] & 0x1F) == 0x1F)
        return nullptr;
    if (ber_detail::parseElement(position, counter, identifier, content, contentLength) == 0)
        return nullptr;
    counter = static_cast<uint16_t>(contentLength); // fits: it is below the old counter
    return content;
}

inline uint8_t* BerBuildHeader(uint8_t* position, uint16_t& counter, uint8_t identifier,
                               uint16_t contentLength)
{
    ByteWriter out(position, counter);
    if (!ber_detail::writeHeader(out, identifier, contentLength))
        return nullptr;
    return ber_detail::finish(out, counter);
}

inline const uint8_t* BerParseInteger(const uint8_t* position, uint16_t& counter, uint8_t& identifier,
                                      int32_t& value, size_t width)
{
    if (width != sizeof(int32_t))
        return nullptr;
    const uint8_t* content = nullptr;
    uint32_t contentLength = 0;
    const uint32_t size =
        ber_detail::takeNonEmptyElement(position, counter, identifier, content, contentLength);
    if (size == 0)
        return nullptr;
    uint32_t bits = (content[0] & 0x80) ? 0xFFFFFFFFu : 0u;
    // Longer contents keep their last four octets (00 FF FF FF FF reads as the bits FF FF FF FF).
    for (uint32_t i = 0; i < contentLength; ++i)
        bits = (bits << 8) | content[i];
    value = static_cast<int32_t>(bits);
    return position + size;
}

inline uint8_t* BerBuildInteger(uint8_t* position, uint16_t& counter, uint8_t identifier,
                                const int32_t& value, size_t width)
{
    if (width != sizeof(int32_t))
        return nullptr;
    const uint32_t bits = static_cast<uint32_t>(value);
    // Shortest two's-complement form: drop a leading octet while the top nine bits agree.
    uint16_t size = 4;
    while (size > 1) {
        const uint32_t top9 = (bits >> (8 * size - 9)) & 0x1FFu;
        if (top9 != 0 && top9 != 0x1FF)
            break;
        --size;
    }
    return ber_detail::buildNumber(position, counter, identifier, bits, size);
}

inline uint8_t* BerBuildUnsigned(uint8_t* position, uint16_t& counter, uint8_t identifier,
                                 const uint32_t& value, size_t width)
{
    if (width != sizeof(uint32_t))
        return nullptr;
    // Five octets: 00 and the four value octets; drop leading 00 while the next octet's top bit is
    // clear, so the number stays non-negative.
    const uint64_t bits = value;
    uint16_t size = 5;
    while (size > 1 && ((bits >> (8 * size - 9)) & 0x1FFu) == 0)
        --size;
    return ber_detail::buildNumber(position, counter, identifier, bits, size);
}

inline const uint8_t* BerParseUnsigned64(const uint8_t* position, uint16_t& counter,
                                         uint8_t& identifier, uint64_t& value)
{
    const uint8_t* content = nullptr;
    uint32_t contentLength = 0;
    uint16_t within = counter;
    const uint32_t size =
        ber_detail::takeNonEmptyElement(position, within, identifier, content, contentLength);
    if (size == 0 || contentLength > 9 || (contentLength == 9 && content[0] != 0))
        return nullptr;
    uint64_t bits = 0;
    for (uint32_t i = 0; i < contentLength; ++i)
        bits = (bits << 8) | content[i];
    value = bits;
    counter = within;
    return position + size;
}

inline uint8_t* BerBuildUnsigned64(uint8_t* position, uint16_t& counter, uint8_t identifier,
                                   uint64_t value)
{
    // Octets of the value itself, then a leading 00 when its top bit is set.
    uint16_t size = 1;
    while (size < 8 && (value >> (8 * size)) != 0)
        ++size;
    const bool pad = ((value >> (8 * size - 1)) & 1u) != 0;
    ByteWriter out(position, counter);
    if (!ber_detail::writeHeader(out, identifier, static_cast<uint16_t>(size + (pad ? 1 : 0)))
        || (pad && !out.putU8(0)) || !out.putBigEndian(value, size))
        return nullptr;
    return ber_detail::finish(out, counter);
}

inline const uint8_t* BerParseString(const uint8_t* position, uint16_t& counter, uint8_t& identifier,
                                     uint8_t* buffer, uint16_t& length)
{
    const uint8_t* content = nullptr;
    uint32_t contentLength = 0;
    const uint32_t size = ber_detail::parseElement(position, counter, identifier, content, contentLength);
    if (size == 0 || contentLength > length)
        return nullptr;
    if (contentLength > 0)
        std::memcpy(buffer, content, contentLength);
    length = static_cast<uint16_t>(contentLength);
    counter = static_cast<uint16_t>(counter - size);
    return position + size;
}

inline uint8_t* BerBuildString(uint8_t* position, uint16_t& counter, uint8_t identifier,
                               const uint8_t* octets, uint16_t count)
{
    if (count > 0 && !octets)
        return nullptr;
    ByteWriter out(position, counter);
    if (!ber_detail::writeHeader(out, identifier, count) || !out.putBytes(std::span<const uint8_t>(octets, count)))
        return nullptr;
    return ber_detail::finish(out, counter);
}

inline const uint8_t* BerParseOid(const uint8_t* position, uint16_t& counter, uint8_t& identifier,
                                  uint32_t* components, uint16_t& count)
{
    const uint8_t* content = nullptr;
    uint32_t contentLength = 0;
    const uint32_t size =
        ber_detail::takeNonEmptyElement(position, counter, identifier, content, contentLength);
    if (size == 0)
        return nullptr;

    // The first place is kept for splitting the first sub-identifier into two components.
    const uint32_t room = count > 0 ? count - 1u : 0u;
    uint32_t stored = 0;
    uint32_t i = 0;
    // The common case: every sub-identifier a single octet (below 128), so each octet is a
    // component. Eight octets are checked at once; the first octet with bit 7 set hands the rest
    // to the general loop below.
    if (contentLength <= room) {
        while (i + 8 <= contentLength) {
            uint64_t eight;
            std::memcpy(&eight, content + i, sizeof eight);
            if (eight & 0x8080808080808080u)
                break;
            for (uint32_t k = 0; k < 8; ++k)
                components[1 + i + k] = content[i + k];
            i += 8;
        }
        while (i < contentLength && content[i] < 0x80) {
            components[1 + i] = content[i];
            ++i;
        }
        stored = i;
    }
    while (i < contentLength) {
        if (stored == room) // more sub-identifiers than the array holds: refused, not cut
            return nullptr;
        if (content[i] < 0x80) { // the common case: a one-octet sub-identifier
            components[1 + stored] = content[i++];
            ++stored;
            continue;
        }
        uint32_t value = 0;
        for (;;) {
            if (i == contentLength) // the last octet still announced a continuation
                return nullptr;
            const uint8_t octet = content[i++];
            if (value > (kBerMaxSubIdentifier >> 7)) // the next group would pass 2^28 - 1
                return nullptr;
            value = (value << 7) | (octet & 0x7Fu);
            if ((octet & 0x80) == 0)
                break;
        }
        components[1 + stored] = value;
        ++stored;
    }
    // X.690 8.19.4: the first two components share one sub-identifier, 40 x first + second, where
    // the first is 0, 1 or 2 and only under 2 may the second reach 40.
    const uint32_t first = components[1];
    components[0] = first < 80 ? first / 40 : 2;
    components[1] = first < 80 ? first % 40 : first - 80;
    count = static_cast<uint16_t>(stored + 1);
    return position + size;
}

inline uint8_t* BerBuildOid(uint8_t* position, uint16_t& counter, uint8_t identifier,
                            const uint32_t* components, uint16_t count)
{
    if (count < 2 || count > kBerMaxOidComponents || !components)
        return nullptr;
    if (components[0] > 2 || (components[0] < 2 && components[1] >= 40))
        return nullptr;
    // One pass: the content goes straight behind the identifier and a one-octet length, the form
    // of every content below 128 octets; a longer content moves up one octet for its 81 length.
    if (counter < 2)
        return nullptr;
    ByteWriter content(position + 2, std::min<uint16_t>(static_cast<uint16_t>(counter - 2), kBerMaxOidContent));
    // The first sub-identifier is components 0 and 1 together (X.690 8.19.4).
    if (!ber_detail::appendSubIdentifier(content, uint64_t{components[0]} * 40 + components[1]))
        return nullptr;
    const uint32_t* next = components + 2;
    const uint32_t* const end = components + count;
    // The common case: sub-identifiers of one octet each, until the first longer one, which hands
    // the rest to the loop below.
    for (; next != end && *next < 0x80; ++next) {
        if (!content.putU8(static_cast<uint8_t>(*next))) [[unlikely]]
            return nullptr;
    }
    for (; next != end; ++next) {
        if (!ber_detail::appendSubIdentifier(content, *next))
            return nullptr;
    }
    const auto used = static_cast<uint16_t>(content.used());
    ByteWriter out(position, counter);
    uint8_t* at = nullptr;
    if (used < 0x80) {
        if (!out.claim(2u + used, at)) // cannot fail: the content was written within the counter
            return nullptr;
        at[0] = identifier;
        at[1] = static_cast<uint8_t>(used);
        return ber_detail::finish(out, counter);
    }
    // At most 252 octets (63 sub-identifiers of four), so the length is 81 and one octet.
    static_assert(kBerMaxOidContent < 0x100);
    if (!out.claim(3u + used, at))
        return nullptr;
    std::memmove(at + 3, at + 2, used);
    at[0] = identifier;
    at[1] = 0x81;
    at[2] = static_cast<uint8_t>(used);
    return ber_detail::finish(out, counter);
}

inline uint8_t* BerBuildNull(uint8_t* position, uint16_t& counter, uint8_t identifier)
{
    return BerBuildHeader(position, counter, identifier, 0);
}

} // namespace morv::snmp
