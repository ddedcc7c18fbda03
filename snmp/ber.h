/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// BER (ITU-T X.690) forms of the elements SNMPv1 messages are made of, on a caller's buffer.
//
// Every routine is given a byte position and a 16-bit bytes-left counter (the octets it may still
// read or write) and returns the position just past what it consumed or wrote, or null on failure.
// After a failure the handed-back identifier, the counter and any octets written are meaningless.
// Nothing is read or written outside the counter's bound.
//
// Limits: definite lengths only (up to four length octets when parsing, 16-bit lengths when
// building), low-tag-number identifiers, 32-bit integers, OID sub-identifiers below 2^28.
#include <cstddef>
#include <cstdint>

#include <netinet/in.h>

namespace morv::snmp {

// The octets of the length at position, bounded by available (the octets that may be read there).
inline const uint8_t* BerParseLength(const uint8_t* position, uint16_t available, uint32_t& length);
inline uint8_t* BerBuildLength(uint8_t* position, uint16_t& counter, uint16_t length);

// Header of a constructed element; on success the counter holds the content length and the result
// points at the first content octet.
inline const uint8_t* BerParseHeader(const uint8_t* position, uint16_t& counter, uint8_t& identifier);
inline uint8_t* BerBuildHeader(uint8_t* position, uint16_t& counter, uint8_t identifier,
                               uint16_t contentLength);

// INTEGER-like elements of any identifier; width is the size of the caller's integer (must be 4).
inline const uint8_t* BerParseInteger(const uint8_t* position, uint16_t& counter, uint8_t& identifier,
                                      int32_t& value, size_t width);
inline uint8_t* BerBuildInteger(uint8_t* position, uint16_t& counter, uint8_t identifier,
                                const int32_t& value, size_t width);

// Counter, Gauge and TimeTicks (RFC 1155) are unsigned 32-bit numbers: their shortest form takes a
// leading 00 when the top bit is set, so 4294967295 goes out as 00 FF FF FF FF. Peers decode them
// without sign extension, so the signed form (a lone FF) would reach them as 255. The parse side is
// BerParseInteger, which keeps the last four octets. width must be 4.
inline uint8_t* BerBuildUnsigned(uint8_t* position, uint16_t& counter, uint8_t identifier,
                                 const uint32_t& value, size_t width);

// Counter64 (RFC 2578): an unsigned 64-bit number, up to nine content octets (a leading 00 keeps
// the top bit clear). The parse refuses an empty content and one of more than nine octets, and nine
// only with a leading 00; the build writes the shortest non-negative form.
inline const uint8_t* BerParseUnsigned64(const uint8_t* position, uint16_t& counter,
                                         uint8_t& identifier, uint64_t& value);
inline uint8_t* BerBuildUnsigned64(uint8_t* position, uint16_t& counter, uint8_t identifier,
                                   uint64_t value);

// OCTET STRING-like elements of any identifier. length: in the buffer's capacity, out the octets
// stored. No terminator is added.
inline const uint8_t* BerParseString(const uint8_t* position, uint16_t& counter, uint8_t& identifier,
                                     uint8_t* buffer, uint16_t& length);
inline uint8_t* BerBuildString(uint8_t* position, uint16_t& counter, uint8_t identifier,
                               const uint8_t* octets, uint16_t count);

// OBJECT IDENTIFIER elements of any identifier. count: in the array's capacity, out the number of
// components stored (the first sub-identifier v splits into two components: 0.v below 40, 1.(v-40)
// below 80, else 2.(v-80)). The build refuses what the parse would not give back: fewer than two
// components, more than 64, and the components the limits below exclude.
inline const uint8_t* BerParseOid(const uint8_t* position, uint16_t& counter, uint8_t& identifier,
                                  uint32_t* components, uint16_t& count);
inline uint8_t* BerBuildOid(uint8_t* position, uint16_t& counter, uint8_t identifier,
                            const uint32_t* components, uint16_t count);

inline uint8_t* BerBuildNull(uint8_t* position, uint16_t& counter, uint8_t identifier);

// Forward byte copy and fill; a count of 0 or less does nothing.
void CopyBytes(void* destination, const void* source, int32_t count);
void FillBytes(void* destination, uint8_t value, int32_t count);

// AF_INET, the port as given (already in network byte order) and the four address octets; the
// trailing octets of the address are left as they were.
void SetInetAddress(sockaddr_in& address, const uint8_t octets[4], uint16_t networkPort);

// Octets that BerBuildLength writes for a length (up to 65535): 1, 2 or 3.
constexpr uint16_t BerLengthSize(uint32_t length)
{
    return length < 0x80 ? 1 : (length < 0x100 ? 2 : 3);
}

// Limits of the OID routines. Parse and build accept the same OIDs: at most 64 components (63
// sub-identifiers), each sub-identifier below 2^28 and so at most four octets, a first component
// of 0, 1 or 2 and, under 0 and 1, a second component below 40 (X.690 8.19.4).
inline constexpr uint16_t kBerMaxOidComponents = 64;
inline constexpr uint32_t kBerMaxSubIdentifier = 0x0FFFFFFF;
inline constexpr uint16_t kBerMaxOidContent = 4 * (kBerMaxOidComponents - 1);
// Identifier, length octets and the longest content.
inline constexpr uint16_t kBerMaxOidElement = 1 + BerLengthSize(kBerMaxOidContent) + kBerMaxOidContent;

} // namespace morv::snmp

// The parse and build routines are defined inline; ber_inline.h says why.
#include "snmp/ber_inline.h"
