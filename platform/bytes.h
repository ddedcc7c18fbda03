/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// One cursor over bytes to read (ByteReader) and one builder into a fixed buffer (ByteWriter), for
// every byte format of the system: the device protocol's attribute records, BER and the kernel's
// netlink records. Pure C++, header-only: the BER routines inline them into the SNMP codec, and
// nothing of them is exported from the SNMP library.
//
// Each has one bounds check (ByteReader::take, ByteWriter::claim) that every read and every write
// goes through: it is made before a byte is touched, and a step that fails moves nothing, so a
// caller can tell "ended here" from "did not fit here". Numbers are big-endian unless the name
// says host (netlink carries its heads in the host's byte order); every field is copied out or in
// one by one, never read through a struct laid over the bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

namespace morv {

class ByteReader {
public:
    constexpr ByteReader() = default;
    constexpr explicit ByteReader(std::span<const uint8_t> bytes) : at_(bytes.data()), left_(bytes.size()) {}
    constexpr ByteReader(const uint8_t* data, size_t size) : at_(data), left_(size) {}

    constexpr size_t left() const { return left_; }
    constexpr bool empty() const { return left_ == 0; }
    // Where the next read starts (one past the last byte once everything is read).
    constexpr const uint8_t* position() const { return at_; }
    constexpr std::span<const uint8_t> rest() const { return {at_, left()}; }

    // The one bounds check: the next `count` bytes at `at`, and the cursor moves past them. False,
    // with the cursor and `at` as they were, when fewer are left.
    constexpr bool take(size_t count, const uint8_t*& at)
    {
        if (count > left_)
            return false;
        at = at_;
        at_ += count;
        left_ -= count;
        return true;
    }

    constexpr bool skip(size_t count)
    {
        const uint8_t* at = nullptr;
        return take(count, at);
    }
    constexpr bool readU8(uint8_t& value)
    {
        const uint8_t* at = nullptr;
        if (!take(1, at))
            return false;
        value = at[0];
        return true;
    }
    constexpr bool readU16(uint16_t& value)
    {
        uint64_t number = 0;
        if (!readBigEndian(2, number))
            return false;
        value = static_cast<uint16_t>(number);
        return true;
    }
    constexpr bool readU32(uint32_t& value)
    {
        uint64_t number = 0;
        if (!readBigEndian(4, number))
            return false;
        value = static_cast<uint32_t>(number);
        return true;
    }
    // `count` bytes (at most 8; more is refused) as a big-endian number, the first byte highest.
    constexpr bool readBigEndian(size_t count, uint64_t& value)
    {
        const uint8_t* at = nullptr;
        if (count > 8 || !take(count, at))
            return false;
        uint64_t number = 0;
        for (size_t i = 0; i < count; ++i)
            number = (number << 8) | at[i];
        value = number;
        return true;
    }
    // The next `count` bytes as a span.
    constexpr bool readBytes(size_t count, std::span<const uint8_t>& bytes)
    {
        const uint8_t* at = nullptr;
        if (!take(count, at))
            return false;
        bytes = std::span<const uint8_t>(at, count);
        return true;
    }
    // The next `count` bytes as a cursor of their own (a record inside a record).
    constexpr bool readReader(size_t count, ByteReader& inner)
    {
        const uint8_t* at = nullptr;
        if (!take(count, at))
            return false;
        inner = ByteReader(at, count);
        return true;
    }
    // A field of sizeof(T) bytes in the host's byte order, copied out.
    template <typename T>
    bool readHost(T& value)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        const uint8_t* at = nullptr;
        if (!take(sizeof(T), at))
            return false;
        std::memcpy(&value, at, sizeof(T));
        return true;
    }
    // The next byte, without moving.
    constexpr bool peekU8(uint8_t& value) const
    {
        if (empty())
            return false;
        value = at_[0];
        return true;
    }

private:
    // The next byte and the count from it. No end pointer is formed: the BER routines are handed a
    // position and a counter, and a pointer past the caller's bytes would be undefined even unused.
    const uint8_t* at_ = nullptr;
    size_t left_ = 0;
};

class ByteWriter {
public:
    constexpr explicit ByteWriter(std::span<uint8_t> out) : begin_(out.data()), at_(out.data()), room_(out.size()) {}
    constexpr ByteWriter(uint8_t* data, size_t room) : begin_(data), at_(data), room_(room) {}

    // Bytes written so far, and the room after them.
    constexpr size_t used() const { return static_cast<size_t>(at_ - begin_); }
    constexpr size_t room() const { return room_; }
    // Where the next write goes.
    constexpr uint8_t* position() const { return at_; }

    // The one bounds check: the next `count` bytes at `at` for the caller to fill, and the builder
    // moves past them. False, with nothing moved, when the room is smaller.
    constexpr bool claim(size_t count, uint8_t*& at)
    {
        if (count > room_)
            return false;
        at = at_;
        at_ += count;
        room_ -= count;
        return true;
    }

    constexpr bool putU8(uint8_t value)
    {
        uint8_t* at = nullptr;
        if (!claim(1, at))
            return false;
        at[0] = value;
        return true;
    }
    constexpr bool putU16(uint16_t value) { return putBigEndian(value, 2); }
    constexpr bool putU32(uint32_t value) { return putBigEndian(value, 4); }
    // The low `count` bytes of `value` (at most 8; more is refused), the highest first.
    constexpr bool putBigEndian(uint64_t value, size_t count)
    {
        uint8_t* at = nullptr;
        if (count > 8 || !claim(count, at))
            return false;
        for (size_t i = 0; i < count; ++i)
            at[i] = static_cast<uint8_t>(value >> (8 * (count - 1 - i)));
        return true;
    }
    bool putBytes(std::span<const uint8_t> bytes)
    {
        uint8_t* at = nullptr;
        if (!claim(bytes.size(), at))
            return false;
        if (!bytes.empty())
            std::memcpy(at, bytes.data(), bytes.size());
        return true;
    }
    bool fill(size_t count, uint8_t value)
    {
        uint8_t* at = nullptr;
        if (!claim(count, at))
            return false;
        if (count > 0)
            std::memset(at, value, count);
        return true;
    }
    // A field of sizeof(T) bytes in the host's byte order, copied in.
    template <typename T>
    bool putHost(T value)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        uint8_t* at = nullptr;
        if (!claim(sizeof(T), at))
            return false;
        std::memcpy(at, &value, sizeof(T));
        return true;
    }

private:
    // Where the output begins, the next byte and the room from it (no end pointer, as above).
    uint8_t* begin_ = nullptr;
    uint8_t* at_ = nullptr;
    size_t room_ = 0;
};

} // namespace morv
