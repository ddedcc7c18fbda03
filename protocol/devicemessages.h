/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// The requests and answers of discovery, set and get as values: composed from and decoded into
// private copies of the attribute tables, never the shared ones that a control has registered.
// For simulated devices, tools and tests that speak the protocol without a control, and for the
// limits the device operations state in advance. Pure C++: no Qt, no sockets.
#include "protocol/attributes.h"
#include "protocol/message.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morv {

// A private copy of an attribute table: the same entries and sub-attribute lists, with value texts
// of its own (registered, so empty at first). The shared table is read once, when it is copied.
class TableCopy {
public:
    explicit TableCopy(const AttributeEntry* table);
    TableCopy(const TableCopy&) = delete;
    TableCopy& operator=(const TableCopy&) = delete;

    AttributeEntry* get() { return entries_.data(); }

private:
    std::vector<AttributeEntry> entries_;
    std::vector<std::unique_ptr<std::vector<SubAttributeEntry>>> subAttributes_;
};

// An IP address and netmask as texts, as the address table holds them.
struct AddressValues {
    std::string ip;
    std::string netmask;
    bool operator==(const AddressValues&) const = default;
};

// Requests as the control composes them (ComposeRequest): the number of bytes to send from
// buffer[0], or a negative result code (ResultBadValue for an address that is not dotted
// decimal, ResultNoMemory for a password that does not fit).
int ComposeDiscoverRequest(std::span<uint8_t, ComposeBufferSize> buffer, uint8_t sequence);
int ComposeSetRequest(std::span<uint8_t, ComposeBufferSize> buffer, uint8_t sequence, const MacAddress& target,
                      const AddressValues& values, std::string_view password);
int ComposeGetRequest(std::span<uint8_t, ComposeBufferSize> buffer, uint8_t sequence, const MacAddress& target,
                      std::string_view password);

// The outcome of an answer, as the control reports it: its status's result code, and for status 0
// the decoded values (ResultBadPacket when its records do not match). The answer's header must
// have passed CheckAnswerHeader; what the records held up to a mismatch is left in the output.
int DecodeDiscoveryAnswer(std::span<const uint8_t> answer, DiscoveredDevice& device);
int DecodeGetAnswer(std::span<const uint8_t> answer, AddressValues& values);
int DecodeSetAnswer(std::span<const uint8_t> answer);

// The longest password, in bytes, that a request of `command` carries: the request is digested
// over its records followed by the password, in one buffer of ComposeBufferSize bytes. For set
// and get the records are the same size whatever the (valid) addresses; 0 for any other command,
// which carries no password.
size_t RequestPasswordLimit(uint8_t command);

} // namespace morv
