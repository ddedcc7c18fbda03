// SPDX-License-Identifier: Apache-2.0
#include "platform/addresstext.h"

namespace morv {

std::optional<uint32_t> ParseDottedQuad(std::string_view text, DottedQuadForm form)
{
    // One walk, character by character: a number is one to three digits of value 0-255, each but
    // the last ended by one dot. A zero byte or any other character ends nothing: it refuses.
    uint32_t address = 0;
    uint32_t number = 0;
    int digits = 0;
    int numbers = 0;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            if (form == DottedQuadForm::Plain && digits == 1 && number == 0)
                return std::nullopt; // a leading zero
            number = number * 10 + static_cast<uint32_t>(c - '0');
            if (++digits > 3 || number > 255)
                return std::nullopt;
        } else if (c == '.' && digits > 0 && numbers < 3) {
            address = (address << 8) | number;
            ++numbers;
            number = 0;
            digits = 0;
        } else {
            return std::nullopt;
        }
    }
    if (numbers != 3 || digits == 0)
        return std::nullopt;
    return (address << 8) | number;
}

size_t DottedQuadChars(const uint8_t* bytes, std::array<char, DottedQuadMaxChars>& text)
{
    // A number has one to three digits, so the text has at most 4 * 3 + 3 = 15 characters: each
    // number is written digit by digit, and the count stays visibly within the array.
    size_t length = 0;
    for (int i = 0; i < 4; ++i) {
        const unsigned octet = bytes[i];
        if (i > 0)
            text[length++] = '.';
        if (octet >= 100)
            text[length++] = static_cast<char>('0' + octet / 100);
        if (octet >= 10)
            text[length++] = static_cast<char>('0' + octet / 10 % 10);
        text[length++] = static_cast<char>('0' + octet % 10);
    }
    return length;
}

std::string DottedQuad(uint32_t address)
{
    const uint8_t bytes[4] = {static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
                              static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
    std::array<char, DottedQuadMaxChars> text{};
    return std::string(text.data(), DottedQuadChars(bytes, text));
}

std::string DottedQuadRefusal(std::string_view named, DottedQuadRole role)
{
    std::string out(named);
    out += role == DottedQuadRole::Address
        ? " is not a dotted-decimal IPv4 address (four numbers 0-255, as 192.168.1.20)"
        : " is not a dotted-decimal IPv4 netmask (as 255.255.255.0)";
    return out;
}

namespace {

// The value of one hexadecimal digit, or -1.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The six bytes of six digit pairs that start `stride` characters apart.
std::optional<std::array<uint8_t, 6>> ReadPairs(std::string_view text, size_t stride)
{
    std::array<uint8_t, 6> mac{};
    for (size_t pair = 0; pair < mac.size(); ++pair) {
        const int high = HexValue(text[pair * stride]);
        const int low = HexValue(text[pair * stride + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        mac[pair] = static_cast<uint8_t>(high * 16 + low);
    }
    return mac;
}

} // namespace

std::optional<std::array<uint8_t, 6>> ParseMacDigits(std::string_view text)
{
    if (text.size() != 12)
        return std::nullopt;
    return ReadPairs(text, 2);
}

std::optional<std::string> NormalizeMacText(std::string_view text)
{
    // Where the six pairs begin: packed, or with one separator between pairs.
    size_t stride = 0;
    if (text.size() == 12) {
        stride = 2;
    } else if (text.size() == 17) {
        stride = 3;
        const char separator = text[2];
        if (separator != ':' && separator != '-')
            return std::nullopt;
        for (size_t i = 2; i < text.size(); i += 3) {
            if (text[i] != separator)
                return std::nullopt;
        }
    } else {
        return std::nullopt;
    }
    const std::optional<std::array<uint8_t, 6>> mac = ReadPairs(text, stride);
    if (!mac)
        return std::nullopt;
    return MacDigits(*mac);
}

std::string MacDigits(std::span<const uint8_t, 6> bytes)
{
    constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(12);
    for (const uint8_t byte : bytes) {
        out += digits[byte >> 4];
        out += digits[byte & 0x0F];
    }
    return out;
}

std::string MacTextRefusal(std::string_view named)
{
    std::string out(named);
    out += " is neither 12 hexadecimal digits nor six pairs of them separated by colons or dashes";
    return out;
}

} // namespace morv
