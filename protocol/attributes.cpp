// SPDX-License-Identifier: Apache-2.0
#include "protocol/attributes.h"

#include "protocol/message.h"
#include "protocol/results.h"

#include "platform/addresstext.h"
#include "platform/bytes.h"

#include <charconv>
#include <cstring>
#include <type_traits>
#include <utility>

namespace morv {

// ---- The tables -----------------------------------------------------------------------------

namespace {

// What a discovery answer carries, in the order it carries it.
SubAttributeEntry DiscoverySubAttributes[] = {
    {"Module Name", 1, atString, nullptr, std::nullopt},
    {"Mac Address", 2, atMacAddress, nullptr, std::nullopt},
    {"IP Address", 3, atIpAddress, nullptr, std::nullopt},
    {"Netmask", 4, atIpAddress, nullptr, std::nullopt},
    {nullptr, 0, 0, nullptr, std::nullopt},
};

} // namespace

AttributeEntry DiscoveryTable[] = {
    {"Discovery", 0, 0, afGet, nullptr, DiscoverySubAttributes, std::nullopt},
    {nullptr, 0, 0, 0, nullptr, nullptr, std::nullopt},
};

AttributeEntry AddressTable[] = {
    {"IP Address", 3, atIpAddress, afGet | afSet, nullptr, nullptr, std::nullopt},
    {"IP Netmask", 4, atIpAddress, afGet | afSet, nullptr, nullptr, std::nullopt},
    {nullptr, 0, 0, 0, nullptr, nullptr, std::nullopt},
};

AttributeEntry ActionTable[] = {
    {"Action", 5, atByte, afSet, nullptr, nullptr, std::nullopt},
    {nullptr, 0, 0, 0, nullptr, nullptr, std::nullopt},
};

const std::array<AttributeDescription, 4> DiscoveryAttributes{{
    {"Module Name", ModuleNameId, atString, afGet, nullptr},
    {"Mac Address", MacAddressId, atMacAddress, afGet, nullptr},
    {"IP Address", DiscoveryIpId, atIpAddress, afGet, nullptr},
    {"Netmask", DiscoveryNetmaskId, atIpAddress, afGet, nullptr},
}};

const std::array<AttributeDescription, 2> AddressAttributes{{
    {"IP Address", IpAddressId, atIpAddress, afGet | afSet, nullptr},
    {"IP Netmask", IpNetmaskId, atIpAddress, afGet | afSet, nullptr},
}};

std::string_view ValueOf(const AttributeValues& values, uint8_t id)
{
    for (const AttributeValue& value : values) {
        if (value.id == id)
            return value.text;
    }
    return {};
}

DiscoveredDevice DeviceFromValues(const AttributeValues& values)
{
    DiscoveredDevice device;
    device.mac = ValueOf(values, MacAddressId);
    device.module = ValueOf(values, ModuleNameId);
    device.ip = ValueOf(values, DiscoveryIpId);
    device.netmask = ValueOf(values, DiscoveryNetmaskId);
    return device;
}

void RegisterTableValues(AttributeEntry* table)
{
    if (!table)
        return;
    for (AttributeEntry* entry = table; entry->name; ++entry) {
        if (entry->subAttributes) {
            for (SubAttributeEntry* sub = entry->subAttributes; sub->name; ++sub)
                sub->value.emplace();
        }
        entry->value.emplace();
    }
}

void ReleaseTableValues(AttributeEntry* table)
{
    if (!table)
        return;
    for (AttributeEntry* entry = table; entry->name; ++entry) {
        if (entry->subAttributes) {
            for (SubAttributeEntry* sub = entry->subAttributes; sub->name; ++sub)
                sub->value.reset();
        }
        entry->value.reset();
    }
}

// ---- Name lookups ---------------------------------------------------------------------------

namespace {

// One walk for both constnesses: Entry is AttributeEntry or const AttributeEntry.
template <typename Entry>
Entry* FindEntryIn(Entry* table, std::string_view name)
{
    for (Entry* entry = table; entry && entry->name; ++entry) {
        if (entry->name == name)
            return entry;
    }
    return nullptr;
}

template <typename Entry>
auto FindSubAttributeIn(Entry* table, std::string_view name)
    -> std::conditional_t<std::is_const_v<Entry>, const SubAttributeEntry*, SubAttributeEntry*>
{
    for (Entry* entry = table; entry && entry->name; ++entry) {
        for (SubAttributeEntry* sub = entry->subAttributes; sub && sub->name; ++sub) {
            if (sub->name == name)
                return sub;
        }
    }
    return nullptr;
}

std::string TextOf(const std::optional<std::string>& value)
{
    return value.value_or(std::string());
}

} // namespace

AttributeEntry* FindEntry(AttributeEntry* table, std::string_view name)
{
    return FindEntryIn(table, name);
}

const AttributeEntry* FindEntry(const AttributeEntry* table, std::string_view name)
{
    return FindEntryIn(table, name);
}

SubAttributeEntry* FindSubAttribute(AttributeEntry* table, std::string_view name)
{
    return FindSubAttributeIn(table, name);
}

const SubAttributeEntry* FindSubAttribute(const AttributeEntry* table, std::string_view name)
{
    return FindSubAttributeIn(table, name);
}

std::string EntryValue(const AttributeEntry* table, std::string_view name)
{
    const AttributeEntry* entry = FindEntry(table, name);
    return entry ? TextOf(entry->value) : std::string();
}

std::string SubAttributeValue(const AttributeEntry* table, std::string_view name)
{
    const SubAttributeEntry* sub = FindSubAttribute(table, name);
    return sub ? TextOf(sub->value) : std::string();
}

bool SetEntryValue(AttributeEntry* table, std::string_view name, std::string text)
{
    AttributeEntry* entry = FindEntry(table, name);
    if (!entry)
        return false;
    entry->value = std::move(text);
    return true;
}

DiscoveredDevice ReadDiscoveredDevice(const AttributeEntry* table)
{
    DiscoveredDevice device;
    device.mac = SubAttributeValue(table, "Mac Address");
    device.module = SubAttributeValue(table, "Module Name");
    device.ip = SubAttributeValue(table, "IP Address");
    device.netmask = SubAttributeValue(table, "Netmask");
    return device;
}

bool SameDeviceValues(const DiscoveredDevice& a, const DiscoveredDevice& b)
{
    return a.module == b.module && a.ip == b.ip && a.netmask == b.netmask;
}

std::string MacConflictReason(const std::string& mac, const std::vector<DiscoveredDevice>& answers)
{
    std::string text = mac + " answered with different values: ";
    for (size_t i = 0; i < answers.size(); ++i) {
        if (i > 0)
            text += i + 1 == answers.size() ? " and " : ", ";
        text += answers[i].ip + " " + answers[i].netmask + " (" + answers[i].module + ")";
    }
    return text + "; two devices may share its MAC address";
}

// ---- Texts ----------------------------------------------------------------------------------

namespace {

char AsciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    }
    return true;
}

bool IsCSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// One hexadecimal digit, read leniently: nothing is rejected, and a character is compared as a
// signed 8-bit code, so bytes above 127 count as below 'A'.
int HexDigitValue(char ch)
{
    const int c = static_cast<signed char>(ch);
    if (c < 'A')
        return c - '0';
    if (c >= 'a')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

uint8_t HexPair(char high, char low)
{
    // Modulo 256 of a possibly negative sum: the low eight bits of its two's complement.
    return static_cast<uint8_t>((HexDigitValue(high) * 16 + HexDigitValue(low)) & 0xFF);
}

constexpr char UpperHexDigits[] = "0123456789ABCDEF";

void AppendHex(std::string& out, uint8_t byte)
{
    out.push_back(UpperHexDigits[byte >> 4]);
    out.push_back(UpperHexDigits[byte & 0x0F]);
}

std::string Int32ToText(int32_t number)
{
    char text[16];
    const auto end = std::to_chars(text, text + sizeof text, number).ptr;
    return std::string(text, end);
}

// Twelve upper-case hexadecimal digits for the six bytes at `bytes`.
std::array<char, 12> MacToChars(const uint8_t* bytes)
{
    std::array<char, 12> text{};
    for (size_t i = 0; i < 6; ++i) {
        text[2 * i] = UpperHexDigits[bytes[i] >> 4];
        text[2 * i + 1] = UpperHexDigits[bytes[i] & 0x0F];
    }
    return text;
}

// The name `wire` has in the list, or `wire` itself when it has none.
std::string_view WireName(const ValueNameEntry* list, std::string_view wire)
{
    for (const ValueNameEntry* pair = list; pair && pair->name; ++pair) {
        if (pair->wire && EqualIgnoringCase(pair->wire, wire))
            return pair->name;
    }
    return wire;
}

// Puts `text` into a value slot, reusing the slot's storage: a table is decoded into over and
// over (once per discovery answer), and its texts keep their sizes from one answer to the next.
void StoreText(std::optional<std::string>& slot, std::string_view text)
{
    if (slot)
        slot->assign(text);
    else
        slot.emplace(text);
}

} // namespace

std::string IpToText(const std::array<uint8_t, 4>& bytes)
{
    std::array<char, DottedQuadMaxChars> text{};
    return std::string(text.data(), DottedQuadChars(bytes.data(), text));
}

std::string NumberToText(const ValueNameEntry* list, int32_t number)
{
    for (const ValueNameEntry* pair = list; pair && pair->name; ++pair) {
        if (pair->number == number)
            return pair->name;
    }
    return Int32ToText(number);
}

int32_t TextToNumber(const ValueNameEntry* list, std::string_view text)
{
    for (const ValueNameEntry* pair = list; pair && pair->name; ++pair) {
        if (EqualIgnoringCase(pair->name, text))
            return pair->number;
    }
    // The leading decimal integer. Digits beyond 32 bits wrap around (two's complement), so the
    // low bits that atByte sends always follow the digits typed.
    size_t i = 0;
    while (i < text.size() && IsCSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    uint32_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        magnitude = magnitude * 10u + static_cast<uint32_t>(text[i] - '0');
    if (negative)
        magnitude = 0u - magnitude;
    return static_cast<int32_t>(magnitude);
}

std::string WireToText(const ValueNameEntry* list, std::string_view wire)
{
    return std::string(WireName(list, wire));
}

std::string TextToWire(const ValueNameEntry* list, std::string_view text)
{
    for (const ValueNameEntry* pair = list; pair && pair->name; ++pair) {
        if (EqualIgnoringCase(pair->name, text))
            return pair->wire ? pair->wire : "";
    }
    return std::string(text);
}

std::string MacToText(const MacAddress& mac)
{
    const std::array<char, 12> text = MacToChars(mac.data());
    return std::string(text.data(), text.size());
}

bool TextToMac(std::string_view text, MacAddress& mac)
{
    if (text.size() != 12)
        return false;
    for (size_t i = 0; i < mac.size(); ++i)
        mac[i] = HexPair(text[2 * i], text[2 * i + 1]);
    return true;
}

RkBinaryString::RkBinaryString(std::string_view hexText)
{
    // A last odd character is ignored.
    bytes_.resize(hexText.size() / 2);
    for (size_t i = 0; i < bytes_.size(); ++i)
        bytes_[i] = HexPair(hexText[2 * i], hexText[2 * i + 1]);
}

RkBinaryString::RkBinaryString(const uint8_t* data, uint32_t length)
{
    if (data && length)
        bytes_.assign(data, data + length);
}

std::string RkBinaryString::toHex() const
{
    std::string text;
    text.reserve(bytes_.size() * 2);
    for (uint8_t byte : bytes_)
        AppendHex(text, byte);
    return text;
}

// ---- Values ---------------------------------------------------------------------------------

int DecodeValue(uint16_t length, uint8_t type, const ValueNameEntry* valueNames,
                const uint8_t* bytes, std::optional<std::string>& slot)
{
    switch (type) {
    case atByte:
        if (length != 1)
            return -1;
        slot = NumberToText(valueNames, static_cast<int8_t>(bytes[0]));
        return 0;
    case atInteger: {
        if (length != 4)
            return -1;
        const uint32_t raw = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) |
                             (uint32_t{bytes[2]} << 8) | uint32_t{bytes[3]};
        slot = NumberToText(valueNames, static_cast<int32_t>(raw));
        return 0;
    }
    case atString: {
        // The text ends at the value's end or at its first zero byte.
        size_t size = 0;
        while (size < length && bytes[size] != 0)
            ++size;
        StoreText(slot, WireName(valueNames, AsText(std::span(bytes, size))));
        return 0;
    }
    case atIpAddress: {
        if (length != 4)
            return -1;
        // Without printf or an allocation: every discovery answer carries two addresses.
        std::array<char, DottedQuadMaxChars> text{};
        StoreText(slot, std::string_view(text.data(), DottedQuadChars(bytes, text)));
        return 0;
    }
    case atMacAddress: {
        if (length != 6)
            return -1;
        const std::array<char, 12> text = MacToChars(bytes);
        StoreText(slot, std::string_view(text.data(), text.size()));
        return 0;
    }
    case atBinary:
        slot = RkBinaryString(bytes, length).toHex();
        return 0;
    default:
        // A type this system does not know leaves the text as it was.
        return 0;
    }
}

namespace {

constexpr size_t MaxRecordValue = 0xFFFF - RecordHeadSize; // the length field is 16 bits

// Writes records into a fixed output, refusing any that would not fit: a record goes in whole or
// not at all.
class RecordWriter {
public:
    explicit RecordWriter(std::span<uint8_t> out) : out_(out) {}

    bool append(uint8_t id, std::span<const uint8_t> value)
    {
        if (value.size() > MaxRecordValue)
            return false;
        const size_t length = RecordHeadSize + value.size();
        uint8_t* at = nullptr;
        if (!out_.claim(length, at))
            return false;
        ByteWriter record(at, length);
        return record.putU8(id) && record.putU16(static_cast<uint16_t>(length)) && record.putBytes(value);
    }

    size_t used() const { return out_.used(); }

private:
    ByteWriter out_;
};

// The wire bytes of an entry's value text for a set request, or the result code that refuses it.
int EncodeValue(uint8_t type, const ValueNameEntry* valueNames, std::string_view text, std::string& wire)
{
    switch (type) {
    case atByte:
        wire.assign(1, static_cast<char>(TextToNumber(valueNames, text) & 0xFF));
        return ResultOk;
    case atInteger: {
        const auto number = static_cast<uint32_t>(TextToNumber(valueNames, text));
        wire = {static_cast<char>(number >> 24), static_cast<char>((number >> 16) & 0xFF),
                static_cast<char>((number >> 8) & 0xFF), static_cast<char>(number & 0xFF)};
        return ResultOk;
    }
    case atString:
        wire = TextToWire(valueNames, text);
        return ResultOk;
    case atIpAddress: {
        // Only a plain dotted-decimal address goes out: anything else would reach the device as
        // 255.255.255.255.
        const std::optional<uint32_t> address = ParseDottedQuad(text);
        if (!address)
            return ResultBadValue;
        wire = {static_cast<char>(*address >> 24), static_cast<char>((*address >> 16) & 0xFF),
                static_cast<char>((*address >> 8) & 0xFF), static_cast<char>(*address & 0xFF)};
        return ResultOk;
    }
    case atMacAddress: {
        MacAddress mac{};
        if (!TextToMac(text, mac))
            return ResultBadValue;
        wire.assign(AsText(mac));
        return ResultOk;
    }
    case atBinary: {
        const RkBinaryString binary(text);
        wire.assign(AsText(std::span(binary.data(), binary.length())));
        return ResultOk;
    }
    default:
        return ResultBadValueType;
    }
}

} // namespace

namespace {

// A get request asks for every entry with afGet: a bare record head each, no value.
int EncodeGet(const AttributeEntry* table, RecordWriter& writer)
{
    for (const AttributeEntry* entry = table; entry->name; ++entry) {
        if ((entry->flags & afGet) && !writer.append(entry->id, {}))
            return ResultNoMemory;
    }
    return static_cast<int>(writer.used());
}

// A set request carries every entry with afSet, with its value.
int EncodeSet(const AttributeEntry* table, RecordWriter& writer)
{
    std::string wire;
    for (const AttributeEntry* entry = table; entry->name; ++entry) {
        if (!(entry->flags & afSet))
            continue;
        const std::string_view text = entry->value ? std::string_view(*entry->value) : std::string_view();
        const int code = EncodeValue(entry->type, entry->valueNames, text, wire);
        if (code != ResultOk)
            return code;
        if (!writer.append(entry->id, AsBytes(wire)))
            return ResultNoMemory;
    }
    return static_cast<int>(writer.used());
}

} // namespace

int EncodeValues(std::span<const AttributeDescription> attributes, const AttributeValues& values,
                 uint8_t command, std::span<uint8_t> out)
{
    if (attributes.empty())
        return 0;
    RecordWriter writer(out);
    switch (command) {
    case CommandDiscover:
        return 0;
    case CommandGet:
        for (const AttributeDescription& attribute : attributes) {
            if ((attribute.flags & afGet) && !writer.append(attribute.id, {}))
                return ResultNoMemory;
        }
        return static_cast<int>(writer.used());
    case CommandSet: {
        std::string wire;
        for (const AttributeDescription& attribute : attributes) {
            if (!(attribute.flags & afSet))
                continue;
            const int code = EncodeValue(attribute.type, attribute.valueNames, ValueOf(values, attribute.id), wire);
            if (code != ResultOk)
                return code;
            if (!writer.append(attribute.id, AsBytes(wire)))
                return ResultNoMemory;
        }
        return static_cast<int>(writer.used());
    }
    default:
        return ResultBadRequestType;
    }
}

int EncodeAttributes(const AttributeEntry* table, uint8_t command, std::span<uint8_t> out)
{
    // An empty table encodes to nothing for any command, even one that is refused otherwise.
    if (!table || !table->name)
        return 0;
    RecordWriter writer(out);
    switch (command) {
    case CommandDiscover: return 0; // a discovery request carries no attributes
    case CommandGet: return EncodeGet(table, writer);
    case CommandSet: return EncodeSet(table, writer);
    default: return ResultBadRequestType;
    }
}

std::optional<AttributeRecord> RecordReader::next()
{
    // The head must be there, and its length, which counts the head too, must cover the head and
    // stay within what is left: the cursor's own bounds check takes the whole record before any of
    // it is used, so no walk reads outside its input, however the lengths lie. A record that does
    // not fit is not followed, and the reader stays on it.
    ByteReader cursor(rest_);
    uint8_t id = 0;
    uint16_t length = 0;
    std::span<const uint8_t> value;
    if (!cursor.readU8(id) || !cursor.readU16(length) || length < RecordHeadSize
        || !cursor.readBytes(length - RecordHeadSize, value))
        return std::nullopt;
    rest_ = cursor.rest();
    return AttributeRecord{id, value};
}

namespace {

// One expected record at the reader: it must be there and whole, carry `id`, and its value must
// decode into `slot`.
bool DecodeRecord(RecordReader& reader, uint8_t id, uint8_t type, const ValueNameEntry* valueNames,
                  std::optional<std::string>& slot)
{
    const std::optional<AttributeRecord> record = reader.next();
    if (!record || record->id != id)
        return false;
    // Below 65533: the length field is 16 bits and counts the head.
    const auto length = static_cast<uint16_t>(record->value.size());
    return DecodeValue(length, type, valueNames, record->value.data(), slot) == 0;
}

} // namespace

int DecodeValues(std::span<const AttributeDescription> attributes, std::span<const uint8_t> records,
                 AttributeValues& out)
{
    RecordReader reader(records);
    std::optional<std::string> slot;
    out.reserve(out.size() + attributes.size());
    for (const AttributeDescription& attribute : attributes) {
        if (!(attribute.flags & afGet))
            continue;
        if (!DecodeRecord(reader, attribute.id, attribute.type, attribute.valueNames, slot))
            return ResultBadPacket;
        out.push_back({attribute.id, slot ? std::move(*slot) : std::string()});
        slot.reset();
    }
    return ResultOk;
}

int DecodeAttributes(AttributeEntry* table, std::span<const uint8_t> records)
{
    if (!table)
        return ResultOk;
    RecordReader reader(records);
    for (AttributeEntry* entry = table; entry->name; ++entry) {
        if (entry->subAttributes) {
            for (SubAttributeEntry* sub = entry->subAttributes; sub->name; ++sub) {
                if (!DecodeRecord(reader, sub->id, sub->type, sub->valueNames, sub->value))
                    return ResultBadPacket;
            }
        } else if (entry->flags & afGet) {
            if (!DecodeRecord(reader, entry->id, entry->type, entry->valueNames, entry->value))
                return ResultBadPacket;
        }
    }
    return ResultOk;
}

} // namespace morv
