/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// SNMPv1 messages (RFC 1157): SnmpPdu records with their bindings to and from BER octets.
//
// The codec keeps no state and may run on any thread. Building allocates nothing; parsing reads the
// datagram where it lies and takes one memory block per decoded value that has bytes (integers,
// non-empty strings, OIDs). A decoded value's block is locked once: valueHandle holds the block,
// value its address, and the binding owns it from then on (MemBlockUnlock + MemBlockFree).
#include <cstddef>
#include <cstdint>

#include "snmp/morv_snmp.h"

namespace morv::snmp {

// Encodes the community and the PDU with its varBindCount bindings into buffer, which must hold
// SNMP_MAX_MESSAGE_SIZE octets; nothing is written beyond them. length is set to 8164 on entry and
// to the message's size on success. Returns 0, 4031, 4032, 4034 or 4036; after a failure the buffer
// holds no usable message. A communityLength above SNMP_COMMUNITY_SIZE gives 4034.
int SnmpBuildMessage(const uint8_t* community, uint16_t communityLength, const SnmpPdu& pdu,
                     uint8_t* buffer, uint16_t& length);

// Decodes a received message into pdu. length is the datagram's size (its low 16 bits are used).
// varBindCapacity is the number of entries pdu.varBinds points at. varBindCount is reset to 0 once
// the PDU header is read and counts the bindings met, a failed one included, so after an answer it
// is the number of bindings the answer carried. A message with more bindings than the capacity
// gives 4071 without touching the entries beyond; so does a value whose block cannot be taken, and
// a binding whose SEQUENCE holds octets after its value. Returns 0 or a parse code (4030, 4060 to
// 4071); on failure the record may be partly filled, and the blocks taken so far stay in their
// entries.
int SnmpParseMessage(SnmpPdu& pdu, const uint8_t* data, size_t length, uint16_t varBindCapacity);

// The request-id of a message in the request layout, or 0 when it has none (a Trap-PDU, or any
// message that cannot be read that far). Allocates nothing.
int32_t SnmpPeekRequestId(const uint8_t* data, size_t length);

// SNMPv2c beside SNMPv1. The functions above keep to SNMPv1 (version 0) exactly; these take the
// version (SNMP_V1 or SNMP_V2C). In an SNMPv2c message Counter64 and the three
// exceptions are value types, and the SNMPv1 Trap-PDU layout does not exist (build 4034, parse 4062).

// As SnmpBuildMessage, with the message's version; any other version gives 4034.
int SnmpBuildMessageVersion(int32_t version, const uint8_t* community, uint16_t communityLength,
                            const SnmpPdu& pdu, uint8_t* buffer, uint16_t& length);

// As SnmpParseMessage, accepting version 0 and 1; version receives the message's version (-1 when
// it could not be read). Other versions give 4060.
int SnmpParseMessageVersion(SnmpPdu& pdu, const uint8_t* data, size_t length,
                            uint16_t varBindCapacity, int32_t& version);

// As SnmpPeekRequestId for version 0 and 1 messages; version receives the version read (-1 when
// the message has none of the two).
int32_t SnmpPeekRequestIdVersion(const uint8_t* data, size_t length, int32_t& version);

// The Response that acknowledges a received SNMPv2c InformRequest: same version, community,
// request-id and binding list (copied as received), error-status and error-index 0. buffer holds
// SNMP_MAX_MESSAGE_SIZE octets; length is set to the Response's size. Returns 0 or a code: 4060
// (not SNMPv2c), 4061, 4062 (not an InformRequest, or no binding list), 4063 to 4065, 4030, or 4032
// when the Response would exceed 8164 octets.
int SnmpBuildInformResponse(const uint8_t* inform, size_t informLength, uint8_t* buffer,
                            uint16_t& length);

// Inner steps, on a position and bytes-left counter as the BER routines; null on failure.

// Message SEQUENCE header (content: version, community, then pduSize octets of PDU), version 0 and
// the community.
uint8_t* SnmpBuildMessageHeader(uint8_t* position, uint16_t& counter, const uint8_t* community,
                                uint16_t communityLength, int32_t version, uint16_t pduSize);

// Reads the same. community must hold communitySize octets; at most communitySize - 1 octets are
// accepted and a zero octet follows them. communitySize: in the buffer's size, out the community's
// length. On success the counter bounds the rest of the message content.
const uint8_t* SnmpParseMessageHeader(const uint8_t* position, uint16_t& counter, uint8_t* community,
                                      uint16_t& communitySize, int32_t& version);

// One binding: SEQUENCE of the name (OBJECT IDENTIFIER) and the value as its type says.
uint8_t* SnmpBuildVarBind(uint8_t* position, const uint32_t* name, uint16_t nameLength, uint8_t type,
                          uint16_t valueLength, const void* value, uint16_t& counter);

// Reads one binding's name (nameLength: in the capacity, out the component count) and the header
// of its value: the value's identifier, its content length, and where the value element starts.
// The counter is reduced by the octets up to the end of the value's content; the result points there.
// A binding whose SEQUENCE declares octets beyond its value is refused.
const uint8_t* SnmpParseVarBind(const uint8_t* position, uint32_t* name, uint16_t& nameLength,
                                uint8_t& valueType, uint16_t& valueLength,
                                const uint8_t*& valueElement, uint16_t& counter);

} // namespace morv::snmp
