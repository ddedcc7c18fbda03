/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// Attribute tables and the conversion of attribute values between text and wire form.
// Values live in the tables as byte texts (std::string holds any 8-bit bytes).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morv {

enum AttributeType : uint8_t {
    atByte = 1,       // one byte, read as signed
    atInteger = 2,    // 32-bit signed, big-endian
    atString = 3,     // the text's bytes, no terminator
    atIpAddress = 4,  // IPv4 address, network byte order
    atMacAddress = 5, // six bytes
    atBinary = 6,     // raw bytes, shown as hexadecimal
};

enum AttributeFlags : uint32_t {
    afGet = 1, // asked for in get requests and expected in answers
    afSet = 2, // sent with its value in set requests
};

// One pair of a value-name list; a null name ends the list. For the number types `number` is the
// value; for atString `wire` is the text sent on the wire.
struct ValueNameEntry {
    int32_t number;
    const char* wire;
    const char* name;
};

struct SubAttributeEntry {
    const char* name; // null ends the list
    uint8_t id;
    uint8_t type;
    const ValueNameEntry* valueNames;
    std::optional<std::string> value; // exists only while the owning table is registered
};

struct AttributeEntry {
    const char* name; // null ends the table
    uint8_t id;
    uint8_t type;
    uint32_t flags;
    const ValueNameEntry* valueNames;
    SubAttributeEntry* subAttributes;
    std::optional<std::string> value; // exists only while the table is registered
};

// A constant description of one attribute: what a request carries or an answer holds, with no
// room for a value. Values travel beside it (AttributeValue), by id.
struct AttributeDescription {
    const char* name;
    uint8_t id;
    uint8_t type;   // AttributeType: how the value is coded
    uint32_t flags; // afGet: asked for by a get and held by answers, in this order; afSet: carried by a set
    const ValueNameEntry* valueNames;
};

// One attribute's value text, decoded from an answer or to be carried by a request.
struct AttributeValue {
    uint8_t id = 0;
    std::string text;
};
using AttributeValues = std::vector<AttributeValue>;

// What a discovery answer holds, in its order: "Module Name", "Mac Address", "IP Address",
// "Netmask". And the address a set carries and a get asks for: "IP Address", "IP Netmask".
extern const std::array<AttributeDescription, 4> DiscoveryAttributes;
extern const std::array<AttributeDescription, 2> AddressAttributes;
inline constexpr uint8_t ModuleNameId = 1;
inline constexpr uint8_t MacAddressId = 2;
inline constexpr uint8_t DiscoveryIpId = 3;
inline constexpr uint8_t DiscoveryNetmaskId = 4;
inline constexpr uint8_t IpAddressId = 3;
inline constexpr uint8_t IpNetmaskId = 4;

// The text of the value with `id`; empty when there is none.
std::string_view ValueOf(const AttributeValues& values, uint8_t id);

// The attribute records of a request for `command` described by `attributes`, with the texts of
// `values` (an attribute without one carries an empty text), into `out`: the number of bytes
// written, or a negative result code as EncodeAttributes gives it.
int EncodeValues(std::span<const AttributeDescription> attributes, const AttributeValues& values,
                 uint8_t command, std::span<uint8_t> out);

// Walks an answer's records in the order of the afGet attributes and appends each decoded value
// to `out`. ResultOk, or ResultBadPacket at the first mismatch (as DecodeAttributes).
int DecodeValues(std::span<const AttributeDescription> attributes, std::span<const uint8_t> records,
                 AttributeValues& out);

// The three tables of the system, each ended by an entry with a null name.
extern AttributeEntry DiscoveryTable[];
extern AttributeEntry AddressTable[];
extern AttributeEntry ActionTable[];

using MacAddress = std::array<uint8_t, 6>;

// Texts travel as their bytes: the one view of a text as bytes, and of bytes as a text.
inline std::span<const uint8_t> AsBytes(std::string_view text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}
inline std::string_view AsText(std::span<const uint8_t> bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Name lookups; names are compared exactly. The entry of `table` named `name`, or null.
AttributeEntry* FindEntry(AttributeEntry* table, std::string_view name);
const AttributeEntry* FindEntry(const AttributeEntry* table, std::string_view name);
// The first sub-attribute named `name` in the sub-attribute lists of the table's entries, or null.
SubAttributeEntry* FindSubAttribute(AttributeEntry* table, std::string_view name);
const SubAttributeEntry* FindSubAttribute(const AttributeEntry* table, std::string_view name);
// The value text of the entry / sub-attribute named `name`; empty when there is none or it has no
// value text (an empty text and a missing one are the same).
std::string EntryValue(const AttributeEntry* table, std::string_view name);
std::string SubAttributeValue(const AttributeEntry* table, std::string_view name);
// Sets the value text of the entry named `name`; false when the table has no such entry.
bool SetEntryValue(AttributeEntry* table, std::string_view name, std::string text);

// A device as its discovery answer describes it: the four texts decoded into the DiscoveryTable.
struct DiscoveredDevice {
    std::string mac; // 12 upper-case hexadecimal digits: the device's identity
    std::string module;
    std::string ip;
    std::string netmask;
    // The local link the answer came in on, where the caller knows it. Initialised here, so that
    // a device written with its four texts alone needs no fifth.
    std::string link{};
};

// Two answers describe a device alike: the same module name, IP address and netmask (the link
// aside: one device may answer on two links).
bool SameDeviceValues(const DiscoveredDevice& a, const DiscoveredDevice& b);

// Why answers that name one MAC but disagree stop a set before it is sent: "MAC answered with
// different values: IP NETMASK (MODULE) and IP NETMASK (MODULE); two devices may share its MAC
// address". `answers` holds each set of values once, in the order heard.
std::string MacConflictReason(const std::string& mac, const std::vector<DiscoveredDevice>& answers);

// The device whose answer was decoded last into `table` (the DiscoveryTable): its "Mac Address",
// "Module Name", "IP Address" and "Netmask" texts. The link is left empty.
DiscoveredDevice ReadDiscoveredDevice(const AttributeEntry* table);

// The device a discovery answer's values (DecodeValues by DiscoveryAttributes) describe; the link
// is left empty.
DiscoveredDevice DeviceFromValues(const AttributeValues& values);

// Gives every entry and sub-attribute a fresh empty value text / destroys them again.
void RegisterTableValues(AttributeEntry* table);
void ReleaseTableValues(AttributeEntry* table);

// Writes the attribute records of a request for `command` into `out`. Returns the number of bytes
// written, or a negative result code: ResultBadRequestType, ResultBadValueType, ResultBadValue
// (an IP address or MAC text that is not valid), ResultNoMemory (the records do not fit in `out`).
int EncodeAttributes(const AttributeEntry* table, uint8_t command, std::span<uint8_t> out);

// An attribute record on the wire: id (1 byte), length (2 bytes, big-endian, counting these three
// bytes and the value), value.
inline constexpr size_t RecordHeadSize = 3;

struct AttributeRecord {
    uint8_t id;
    std::span<const uint8_t> value;
};

// A cursor over a plain sequence of attribute records, such as the bytes behind a header.
class RecordReader {
public:
    explicit RecordReader(std::span<const uint8_t> records) : rest_(records) {}

    // The next record, and the cursor moves past it. Nullopt at the end, and at a record that does
    // not fit (its head cut short, its length field below 3 or running past the end): the cursor
    // then stays on it, so a walk can tell the two apart with atEnd().
    std::optional<AttributeRecord> next();
    bool atEnd() const { return rest_.empty(); }
    // The bytes from the cursor to the end.
    std::span<const uint8_t> rest() const { return rest_; }

private:
    std::span<const uint8_t> rest_;
};

// Walks an answer's records (the bytes after the header) in table order and stores each decoded
// value in the table. ResultOk, or ResultBadPacket at the first mismatch; a record whose length
// field is below 3 or runs past the end of `records` is a mismatch, so nothing outside is read.
int DecodeAttributes(AttributeEntry* table, std::span<const uint8_t> records);

// Converts one wire value to its text in `slot`. 0, or -1 for a length the type does not allow.
int DecodeValue(uint16_t length, uint8_t type, const ValueNameEntry* valueNames,
                const uint8_t* bytes, std::optional<std::string>& slot);

std::string NumberToText(const ValueNameEntry* list, int32_t number);
// Unnamed texts give their leading decimal integer (0 without digits); digits beyond 32 bits wrap.
int32_t TextToNumber(const ValueNameEntry* list, std::string_view text);
std::string WireToText(const ValueNameEntry* list, std::string_view wire);
std::string TextToWire(const ValueNameEntry* list, std::string_view text);

std::string MacToText(const MacAddress& mac);
// Dotted decimal of four address bytes, first byte first (as inet_ntoa renders it).
std::string IpToText(const std::array<uint8_t, 4>& bytes);
// Exactly 12 hexadecimal characters (either case); otherwise false and `mac` is left alone.
bool TextToMac(std::string_view text, MacAddress& mac);

// An owned byte buffer made from hexadecimal text or from bytes, rendered as hexadecimal text.
class RkBinaryString {
public:
    RkBinaryString() = default;
    explicit RkBinaryString(std::string_view hexText);
    RkBinaryString(const uint8_t* data, uint32_t length);
    RkBinaryString(const RkBinaryString& other) = default;
    RkBinaryString& operator=(const RkBinaryString& other) = default;

    uint32_t length() const { return static_cast<uint32_t>(bytes_.size()); }
    const uint8_t* data() const { return bytes_.empty() ? nullptr : bytes_.data(); }
    std::string toHex() const;

private:
    std::vector<uint8_t> bytes_; // char_traits<uint8_t> is not standard, so no basic_string
};

} // namespace morv
