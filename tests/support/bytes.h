/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// Byte helpers shared by the tests of the byte formats.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace morv::test {

// Bytes from hexadecimal text; anything that is not a hexadecimal digit (spaces) is skipped.
inline std::vector<uint8_t> Hex(std::string_view text)
{
    std::vector<uint8_t> bytes;
    int high = -1;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (!std::isxdigit(u))
            continue;
        const int digit = std::isdigit(u) ? c - '0' : std::tolower(u) - 'a' + 10;
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(static_cast<uint8_t>(high * 16 + digit));
            high = -1;
        }
    }
    return bytes;
}

// The bytes of `parts`, one after the other.
inline std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// One BER element in the shortest definite length form (X.690), for hand-made messages.
inline std::vector<uint8_t> Tlv(uint8_t identifier, const std::vector<uint8_t>& content)
{
    std::vector<uint8_t> out{identifier};
    const size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else if (n < 0x100) {
        out.insert(out.end(), {0x81, static_cast<uint8_t>(n)});
    } else {
        out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// The first `size` bytes of `bytes` (at most all of them) in a heap block of exactly that size, so
// that a sanitizer build catches any read past the end; for no bytes a block of size 0, where any
// read at all is caught.
inline std::unique_ptr<uint8_t[]> ExactHeapCopy(std::span<const uint8_t> bytes, size_t size)
{
    size = std::min(size, bytes.size());
    auto copy = std::make_unique<uint8_t[]>(size);
    if (size > 0)
        std::memcpy(copy.get(), bytes.data(), size);
    return copy;
}
inline std::unique_ptr<uint8_t[]> ExactHeapCopy(std::span<const uint8_t> bytes)
{
    return ExactHeapCopy(bytes, bytes.size());
}

} // namespace morv::test
