// SPDX-License-Identifier: Apache-2.0
#include "protocol/devicemessages.h"

#include "protocol/results.h"

namespace morv {

// Turns plain values into request bytes and answer bytes back into values. Whatever needs a table
// builds a TableCopy that lives for that one call: composing fills it for ComposeRequest, while
// decoding hands it to AnswerResult and then reads the texts out, so nothing carries over between
// calls. Each copied sub-attribute list sits in a heap vector of its own, so the pointers into it
// hold while the outer vectors grow.
TableCopy::TableCopy(const AttributeEntry* table)
{
    for (const AttributeEntry* entry = table;; ++entry) {
        // The nameless entry that ends the table is copied before the test, so the copy ends the
        // same way.
        entries_.push_back(*entry);
        if (!entry->name)
            break;
        if (entry->subAttributes) {
            auto list = std::make_unique<std::vector<SubAttributeEntry>>();
            for (const SubAttributeEntry* sub = entry->subAttributes;; ++sub) {
                list->push_back(*sub);
                if (!sub->name)
                    break;
            }
            // Taken once the list is complete, since a push_back can move its storage; until here
            // the copied entry still points at the shared list.
            entries_.back().subAttributes = list->data();
            subAttributes_.push_back(std::move(list));
        }
    }
    // Has to come last: entries_ no longer grows, so its entries stay where they are.
    RegisterTableValues(entries_.data());
}

namespace {

// The address table of a set request carrying `values`.
void Fill(TableCopy& table, const AddressValues& values)
{
    SetEntryValue(table.get(), "IP Address", values.ip);
    SetEntryValue(table.get(), "IP Netmask", values.netmask);
}

int Decode(std::span<const uint8_t> answer, uint8_t command, AttributeEntry* table)
{
    const std::optional<MessageHeader> header = ReadHeader(answer);
    if (!header)
        return ResultBadPacket;
    return AnswerResult(*header, answer, command, table);
}

} // namespace

int ComposeDiscoverRequest(std::span<uint8_t, ComposeBufferSize> buffer, uint8_t sequence)
{
    TableCopy table(DiscoveryTable);
    return ComposeRequest(buffer, CommandDiscover, sequence, MacAddress{}, table.get(), {});
}

int ComposeSetRequest(std::span<uint8_t, ComposeBufferSize> buffer, uint8_t sequence, const MacAddress& target,
                      const AddressValues& values, std::string_view password)
{
    TableCopy table(AddressTable);
    Fill(table, values);
    return ComposeRequest(buffer, CommandSet, sequence, target, table.get(), password);
}

int ComposeGetRequest(std::span<uint8_t, ComposeBufferSize> buffer, uint8_t sequence, const MacAddress& target,
                      std::string_view password)
{
    TableCopy table(AddressTable);
    return ComposeRequest(buffer, CommandGet, sequence, target, table.get(), password);
}

int DecodeDiscoveryAnswer(std::span<const uint8_t> answer, DiscoveredDevice& device)
{
    TableCopy table(DiscoveryTable);
    const int code = Decode(answer, CommandDiscover, table.get());
    // ReadDiscoveredDevice gives a whole new device, so the caller's link is set aside and put
    // back.
    const std::string link = std::move(device.link);
    device = ReadDiscoveredDevice(table.get());
    device.link = link;
    return code;
}

int DecodeGetAnswer(std::span<const uint8_t> answer, AddressValues& values)
{
    TableCopy table(AddressTable);
    // The code is not looked at before the values are read, so a failure overwrites both outputs
    // too.
    const int code = Decode(answer, CommandGet, table.get());
    values.ip = EntryValue(table.get(), "IP Address");
    values.netmask = EntryValue(table.get(), "IP Netmask");
    return code;
}

int DecodeSetAnswer(std::span<const uint8_t> answer)
{
    return Decode(answer, CommandSet, nullptr);
}

size_t RequestPasswordLimit(uint8_t command)
{
    if (command != CommandSet && command != CommandGet)
        return 0;
    // Any valid address takes four bytes, so these stand for every set request.
    TableCopy table(AddressTable);
    Fill(table, AddressValues{"0.0.0.0", "0.0.0.0"});
    std::array<uint8_t, ComposeBufferSize> scratch{};
    const int records = EncodeAttributes(table.get(), command, std::span<uint8_t>(scratch).subspan(HeaderSize));
    if (records < 0)
        return 0;
    // For a set, 8192 - 36 for the header - two records of 7 bytes leaves 8142.
    return ComposeBufferSize - HeaderSize - static_cast<size_t>(records);
}

} // namespace morv
