// SPDX-License-Identifier: Apache-2.0
#include "tools/morv-snmp/format.h"

#include "platform/addresstext.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace morv::snmpclient {

namespace {

// Turns bindings, traps and error codes into net-snmp style text, and command line text back into
// OIDs and encoded values. FormatVarBind joins FormatOid and FormatValue, and FormatValue picks a
// layout by the binding's type and falls back on the hex dump for octets it can't show otherwise.
// ParseValue goes the other way, with integers and OID components in the host byte order that
// FormatValue reads. Nothing is shared between calls. Parsers report bad input as nullopt, while
// formatters give some text even for a malformed value.
std::string hexBytes(const uint8_t* bytes, std::size_t count)
{
    // Sixteen octets to a line, each followed by a space, as net-snmp prints them: a line break
    // only in front of a further octet.
    std::string out;
    // Two digits, the space and the terminating NUL fill the buffer exactly.
    char octet[4];
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0 && i % 16 == 0)
            out += '\n';
        std::snprintf(octet, sizeof octet, "%02X ", bytes[i]);
        out += octet;
    }
    return out;
}

// The values that net-snmp wraps in an Opaque (an application tag 9F 76..7B in front of a short
// length), printed as it prints them; nullopt for an Opaque that holds anything else.
std::optional<std::string> wrappedOpaque(const uint8_t* bytes, std::size_t length)
{
    // The length test comes first because it guards the reads of bytes[0] and bytes[2], and it
    // also covers a null pointer with length 0. The inner length must match what follows exactly:
    // 9F 78 04 needs four more octets, seven in all.
    if (length < 3 || bytes[0] != 0x9F || bytes[2] != length - 3)
        return std::nullopt;
    const uint8_t* content = bytes + 3;
    const std::size_t size = length - 3;
    // Reads content[0] when sign is set, so each case checks the size before calling it. A
    // negative number starts from all ones, which extends its sign: the single octet FF gives -1
    // rather than 255.
    auto bigEndian = [&](bool sign) {
        uint64_t v = (sign && (content[0] & 0x80)) ? ~uint64_t{0} : 0;
        for (std::size_t i = 0; i < size; ++i)
            v = (v << 8) | content[i];
        return v;
    };
    char text[64];
    switch (bytes[1]) {
    case 0x78: { // Float
        if (size != 4)
            return std::nullopt;
        const auto bits = static_cast<uint32_t>(bigEndian(false));
        float f = 0;
        // Copies the bit pattern instead of converting the number, so C1 20 00 00 becomes
        // 0xC1200000 and prints as -10.000000.
        std::memcpy(&f, &bits, sizeof f);
        std::snprintf(text, sizeof text, "Opaque: Float: %f", static_cast<double>(f));
        return text;
    }
    case 0x79: { // Double, which net-snmp prints as a Float too
        if (size != 8)
            return std::nullopt;
        const uint64_t bits = bigEndian(false);
        double d = 0;
        std::memcpy(&d, &bits, sizeof d);
        std::snprintf(text, sizeof text, "Opaque: Float: %f", d);
        return text;
    }
    case 0x76: // Counter64
    case 0x7B: // UInt64
        // An unsigned value with its top bit set takes a leading zero octet in BER, hence nine
        // octets are accepted if the first is 0. That zero is shifted out of the 64 bits without
        // loss.
        if (size == 0 || size > 9 || (size == 9 && content[0] != 0))
            return std::nullopt;
        return std::string(bytes[1] == 0x76 ? "Opaque: Counter64: " : "Opaque: UInt64: ")
               + std::to_string(bigEndian(false));
    case 0x7A: // Int64
        if (size == 0 || size > 8)
            return std::nullopt;
        return "Opaque: Int64: " + std::to_string(static_cast<int64_t>(bigEndian(true)));
    default:
        return std::nullopt;
    }
}

// Reads a four-byte value in host order; memcpy needs no alignment of the source. A null value or
// any other length reads as 0, so a malformed number prints as 0.
uint32_t readU32(const SnmpVarBind& b)
{
    uint32_t v = 0;
    if (b.value && b.valueLength == 4)
        std::memcpy(&v, b.value, 4);
    return v;
}

// Accepts decimal digits only, without sign or space, and leaves out untouched on failure. Leading
// zeros pass as long as the text has at most ten characters.
bool parseU32(const std::string& text, uint32_t& out)
{
    // Ten digits reach at most 9999999999, so the 64-bit sum can't overflow before it is compared
    // with UINT32_MAX.
    if (text.empty() || text.size() > 10)
        return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > UINT32_MAX)
        return false;
    out = static_cast<uint32_t>(v);
    return true;
}

} // namespace

// Puts a dot in front of every component, the first included; a count of 0 gives an empty string.
std::string FormatOid(const uint32_t* components, std::size_t count)
{
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out += '.' + std::to_string(components[i]);
    return out;
}

std::string FormatTimeTicks(uint32_t ticks)
{
    // Peels off the largest unit first and keeps the remainder. 17646107 ticks leave 7 hundredths
    // and 176461 seconds, which are 2 days and 3661 seconds, printed as 1:01:01.07.
    const uint32_t centis = ticks % 100;
    uint32_t seconds = ticks / 100;
    const uint32_t days = seconds / 86400;
    seconds %= 86400;
    const uint32_t hours = seconds / 3600;
    seconds %= 3600;
    const uint32_t minutes = seconds / 60;
    seconds %= 60;
    char buf[96];
    if (days == 0)
        std::snprintf(buf, sizeof buf, "(%u) %u:%02u:%02u.%02u", ticks, hours, minutes, seconds,
                      centis);
    else
        std::snprintf(buf, sizeof buf, "(%u) %u day%s, %u:%02u:%02u.%02u", ticks, days,
                      days == 1 ? "" : "s", hours, minutes, seconds, centis);
    return buf;
}

std::string FormatValue(const SnmpVarBind& b)
{
    const auto* bytes = static_cast<const uint8_t*>(b.value);
    // A null value counts as length 0 whatever valueLength says, so the loops below and
    // wrappedOpaque don't read through it.
    const std::size_t length = bytes ? b.valueLength : 0;
    switch (b.type) {
    case SNMP_TYPE_INTEGER:
        return "INTEGER: " + std::to_string(static_cast<int32_t>(readU32(b)));
    case SNMP_TYPE_COUNTER:
        return "Counter32: " + std::to_string(readU32(b));
    case SNMP_TYPE_GAUGE:
        return "Gauge32: " + std::to_string(readU32(b));
    case SNMP_TYPE_TIMETICKS:
        return "Timeticks: " + FormatTimeTicks(readU32(b));
    case SNMP_TYPE_NULL:
        return "NULL";
    case SNMP_TYPE_COUNTER64: {
        uint64_t number = 0;
        // A length other than eight leaves the number at 0, the same rule as in readU32.
        if (bytes && length == sizeof number)
            std::memcpy(&number, bytes, sizeof number);
        return "Counter64: " + std::to_string(number);
    }
    // The SNMPv2 exceptions, in net-snmp's words, as its tools print them in place of a value.
    case SNMP_TYPE_NO_SUCH_OBJECT:
        return "No Such Object available on this agent at this OID";
    case SNMP_TYPE_NO_SUCH_INSTANCE:
        return "No Such Instance currently exists at this OID";
    case SNMP_TYPE_END_OF_MIB_VIEW:
        return "No more variables left in this MIB View (It is past the end of the MIB tree)";
    case SNMP_TYPE_OID: {
        // Each component takes four bytes in host order; a remainder of fewer than four is
        // dropped. The check below avoids a memcpy from a null pointer.
        std::vector<uint32_t> components(length / 4);
        if (!components.empty())
            std::memcpy(components.data(), bytes, components.size() * 4);
        return "OID: " + FormatOid(components.data(), components.size());
    }
    case SNMP_TYPE_IPADDRESS: {
        std::string out = "IpAddress: ";
        for (std::size_t i = 0; i < length; ++i) {
            if (i)
                out += '.';
            out += std::to_string(bytes[i]);
        }
        return out;
    }
    case SNMP_TYPE_OPAQUE:
        if (auto wrapped = wrappedOpaque(bytes, length))
            return *wrapped;
        return "OPAQUE: " + hexBytes(bytes, length);
    case SNMP_TYPE_OCTET_STRING: {
        // An empty string prints as bare quotes, without the STRING: prefix.
        if (length == 0)
            return "\"\"";
        // A single octet that is neither printable nor white space turns the whole value into hex.
        // Line breaks count as text and are printed as they are, so one binding can span several
        // lines.
        for (std::size_t i = 0; i < length; ++i) {
            if (!std::isprint(bytes[i]) && !std::isspace(bytes[i]))
                return "Hex-STRING: " + hexBytes(bytes, length);
        }
        std::string out = "STRING: \"";
        for (std::size_t i = 0; i < length; ++i) {
            if (bytes[i] == '"' || bytes[i] == '\\')
                out += '\\';
            out += static_cast<char>(bytes[i]);
        }
        return out + '"';
    }
    default:
        return "Wrong Type (0x" + hexBytes(&b.type, 1) + ")";
    }
}

std::string FormatVarBind(const SnmpVarBind& b)
{
    return FormatOid(b.name, b.nameLength) + " = " + FormatValue(b);
}

// Only a count of exactly 1 takes the singular noun and verb; 0 takes the plural.
std::string LostOnTheWayInText(unsigned long lost, const char* one, const char* many)
{
    return std::to_string(lost) + " " + (lost == 1 ? one : many) + (lost == 1 ? " was" : " were")
        + " lost on the way in and not made up (a larger receive buffer helps: raise "
          "net.core.rmem_max)";
}

std::string FormatTrapLine(const SnmpPdu& pdu)
{
    // An SNMPv2 notification: its snmpTrapOID.0, which the interface puts in enterprise; its
    // sysUpTime.0 and the rest follow as bindings.
    if (pdu.type == SNMP_PDU_TRAPV2 || pdu.type == SNMP_PDU_INFORM)
        return std::string(pdu.type == SNMP_PDU_INFORM ? "INFORM " : "TRAP2 ")
               + FormatOid(pdu.enterprise, pdu.enterpriseLength);
    // Starts out zeroed, so it is a valid empty string even if inet_ntop writes nothing.
    char address[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &pdu.agentAddress.sin_addr, address, sizeof address);
    return "TRAP " + FormatOid(pdu.enterprise, pdu.enterpriseLength) + " " + address
           + " generic=" + std::to_string(pdu.genericTrap)
           + " specific=" + std::to_string(pdu.specificTrap)
           + " uptime=" + FormatTimeTicks(pdu.timeStamp);
}

std::string ErrorStatusName(int32_t status)
{
    // The position in the table is the status number, from 0 to 18, so the order of the names must
    // not change.
    static const char* const names[] = {
        "noError",     "tooBig",         "noSuchName",        "badValue",
        "readOnly",    "genErr",         "noAccess",          "wrongType",
        "wrongLength", "wrongEncoding",  "wrongValue",        "noCreation",
        "inconsistentValue", "resourceUnavailable", "commitFailed", "undoFailed",
        "authorizationError", "notWritable", "inconsistentName"};
    // The size is cast to a signed type so that the comparison stays signed. Both -1 and 19 fall
    // through to the numbered form.
    if (status >= 0 && status < static_cast<int32_t>(std::size(names)))
        return names[status];
    return "status " + std::to_string(status);
}

std::optional<std::vector<uint32_t>> ParseOid(const std::string& text)
{
    std::string rest = text;
    // Drops one leading dot only. A second one leaves an empty component, which parseU32 refuses,
    // as it does for "1..3" and "1.3.".
    if (!rest.empty() && rest[0] == '.')
        rest.erase(0, 1);
    std::vector<uint32_t> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = rest.find('.', start);
        uint32_t v = 0;
        // Without a further dot the count is npos, and substr takes the rest of the text.
        if (!parseU32(rest.substr(start, dot == std::string::npos ? dot : dot - start), v))
            return std::nullopt;
        out.push_back(v);
        if (out.size() > SNMP_MAX_OID_LENGTH)
            return std::nullopt;
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    return out;
}

// Applies rules that ParseOid doesn't: 1.40 parses but is refused here. The size test must stay
// first, since the later ones read oid[0] and oid[1].
std::string OidProblem(const std::vector<uint32_t>& oid)
{
    if (oid.size() < 2)
        return "an OID has at least two components";
    if (oid[0] > 2)
        return "the first component is 0, 1 or 2";
    if (oid[0] < 2 && oid[1] >= 40)
        return "under 0 and 1 the second component is below 40";
    // BER packs the first two components into one number, 40 times the first plus the second, so
    // the limit applies to the sum. It is taken in 64 bits because the second component can be
    // close to 2^32.
    if (uint64_t{oid[0]} * 40 + oid[1] > kLargestSubIdentifier)
        return "the second component is too large";
    for (std::size_t i = 2; i < oid.size(); ++i) {
        if (oid[i] > kLargestSubIdentifier)
            return "component " + std::to_string(i + 1) + " is 2^28 or more";
    }
    return {};
}

std::optional<ParsedValue> ParseValue(char letter, const std::string& text)
{
    ParsedValue v;
    auto putU32 = [&](uint32_t x) {
        v.bytes.resize(4);
        std::memcpy(v.bytes.data(), &x, 4);
    };
    uint32_t u = 0;
    switch (letter) {
    case 'i': {
        const bool negative = !text.empty() && text[0] == '-';
        // The magnitude is parsed without its sign, and the negative side reaches one further:
        // -2147483648 passes, 2147483648 doesn't. A lone "-" leaves empty text and fails.
        if (!parseU32(negative ? text.substr(1) : text, u)
            || u > (negative ? 2147483648u : 2147483647u))
            return std::nullopt;
        v.type = SNMP_TYPE_INTEGER;
        // Unsigned subtraction wraps to the two's complement pattern, 5 to 0xFFFFFFFB, and avoids
        // the signed overflow that negating -2147483648 would risk.
        putU32(negative ? 0u - u : u);
        return v;
    }
    case 'u':
    case 'g':
    case 'c':
    case 't':
        if (!parseU32(text, u))
            return std::nullopt;
        v.type = letter == 'c' ? SNMP_TYPE_COUNTER
                 : letter == 't' ? SNMP_TYPE_TIMETICKS
                                 : SNMP_TYPE_GAUGE;
        putU32(u);
        return v;
    case 'a': {
        const std::optional<uint32_t> address = morv::ParseDottedQuad(text);
        if (!address)
            return std::nullopt;
        v.type = SNMP_TYPE_IPADDRESS;
        // Shifts put the octets in written order on any host, unlike putU32, which copies the
        // host's layout.
        v.bytes = {static_cast<uint8_t>(*address >> 24), static_cast<uint8_t>(*address >> 16),
                   static_cast<uint8_t>(*address >> 8), static_cast<uint8_t>(*address)};
        return v;
    }
    case 'o': {
        auto oid = ParseOid(text);
        if (!oid)
            return std::nullopt;
        v.type = SNMP_TYPE_OID;
        v.bytes.resize(oid->size() * 4);
        std::memcpy(v.bytes.data(), oid->data(), v.bytes.size());
        return v;
    }
    case 's':
        // 65535 is the largest length that fits in 16 bits. Empty text is accepted and gives an
        // empty string.
        if (text.size() > 65535)
            return std::nullopt;
        v.type = SNMP_TYPE_OCTET_STRING;
        v.bytes.assign(text.begin(), text.end());
        return v;
    case 'x': {
        // Hex digits, optionally separated by spaces or colons: "00 1A", "001a", "00:1a".
        std::string digits;
        for (char c : text) {
            // Separators are skipped wherever they stand, even inside a pair, so "0 01a" reads as
            // 00 1A. Only the total number of digits must be even.
            if (c == ' ' || c == ':')
                continue;
            if (!std::isxdigit(static_cast<unsigned char>(c)))
                return std::nullopt;
            digits += c;
        }
        if (digits.size() % 2)
            return std::nullopt;
        v.type = SNMP_TYPE_OCTET_STRING;
        for (std::size_t i = 0; i < digits.size(); i += 2)
            v.bytes.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
        return v;
    }
    case 'n':
        v.type = SNMP_TYPE_NULL;
        return v;
    default:
        return std::nullopt;
    }
}

} // namespace morv::snmpclient
