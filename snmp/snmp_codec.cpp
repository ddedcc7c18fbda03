// SPDX-License-Identifier: Apache-2.0
#include "snmp/snmp_codec.h"

#include <algorithm>
#include <cstring>

#include "platform/memblock_locked.h"
#include "snmp/ber.h"

namespace morv::snmp {

namespace {

constexpr uint8_t kSequence = 0x30;
constexpr uint8_t kOidIdentifier = 0x06;
constexpr uint16_t kCapacity = SNMP_MAX_MESSAGE_SIZE;
// Largest INTEGER element: identifier, length, four content octets.
constexpr uint16_t kMaxIntegerElement = 6;
// Largest unsigned element (Counter, Gauge, TimeTicks): identifier, length, 00 and four octets.
constexpr uint16_t kMaxUnsignedElement = 7;
static_assert(kBerMaxOidElement >= kMaxUnsignedElement, "every non-string value fits the area");
// The PDU fields at their largest: a Trap-PDU with the longest enterprise, a four-octet agent
// address, two integers and a time-stamp.
constexpr uint16_t kMaxPduFields =
    kBerMaxOidElement + 6 + 2 * kMaxIntegerElement + kMaxUnsignedElement;
// Everything in front of the bindings: message SEQUENCE header (up to 4), version (3), community
// (2 + 32), PDU header (up to 4), the fields, the binding list header (up to 4).
constexpr uint16_t kMaxFront = 4 + 3 + 2 + SNMP_COMMUNITY_SIZE + 4 + kMaxPduFields + 4;

bool isIntegerType(uint8_t type)
{
    return type == SNMP_TYPE_INTEGER || type == SNMP_TYPE_COUNTER || type == SNMP_TYPE_GAUGE ||
           type == SNMP_TYPE_TIMETICKS;
}

bool isStringType(uint8_t type)
{
    return type == SNMP_TYPE_OCTET_STRING || type == SNMP_TYPE_IPADDRESS || type == SNMP_TYPE_OPAQUE;
}

// noSuchObject, noSuchInstance, endOfMibView (RFC 3416): NULL content under their own identifier.
// SNMPv2c only, as Counter64 is: an SNMPv1 message with either is refused both ways.
bool isException(uint8_t type)
{
    return type == SNMP_TYPE_NO_SUCH_OBJECT || type == SNMP_TYPE_NO_SUCH_INSTANCE ||
           type == SNMP_TYPE_END_OF_MIB_VIEW;
}

// Takes a locked block of size bytes for a decoded value; false (and nothing held) when none can
// be had.
bool takeValueBlock(size_t size, MemBlockHandle& handle, void*& address)
{
    MemBlockHandle block = nullptr;
    void* locked = morv::MemBlockAllocLocked(size, block);
    if (!locked)
        return false;
    handle = block;
    address = locked;
    return true;
}

// A number of fixed size, stored in a value block of its own as the binding's value.
template <typename Number>
[[gnu::always_inline]] inline int storeNumber(SnmpVarBind& binding, Number number)
{
    MemBlockHandle block = nullptr;
    void* address = nullptr;
    if (!takeValueBlock(sizeof number, block, address))
        return SNMP_ERR_VARBIND;
    std::memcpy(address, &number, sizeof number);
    binding.valueHandle = block;
    binding.value = address;
    binding.valueLength = sizeof number;
    return SNMP_OK;
}

// Decodes the value element of a binding into a block of its own. elementSize bounds the element.
// The steps of every binding (this, parseVarBind and buildVarBind) are inlined into the loops over
// the bindings, so that positions and counters stay in registers rather than passing through
// memory from one call to the next.
[[gnu::always_inline]] inline int decodeValue(SnmpVarBind& binding, const uint8_t* element,
                                              uint16_t elementSize, bool v2)
{
    uint8_t identifier = 0;
    uint16_t counter = elementSize;
    if (isIntegerType(binding.type)) {
        int32_t number = 0;
        if (!BerParseInteger(element, counter, identifier, number, sizeof number))
            return SNMP_ERR_VARBIND;
        // Counter, Gauge and TimeTicks are unsigned (RFC 1155): a short content whose top bit is
        // set, as some agents send, reads as the unsigned number it spells (43 01 FF is 255), as
        // other managers read it.
        const uint16_t contentLength = binding.valueLength;
        if (binding.type != SNMP_TYPE_INTEGER && contentLength < 4)
            number = static_cast<int32_t>(static_cast<uint32_t>(number)
                                          & ((uint32_t{1} << (8 * contentLength)) - 1));
        return storeNumber(binding, number);
    }
    if (isStringType(binding.type)) {
        if (binding.valueLength == 0)
            return SNMP_OK; // no block for an empty string: value stays null
        MemBlockHandle block = nullptr;
        void* address = nullptr;
        if (!takeValueBlock(binding.valueLength, block, address))
            return SNMP_ERR_VARBIND;
        uint16_t stored = binding.valueLength;
        if (!BerParseString(element, counter, identifier, static_cast<uint8_t*>(address), stored)) {
            MemBlockFree(block);
            return SNMP_ERR_VARBIND;
        }
        binding.valueHandle = block;
        binding.value = address;
        return SNMP_OK;
    }
    if (binding.type == SNMP_TYPE_NULL)
        return SNMP_OK;
    if (v2 && isException(binding.type))
        return binding.valueLength == 0 ? SNMP_OK : SNMP_ERR_VARBIND;
    if (v2 && binding.type == SNMP_TYPE_COUNTER64) {
        uint64_t number = 0;
        if (!BerParseUnsigned64(element, counter, identifier, number))
            return SNMP_ERR_VARBIND;
        return storeNumber(binding, number);
    }
    if (binding.type == SNMP_TYPE_OID) {
        uint32_t components[SNMP_MAX_OID_LENGTH];
        uint16_t count = SNMP_MAX_OID_LENGTH;
        if (!BerParseOid(element, counter, identifier, components, count))
            return SNMP_ERR_VARBIND;
        const uint16_t size = static_cast<uint16_t>(count * sizeof(uint32_t));
        MemBlockHandle block = nullptr;
        void* address = nullptr;
        if (!takeValueBlock(size, block, address))
            return SNMP_ERR_VARBIND;
        std::memcpy(address, components, size);
        binding.valueHandle = block;
        binding.value = address;
        binding.valueLength = size;
        return SNMP_OK;
    }
    return SNMP_ERR_VARBIND; // not one of the nine value types
}

[[gnu::always_inline]] inline uint8_t* buildVarBind(uint8_t* position, const uint32_t* name,
                                                    uint16_t nameLength, uint8_t type,
                                                    uint16_t valueLength, const void* value,
                                                    uint16_t& counter, bool v2)
{
    // The name goes straight into place behind the shortest SEQUENCE header (two octets); the rare
    // binding that needs a longer header moves its name up once its size is known.
    if (counter < 2)
        return nullptr;
    uint16_t room = static_cast<uint16_t>(counter - 2);
    uint8_t* const nameStart = position + 2;
    const uint8_t* nameEnd = BerBuildOid(nameStart, room, kOidIdentifier, name, nameLength);
    if (!nameEnd)
        return nullptr;
    const uint16_t nameSize = static_cast<uint16_t>(nameEnd - nameStart);

    // Every value but a string is built in a small area first, so its size is known before the
    // binding's header is written; a string's size follows from its count.
    uint8_t valueElement[kBerMaxOidElement];
    uint32_t valueSize = 0;
    room = sizeof valueElement;
    const uint8_t* valueEnd = nullptr;
    if (isIntegerType(type)) {
        if (valueLength != sizeof(int32_t) || !value)
            return nullptr;
        int32_t number = 0;
        std::memcpy(&number, value, sizeof number); // the caller's integer need not be aligned
        if (type == SNMP_TYPE_INTEGER) {
            valueEnd = BerBuildInteger(valueElement, room, type, number, valueLength);
        } else {
            const uint32_t unsignedNumber = static_cast<uint32_t>(number);
            valueEnd = BerBuildUnsigned(valueElement, room, type, unsignedNumber, valueLength);
        }
    } else if (isStringType(type)) {
        if (valueLength > 0 && !value)
            return nullptr;
        valueSize = 1u + BerLengthSize(valueLength) + valueLength;
    } else if (type == SNMP_TYPE_NULL || (v2 && isException(type))) {
        valueEnd = BerBuildNull(valueElement, room, type);
    } else if (v2 && type == SNMP_TYPE_COUNTER64) {
        if (valueLength != sizeof(uint64_t) || !value)
            return nullptr;
        uint64_t number = 0;
        std::memcpy(&number, value, sizeof number);
        valueEnd = BerBuildUnsigned64(valueElement, room, type, number);
    } else if (type == SNMP_TYPE_OID) {
        const uint16_t count = static_cast<uint16_t>(valueLength / sizeof(uint32_t));
        if (count > SNMP_MAX_OID_LENGTH || (count > 0 && !value))
            return nullptr;
        uint32_t components[SNMP_MAX_OID_LENGTH];
        if (count > 0)
            std::memcpy(components, value, count * sizeof(uint32_t));
        valueEnd = BerBuildOid(valueElement, room, type, components, count);
    } else {
        return nullptr;
    }
    if (!isStringType(type)) {
        if (!valueEnd)
            return nullptr;
        valueSize = static_cast<uint32_t>(valueEnd - valueElement);
    }

    const uint32_t contentSize = nameSize + valueSize;
    if (contentSize > 0xFFFF)
        return nullptr;
    const uint32_t headerSize = 1u + BerLengthSize(contentSize);
    if (headerSize + nameSize > counter)
        return nullptr;
    if (headerSize != 2)
        std::memmove(position + headerSize, nameStart, nameSize);
    uint8_t* p = BerBuildHeader(position, counter, kSequence, static_cast<uint16_t>(contentSize));
    if (!p || counter < nameSize)
        return nullptr;
    p += nameSize;
    counter = static_cast<uint16_t>(counter - nameSize);
    if (isStringType(type))
        return BerBuildString(p, counter, type, static_cast<const uint8_t*>(value), valueLength);
    if (counter < valueSize)
        return nullptr;
    std::memcpy(p, valueElement, valueSize);
    counter = static_cast<uint16_t>(counter - valueSize);
    return p + valueSize;
}

[[gnu::always_inline]] inline const uint8_t* parseVarBind(const uint8_t* position, uint32_t* name,
                                                          uint16_t& nameLength, uint8_t& valueType,
                                                          uint16_t& valueLength,
                                                          const uint8_t*& valueElement,
                                                          uint16_t& counter)
{
    uint16_t within = counter;
    uint8_t identifier = 0;
    const uint8_t* p = BerParseHeader(position, within, identifier);
    if (!p || identifier != kSequence)
        return nullptr;
    const uint8_t* const bindingEnd = p + within;
    p = BerParseOid(p, within, identifier, name, nameLength);
    if (!p || identifier != kOidIdentifier)
        return nullptr;
    valueElement = p;
    const uint8_t* content = BerParseHeader(p, within, valueType);
    if (!content)
        return nullptr;
    valueLength = within;
    // The binding ends with its value: octets its SEQUENCE declares beyond the value make it
    // unreadable, rather than being read as the next binding.
    const uint8_t* end = content + within;
    if (end != bindingEnd)
        return nullptr;
    counter = static_cast<uint16_t>(counter - (end - position));
    return end;
}

} // namespace

uint8_t* SnmpBuildVarBind(uint8_t* position, const uint32_t* name, uint16_t nameLength, uint8_t type,
                          uint16_t valueLength, const void* value, uint16_t& counter)
{
    return buildVarBind(position, name, nameLength, type, valueLength, value, counter, false);
}

const uint8_t* SnmpParseVarBind(const uint8_t* position, uint32_t* name, uint16_t& nameLength,
                                uint8_t& valueType, uint16_t& valueLength,
                                const uint8_t*& valueElement, uint16_t& counter)
{
    return parseVarBind(position, name, nameLength, valueType, valueLength, valueElement, counter);
}

uint8_t* SnmpBuildMessageHeader(uint8_t* position, uint16_t& counter, const uint8_t* community,
                                uint16_t communityLength, int32_t version, uint16_t pduSize)
{
    uint8_t versionElement[kMaxIntegerElement];
    uint16_t room = sizeof versionElement;
    const uint8_t* versionEnd = BerBuildInteger(versionElement, room, 0x02, version, sizeof version);
    if (!versionEnd)
        return nullptr;
    const uint16_t versionSize = static_cast<uint16_t>(versionEnd - versionElement);
    const uint32_t content =
        versionSize + 1u + BerLengthSize(communityLength) + communityLength + pduSize;
    if (content > 0xFFFF)
        return nullptr;
    uint8_t* p = BerBuildHeader(position, counter, kSequence, static_cast<uint16_t>(content));
    if (!p || counter < versionSize)
        return nullptr;
    std::memcpy(p, versionElement, versionSize);
    p += versionSize;
    counter = static_cast<uint16_t>(counter - versionSize);
    return BerBuildString(p, counter, SNMP_TYPE_OCTET_STRING, community, communityLength);
}

const uint8_t* SnmpParseMessageHeader(const uint8_t* position, uint16_t& counter, uint8_t* community,
                                      uint16_t& communitySize, int32_t& version)
{
    uint8_t identifier = 0;
    const uint8_t* p = BerParseHeader(position, counter, identifier);
    if (!p || identifier != kSequence)
        return nullptr;
    p = BerParseInteger(p, counter, identifier, version, sizeof version);
    if (!p || communitySize == 0)
        return nullptr;
    uint16_t length = static_cast<uint16_t>(communitySize - 1); // room for the terminating zero
    p = BerParseString(p, counter, identifier, community, length);
    if (!p)
        return nullptr;
    community[length] = 0;
    communitySize = length;
    return p;
}

namespace {

// Building, step 1: the bindings, written from the start of out with the whole capacity as their
// space. 4031 when one cannot be encoded or does not fit.
int buildBindings(const SnmpPdu& pdu, uint8_t* out, uint16_t& size, bool v2)
{
    if (pdu.varBindCount > 0 && !pdu.varBinds)
        return SNMP_ERR_ENCODE_VARBIND;
    uint16_t space = kCapacity;
    uint8_t* p = out;
    for (uint16_t i = 0; i < pdu.varBindCount; ++i) {
        const SnmpVarBind& binding = pdu.varBinds[i];
        p = buildVarBind(p, binding.name, binding.nameLength, binding.type, binding.valueLength,
                         binding.value, space, v2);
        if (!p)
            return SNMP_ERR_ENCODE_VARBIND;
    }
    size = static_cast<uint16_t>(p - out);
    return SNMP_OK;
}

// Building, step 3: the PDU fields of either layout into area. 4034, or 4036 for the agent address.
int buildPduFields(const SnmpPdu& pdu, uint8_t* area, uint16_t areaSize, uint16_t& size)
{
    uint16_t space = areaSize;
    uint8_t* f = area;
    if (pdu.type == SNMP_PDU_TRAP) {
        f = BerBuildOid(f, space, SNMP_TYPE_OID, pdu.enterprise, pdu.enterpriseLength);
        if (!f)
            return SNMP_ERR_ENCODE_FIELD;
        uint8_t address[4];
        std::memcpy(address, &pdu.agentAddress.sin_addr, sizeof address);
        f = BerBuildString(f, space, SNMP_TYPE_IPADDRESS, address, sizeof address);
        if (!f)
            return SNMP_ERR_ENCODE_AGENT_ADDR;
        f = BerBuildInteger(f, space, SNMP_TYPE_INTEGER, pdu.genericTrap, sizeof(int32_t));
        if (f)
            f = BerBuildInteger(f, space, SNMP_TYPE_INTEGER, pdu.specificTrap, sizeof(int32_t));
        if (f)
            f = BerBuildUnsigned(f, space, SNMP_TYPE_TIMETICKS, pdu.timeStamp, sizeof(uint32_t));
    } else {
        f = BerBuildInteger(f, space, SNMP_TYPE_INTEGER, pdu.requestId, sizeof(int32_t));
        if (f)
            f = BerBuildInteger(f, space, SNMP_TYPE_INTEGER, pdu.errorStatus, sizeof(int32_t));
        if (f)
            f = BerBuildInteger(f, space, SNMP_TYPE_INTEGER, pdu.errorIndex, sizeof(int32_t));
    }
    if (!f)
        return SNMP_ERR_ENCODE_FIELD;
    size = static_cast<uint16_t>(f - area);
    return SNMP_OK;
}

// Appends octets to a small area whose size the caller has reckoned with.
uint8_t* append(uint8_t* to, const uint8_t* from, uint16_t count)
{
    std::memcpy(to, from, count);
    return to + count;
}

// Building, steps 2 to 6: everything that goes in front of bindingsSize octets of bindings
// (message header, PDU header, fields, binding list header), into front, each piece measured
// against the capacity of the whole message.
int buildFront(int32_t version, const uint8_t* community, uint16_t communityLength,
               const SnmpPdu& pdu, uint16_t bindingsSize, uint8_t* front, uint16_t& frontSize)
{
    uint8_t listHeader[4];
    uint16_t space = kCapacity;
    const uint8_t* listHeaderEnd = BerBuildHeader(listHeader, space, kSequence, bindingsSize);
    if (!listHeaderEnd)
        return SNMP_ERR_ENCODE_FIELD;
    const auto listHeaderSize = static_cast<uint16_t>(listHeaderEnd - listHeader);
    const uint32_t listSize = listHeaderSize + bindingsSize;

    uint8_t fields[kMaxPduFields];
    uint16_t fieldsSize = 0;
    if (const int result = buildPduFields(pdu, fields, sizeof fields, fieldsSize))
        return result;
    if (listSize > static_cast<uint32_t>(kCapacity - fieldsSize))
        return SNMP_ERR_MESSAGE_TOO_BIG;

    const auto pduContent = static_cast<uint16_t>(fieldsSize + listSize);
    uint8_t pduHeader[4];
    space = kCapacity;
    const uint8_t* pduHeaderEnd =
        BerBuildHeader(pduHeader, space, static_cast<uint8_t>(pdu.type & 0xFF), pduContent);
    if (!pduHeaderEnd)
        return SNMP_ERR_ENCODE_FIELD;
    const auto pduHeaderSize = static_cast<uint16_t>(pduHeaderEnd - pduHeader);
    if (pduContent > kCapacity - pduHeaderSize)
        return SNMP_ERR_MESSAGE_TOO_BIG;
    const auto pduSize = static_cast<uint16_t>(pduHeaderSize + pduContent);

    // The community comes from a 32-octet field: a longer count would read past it.
    if (communityLength > SNMP_COMMUNITY_SIZE || (communityLength > 0 && !community))
        return SNMP_ERR_ENCODE_FIELD;
    space = kCapacity;
    uint8_t* out =
        SnmpBuildMessageHeader(front, space, community, communityLength, version, pduSize);
    if (!out)
        return SNMP_ERR_ENCODE_FIELD;
    if (pduSize > space)
        return SNMP_ERR_MESSAGE_TOO_BIG;

    out = append(out, pduHeader, pduHeaderSize);
    out = append(out, fields, fieldsSize);
    out = append(out, listHeader, listHeaderSize);
    frontSize = static_cast<uint16_t>(out - front);
    return SNMP_OK;
}

} // namespace

int SnmpBuildMessage(const uint8_t* community, uint16_t communityLength, const SnmpPdu& pdu,
                     uint8_t* buffer, uint16_t& length)
{
    return SnmpBuildMessageVersion(SNMP_V1, community, communityLength, pdu, buffer, length);
}

int SnmpBuildMessageVersion(int32_t version, const uint8_t* community, uint16_t communityLength,
                            const SnmpPdu& pdu, uint8_t* buffer, uint16_t& length)
{
    length = kCapacity;
    const bool v2 = version == SNMP_V2C;
    // SNMPv2c has no Trap-PDU of the SNMPv1 layout (RFC 3416 sends SNMPv2-Trap instead).
    if ((version != SNMP_V1 && !v2) || (v2 && pdu.type == SNMP_PDU_TRAP))
        return SNMP_ERR_ENCODE_FIELD;
    // The bindings are built where the message will end up, with the whole capacity for them; what
    // goes in front of them is small, so it is put together aside and the bindings move up behind it.
    uint16_t bindingsSize = 0;
    if (const int result = buildBindings(pdu, buffer, bindingsSize, v2))
        return result;
    uint8_t front[kMaxFront];
    uint16_t frontSize = 0;
    if (const int result =
            buildFront(version, community, communityLength, pdu, bindingsSize, front, frontSize))
        return result;
    // buildFront made sure that front and bindings together stay within the capacity.
    if (bindingsSize > 0)
        std::memmove(buffer + frontSize, buffer, bindingsSize);
    std::memcpy(buffer, front, frontSize);
    length = static_cast<uint16_t>(frontSize + bindingsSize);
    return SNMP_OK;
}

namespace {

// Parsing, steps 1 and 2: message SEQUENCE, version 0 and a community (read and not used further).
// From here the counter bounds the message content; octets after the message are ignored.
// acceptV2 admits version 1 (SNMPv2c) beside 0.
int parseMessageStart(const uint8_t*& p, uint16_t& counter, int32_t& version, bool acceptV2)
{
    uint8_t community[SNMP_MAX_RECEIVED_COMMUNITY + 1];
    uint16_t communitySize = sizeof community;
    version = -1;
    p = SnmpParseMessageHeader(p, counter, community, communitySize, version);
    if (!p)
        return SNMP_ERR_MESSAGE_HEADER;
    if (version == SNMP_V1 || (acceptV2 && version == SNMP_V2C))
        return SNMP_OK;
    return SNMP_ERR_VERSION;
}

// Parsing, step 4 of a Trap-PDU: enterprise, agent-addr, generic-trap, specific-trap and
// time-stamp, each under any identifier.
int parseTrapFields(const uint8_t*& p, uint16_t& counter, SnmpPdu& pdu)
{
    uint8_t identifier = 0;
    uint16_t count = SNMP_MAX_OID_LENGTH;
    p = BerParseOid(p, counter, identifier, pdu.enterprise, count);
    if (!p)
        return SNMP_ERR_ENTERPRISE;
    pdu.enterpriseLength = count;
    uint8_t address[4];
    uint16_t addressLength = sizeof address;
    p = BerParseString(p, counter, identifier, address, addressLength);
    if (!p)
        return SNMP_ERR_AGENT_ADDR;
    // Fewer than four octets leave the rest of the address as it was.
    std::memcpy(&pdu.agentAddress.sin_addr, address, addressLength);
    p = BerParseInteger(p, counter, identifier, pdu.genericTrap, sizeof(int32_t));
    if (!p)
        return SNMP_ERR_GENERIC_TRAP;
    p = BerParseInteger(p, counter, identifier, pdu.specificTrap, sizeof(int32_t));
    if (!p)
        return SNMP_ERR_SPECIFIC_TRAP;
    int32_t timeStamp = 0;
    p = BerParseInteger(p, counter, identifier, timeStamp, sizeof timeStamp);
    if (!p)
        return SNMP_ERR_TIME_STAMP;
    pdu.timeStamp = static_cast<uint32_t>(timeStamp);
    return SNMP_OK;
}

// Parsing, step 4 of every other PDU: request-id, error-status, error-index under any identifier.
int parseRequestFields(const uint8_t*& p, uint16_t& counter, SnmpPdu& pdu)
{
    uint8_t identifier = 0;
    p = BerParseInteger(p, counter, identifier, pdu.requestId, sizeof(int32_t));
    if (!p)
        return SNMP_ERR_REQUEST_ID;
    p = BerParseInteger(p, counter, identifier, pdu.errorStatus, sizeof(int32_t));
    if (!p)
        return SNMP_ERR_ERROR_STATUS;
    p = BerParseInteger(p, counter, identifier, pdu.errorIndex, sizeof(int32_t));
    if (!p)
        return SNMP_ERR_ERROR_INDEX;
    return SNMP_OK;
}

// Parsing, steps 5 and 6: the binding list into the first `room` entries of pdu.varBinds, counting
// each binding met in varBindCount. More bindings than room: 4071, nothing written beyond.
int parseBindings(const uint8_t* p, uint16_t counter, SnmpPdu& pdu, uint16_t room, bool v2)
{
    uint8_t identifier = 0;
    p = BerParseHeader(p, counter, identifier);
    if (!p)
        return SNMP_ERR_PDU_HEADER;
    if (identifier != kSequence)
        return SNMP_ERR_VARBIND_LIST_TYPE;
    while (counter > 0) {
        if (pdu.varBindCount == room)
            return SNMP_ERR_VARBIND;
        SnmpVarBind& binding = pdu.varBinds[pdu.varBindCount++];
        binding.value = nullptr;
        binding.name[0] = 0;
        uint16_t nameLength = SNMP_MAX_OID_LENGTH;
        uint8_t valueType = 0;
        uint16_t valueLength = 0;
        const uint8_t* valueElement = nullptr;
        const uint8_t* next = parseVarBind(p, binding.name, nameLength, valueType, valueLength,
                                           valueElement, counter);
        if (!next)
            return SNMP_ERR_VARBIND;
        binding.nameLength = nameLength;
        binding.type = valueType;
        binding.valueLength = valueLength;
        const int result =
            decodeValue(binding, valueElement, static_cast<uint16_t>(next - valueElement), v2);
        if (result != SNMP_OK)
            return result;
        p = next;
    }
    return SNMP_OK;
}

} // namespace

namespace {

int parseMessage(SnmpPdu& pdu, const uint8_t* data, size_t length, uint16_t varBindCapacity,
                 int32_t& version, bool acceptV2)
{
    version = -1;
    if (!data)
        return SNMP_ERR_MESSAGE_HEADER;
    uint16_t counter = static_cast<uint16_t>(length & 0xFFFF);
    const uint8_t* p = data;
    if (const int result = parseMessageStart(p, counter, version, acceptV2))
        return result;
    const bool v2 = version == SNMP_V2C;

    // Step 3: the PDU header; from here the counter bounds the PDU content.
    uint8_t identifier = 0;
    p = BerParseHeader(p, counter, identifier);
    if (!p)
        return SNMP_ERR_PDU_HEADER;
    // An SNMPv2c message never carries the SNMPv1 Trap-PDU layout.
    if (v2 && identifier == SNMP_PDU_TRAP)
        return SNMP_ERR_PDU_HEADER;
    pdu.type = identifier;
    pdu.varBindCount = 0;

    const bool trap = identifier == SNMP_PDU_TRAP;
    if (const int result =
            trap ? parseTrapFields(p, counter, pdu) : parseRequestFields(p, counter, pdu))
        return result;
    if (trap && counter == 0)
        return SNMP_OK; // a trap without a binding list
    return parseBindings(p, counter, pdu, pdu.varBinds ? varBindCapacity : 0, v2);
}

} // namespace

int SnmpParseMessage(SnmpPdu& pdu, const uint8_t* data, size_t length, uint16_t varBindCapacity)
{
    int32_t version = -1;
    return parseMessage(pdu, data, length, varBindCapacity, version, false);
}

int SnmpParseMessageVersion(SnmpPdu& pdu, const uint8_t* data, size_t length,
                            uint16_t varBindCapacity, int32_t& version)
{
    return parseMessage(pdu, data, length, varBindCapacity, version, true);
}

int32_t SnmpPeekRequestId(const uint8_t* data, size_t length)
{
    int32_t version = -1;
    const int32_t id = SnmpPeekRequestIdVersion(data, length, version);
    return version == SNMP_V1 ? id : 0;
}

int32_t SnmpPeekRequestIdVersion(const uint8_t* data, size_t length, int32_t& version)
{
    version = -1;
    if (!data)
        return 0;
    uint16_t counter = static_cast<uint16_t>(length & 0xFFFF);
    uint8_t community[SNMP_MAX_RECEIVED_COMMUNITY + 1];
    uint16_t communitySize = sizeof community;
    int32_t read = -1;
    const uint8_t* p = SnmpParseMessageHeader(data, counter, community, communitySize, read);
    if (!p || (read != SNMP_V1 && read != SNMP_V2C))
        return 0;
    version = read;
    uint8_t identifier = 0;
    p = BerParseHeader(p, counter, identifier);
    if (!p || identifier == SNMP_PDU_TRAP)
        return 0;
    int32_t requestId = 0;
    if (!BerParseInteger(p, counter, identifier, requestId, sizeof requestId))
        return 0;
    return requestId;
}

int SnmpBuildInformResponse(const uint8_t* inform, size_t informLength, uint8_t* buffer,
                            uint16_t& length)
{
    length = 0;
    if (!inform || !buffer)
        return SNMP_ERR_MESSAGE_HEADER;
    // The Response carries the inform's version, community, request-id and binding list as they
    // came; error-status and error-index are 0 (RFC 3416, 4.2.7). The binding list is copied whole,
    // so the answer is exactly what the sender asked to be acknowledged.
    uint16_t counter = static_cast<uint16_t>(informLength & 0xFFFF);
    uint8_t community[SNMP_MAX_RECEIVED_COMMUNITY + 1];
    uint16_t communityLength = sizeof community;
    int32_t version = -1;
    const uint8_t* p = SnmpParseMessageHeader(inform, counter, community, communityLength, version);
    if (!p)
        return SNMP_ERR_MESSAGE_HEADER;
    if (version != SNMP_V2C)
        return SNMP_ERR_VERSION;
    uint8_t identifier = 0;
    p = BerParseHeader(p, counter, identifier);
    if (!p || identifier != SNMP_PDU_INFORM)
        return SNMP_ERR_PDU_HEADER;
    int32_t requestId = 0;
    int32_t ignored = 0;
    p = BerParseInteger(p, counter, identifier, requestId, sizeof requestId);
    if (!p)
        return SNMP_ERR_REQUEST_ID;
    p = BerParseInteger(p, counter, identifier, ignored, sizeof ignored);
    if (!p)
        return SNMP_ERR_ERROR_STATUS;
    p = BerParseInteger(p, counter, identifier, ignored, sizeof ignored);
    if (!p)
        return SNMP_ERR_ERROR_INDEX;
    // The binding list: its header must read and it must be the PDU's last element.
    uint16_t listCounter = counter;
    const uint8_t* listContent = BerParseHeader(p, listCounter, identifier);
    if (!listContent)
        return SNMP_ERR_PDU_HEADER;
    if (identifier != 0x30)
        return SNMP_ERR_VARBIND_LIST_TYPE;
    const auto listSize = static_cast<uint16_t>(listContent - p + listCounter);

    uint8_t fields[3 * kMaxIntegerElement];
    uint16_t space = sizeof fields;
    const int32_t zero = 0;
    uint8_t* f = BerBuildInteger(fields, space, SNMP_TYPE_INTEGER, requestId, sizeof requestId);
    if (f)
        f = BerBuildInteger(f, space, SNMP_TYPE_INTEGER, zero, sizeof zero);
    if (f)
        f = BerBuildInteger(f, space, SNMP_TYPE_INTEGER, zero, sizeof zero);
    if (!f)
        return SNMP_ERR_ENCODE_FIELD;
    const auto fieldsSize = static_cast<uint16_t>(f - fields);
    const uint32_t pduContent = fieldsSize + listSize;
    const uint32_t pduSize = 1u + BerLengthSize(pduContent) + pduContent;
    if (communityLength > SNMP_MAX_RECEIVED_COMMUNITY || pduSize > kCapacity)
        return SNMP_ERR_MESSAGE_TOO_BIG;
    space = kCapacity;
    uint8_t* out = SnmpBuildMessageHeader(buffer, space, community, communityLength, version,
                                          static_cast<uint16_t>(pduSize));
    if (!out || space < pduSize)
        return SNMP_ERR_MESSAGE_TOO_BIG;
    out = BerBuildHeader(out, space, SNMP_PDU_RESPONSE, static_cast<uint16_t>(pduContent));
    if (!out)
        return SNMP_ERR_MESSAGE_TOO_BIG;
    out = append(out, fields, fieldsSize);
    std::memcpy(out, p, listSize);
    out += listSize;
    length = static_cast<uint16_t>(out - buffer);
    return SNMP_OK;
}

} // namespace morv::snmp
