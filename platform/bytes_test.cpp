// SPDX-License-Identifier: Apache-2.0
// The byte cursor and builder: every read and write at every length of input or room, from
// exact-size heap copies, so a sanitizer build sees any step outside its bytes.
#include "platform/bytes.h"

#include "tests/support/bytes.h"
#include "tests/support/prefixes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace morv {
namespace {

using test::Hex;

// One step of a walk: what it reads and how many bytes it takes.
enum class Op { U8, U16, U32, BigEndian3, BigEndian8, Bytes2, Reader3, Skip1, HostU16, HostU32 };

// One entry drives both directions: RunStep reads it and Build writes it, so the size must agree
// with what both do for that op.
struct Step {
    Op op;
    size_t size;
    uint64_t expected; // the number read; for Bytes2 and Reader3 the bytes' big-endian value
};

// 01 | 02 03 | 04 05 06 07 | 08 09 0A | 0B..12 | 13 14 | 15 16 17 | 18 | 19 1A | 1B 1C 1D 1E
const std::vector<uint8_t> Walked = Hex("01 0203 04050607 08090A 0B0C0D0E0F101112 1314 151617 18 191A 1B1C1D1E");

// The number this machine sees when the two bytes lie in memory in this order: 0x191A for 19 1A on
// a big-endian host, 0x1A19 on a little-endian one. It lets the table hold host-order steps
// without knowing the byte order.
uint16_t Host16(uint8_t a, uint8_t b)
{
    const uint8_t bytes[2] = {a, b};
    uint16_t value = 0;
    // memcpy instead of a pointer cast, which could break alignment and aliasing rules.
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// As Host16, for four bytes.
uint32_t Host32(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    const uint8_t bytes[4] = {a, b, c, d};
    uint32_t value = 0;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// The steps follow the groups of Walked in order and without gaps, 30 bytes in all. A step added
// here needs its bytes at the same place there.
const std::vector<Step> Walk = {
    {Op::U8, 1, 0x01},
    {Op::U16, 2, 0x0203},
    {Op::U32, 4, 0x04050607},
    {Op::BigEndian3, 3, 0x08090A},
    {Op::BigEndian8, 8, 0x0B0C0D0E0F101112},
    {Op::Bytes2, 2, 0x1314},
    {Op::Reader3, 3, 0x151617},
    {Op::Skip1, 1, 0},
    {Op::HostU16, 2, Host16(0x19, 0x1A)},
    {Op::HostU32, 4, Host32(0x1B, 0x1C, 0x1D, 0x1E)},
};

// Runs `step` at `reader`: whether it read, and the number it read.
bool RunStep(ByteReader& reader, const Step& step, uint64_t& value)
{
    switch (step.op) {
    case Op::U8: {
        // A local of the exact width is needed for the reference parameter. It starts at zero and
        // is copied out even on failure, so value means something only when the result is true.
        uint8_t v = 0;
        const bool ok = reader.readU8(v);
        value = v;
        return ok;
    }
    case Op::U16: {
        uint16_t v = 0;
        const bool ok = reader.readU16(v);
        value = v;
        return ok;
    }
    case Op::U32: {
        uint32_t v = 0;
        const bool ok = reader.readU32(v);
        value = v;
        return ok;
    }
    // Here value goes straight to the reader, which leaves it alone when the step fails.
    case Op::BigEndian3: return reader.readBigEndian(3, value);
    case Op::BigEndian8: return reader.readBigEndian(8, value);
    case Op::Bytes2: {
        std::span<const uint8_t> bytes;
        if (!reader.readBytes(2, bytes))
            return false;
        EXPECT_EQ(bytes.size(), 2u);
        // The bytes are joined with the first one highest, so 13 14 compares as 0x1314.
        value = (uint64_t{bytes[0]} << 8) | bytes[1];
        return true;
    }
    case Op::Reader3: {
        ByteReader inner;
        if (!reader.readReader(3, inner))
            return false;
        EXPECT_EQ(inner.left(), 3u);
        // Reading the inner cursor does not move the outer one, which already passed all three
        // bytes in readReader.
        const bool whole = inner.readBigEndian(3, value);
        EXPECT_TRUE(whole);
        EXPECT_TRUE(inner.empty());
        EXPECT_FALSE(inner.skip(1)); // the inner cursor ends where its record ends
        return whole;
    }
    // A skip yields no number, so value is set to the 0 that the table expects.
    case Op::Skip1: value = 0; return reader.skip(1);
    case Op::HostU16: {
        uint16_t v = 0;
        const bool ok = reader.readHost(v);
        value = v;
        return ok;
    }
    case Op::HostU32: {
        uint32_t v = 0;
        const bool ok = reader.readHost(v);
        value = v;
        return ok;
    }
    }
    // Reached only by a value outside the enumeration, since each listed op returns from its case.
    return false;
}

TEST(ByteReader, EveryStepReadsWhatItCoversAndNothingPastTheEnd)
{
    size_t total = 0;
    for (const Step& step : Walk)
        total += step.size;
    // Guards the table itself: if sizes and bytes disagreed, the expected offsets below would be
    // wrong.
    ASSERT_EQ(total, Walked.size());

    // With five bytes, U8 and U16 read and bring the offset to 3; U32 would need 3 + 4 = 7, so it
    // must fail with two bytes left and the cursor at offset 3. That ends the walk for this input.
    test::ForEveryPrefixAndWhole(Walked, [](std::span<const uint8_t> bytes) {
        ByteReader reader(bytes);
        size_t offset = 0;
        for (const Step& step : Walk) {
            SCOPED_TRACE(testing::Message() << "step at offset " << offset);
            // A value no step expects, so a big-endian read that reports success without storing a
            // number is noticed.
            uint64_t value = 0xDEAD;
            const bool fits = offset + step.size <= bytes.size();
            const size_t before = reader.left();
            // Asserted, because after a wrong result the offset no longer says where the cursor
            // stands.
            ASSERT_EQ(RunStep(reader, step, value), fits);
            if (!fits) {
                // A step that does not fit moves nothing: the cursor still stands where it failed.
                EXPECT_EQ(reader.left(), before);
                EXPECT_EQ(reader.position(), bytes.data() + offset);
                return;
            }
            EXPECT_EQ(value, step.expected);
            offset += step.size;
            EXPECT_EQ(reader.left(), bytes.size() - offset);
            EXPECT_EQ(reader.rest().data(), bytes.data() + offset);
        }
        // Reached only when all the steps fitted, that is, with the whole input.
        EXPECT_TRUE(reader.empty());
        uint8_t more = 0;
        EXPECT_FALSE(reader.readU8(more));
        EXPECT_FALSE(reader.peekU8(more));
    });
}

TEST(ByteReader, RefusesCountsBeyondWhatIsLeftOrWhatANumberHolds)
{
    const std::vector<uint8_t> bytes = Hex("00112233445566778899");
    struct Row {
        const char* name;
        size_t count;
        bool ok;
    };
    // Added to a pointer, the last count would wrap to four bytes before the start and look in
    // range. The reader compares the count with what is left instead, so no such sum is made.
    const Row rows[] = {
        {"all of it", 10, true},
        {"one more than left", 11, false},
        {"the largest size_t", std::numeric_limits<size_t>::max(), false},
        {"a size that wraps a pointer sum", std::numeric_limits<size_t>::max() - 3, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ByteReader reader(bytes);
        const uint8_t* at = nullptr;
        EXPECT_EQ(reader.take(row.count, at), row.ok);
        // Success uses up all ten bytes; a refusal leaves all ten.
        EXPECT_EQ(reader.left(), row.ok ? 0u : bytes.size());
        // A fresh cursor, because the first one is already at its end in the row that succeeds.
        ByteReader again(bytes);
        ByteReader inner;
        EXPECT_EQ(again.readReader(row.count, inner), row.ok);
    }
    // A number is at most eight bytes, even with more left.
    ByteReader reader(bytes);
    // Any value other than zero would do: it shows that the refused read did not write to it.
    uint64_t value = 7;
    EXPECT_FALSE(reader.readBigEndian(9, value));
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(reader.left(), bytes.size());
    // Nothing taken from nothing, not even from a cursor over no memory at all.
    ByteReader none;
    // Zero bytes are never more than what is left, so skipping none succeeds even with a null
    // position.
    EXPECT_TRUE(none.skip(0));
    EXPECT_FALSE(none.skip(1));
    uint8_t byte = 0;
    EXPECT_FALSE(none.readU8(byte));
}

TEST(ByteReader, PeekLeavesTheCursorWhereItIs)
{
    const std::vector<uint8_t> bytes = Hex("A5 5A");
    ByteReader reader(bytes);
    uint8_t value = 0;
    ASSERT_TRUE(reader.peekU8(value));
    EXPECT_EQ(value, 0xA5);
    // Both bytes are still there, so a following read would give A5 again.
    EXPECT_EQ(reader.left(), 2u);
}

// Writes the walk above with the builder: what Walked holds.
bool Build(ByteWriter& writer, const Step& step)
{
    switch (step.op) {
    // The casts in this switch lose nothing, as each expected number fits the width of its op.
    case Op::U8: return writer.putU8(static_cast<uint8_t>(step.expected));
    case Op::U16: return writer.putU16(static_cast<uint16_t>(step.expected));
    case Op::U32: return writer.putU32(static_cast<uint32_t>(step.expected));
    case Op::BigEndian3: return writer.putBigEndian(step.expected, 3);
    case Op::BigEndian8: return writer.putBigEndian(step.expected, 8);
    case Op::Bytes2:
    // Both ops are plain bytes to the writer. The number is taken apart highest byte first:
    // 0x151617 is shifted by 16, 8 and 0 and gives 15 16 17.
    case Op::Reader3: {
        std::vector<uint8_t> bytes(step.size);
        for (size_t i = 0; i < step.size; ++i)
            bytes[i] = static_cast<uint8_t>(step.expected >> (8 * (step.size - 1 - i)));
        return writer.putBytes(bytes);
    }
    // The table expects 0 for a skip, so the byte Walked holds at this place is written out here.
    case Op::Skip1: return writer.fill(1, 0x18);
    // The expected number was made from the bytes by Host16, so storing it in host order gives
    // back 19 1A on any machine.
    case Op::HostU16: return writer.putHost(static_cast<uint16_t>(step.expected));
    case Op::HostU32: return writer.putHost(static_cast<uint32_t>(step.expected));
    }
    return false;
}

TEST(ByteWriter, EveryStepWritesWithinItsRoomAtEveryRoomSize)
{
    // Walked holds only 01 to 1E, so this value cannot be mistaken for a written byte.
    constexpr uint8_t Untouched = 0xEE;
    for (size_t room = 0; room <= Walked.size(); ++room) {
        SCOPED_TRACE(testing::Message() << "room of " << room << " bytes");
        // Past the room the buffer goes on, so a write beyond it would show there.
        std::vector<uint8_t> buffer(Walked.size() + 4, Untouched);
        // The writer is told of room bytes only, although the buffer is longer.
        ByteWriter writer(buffer.data(), room);
        size_t offset = 0;
        for (const Step& step : Walk) {
            // With room for 5 bytes, U8 and U16 end at offset 3 and U32 is refused, leaving bytes
            // 3 and 4 untouched although they were free.
            const bool fits = offset + step.size <= room;
            ASSERT_EQ(Build(writer, step), fits) << "step at offset " << offset;
            if (!fits)
                break;
            offset += step.size;
            EXPECT_EQ(writer.used(), offset);
            EXPECT_EQ(writer.room(), room - offset);
        }
        // Checked again after the loop, since a refused step leaves by the break before the checks
        // inside it.
        EXPECT_EQ(writer.used(), offset);
        EXPECT_EQ(writer.position(), buffer.data() + offset);
        for (size_t i = 0; i < buffer.size(); ++i)
            EXPECT_EQ(buffer[i], i < offset ? Walked[i] : Untouched) << "byte " << i;
    }
}

TEST(ByteWriter, RefusesCountsBeyondItsRoomOrWhatANumberHolds)
{
    std::vector<uint8_t> buffer(4, 0);
    ByteWriter writer(buffer);
    uint8_t* at = nullptr;
    // None of the refusals may use up room, or the fill of exactly four bytes further down would
    // fail.
    EXPECT_FALSE(writer.claim(std::numeric_limits<size_t>::max(), at));
    EXPECT_FALSE(writer.claim(5, at));
    EXPECT_FALSE(writer.putBigEndian(0, 9));
    EXPECT_FALSE(writer.fill(5, 0xFF));
    EXPECT_EQ(writer.used(), 0u);
    EXPECT_TRUE(writer.fill(4, 0xFF));
    // The room is now zero, so even one byte is refused, while an empty span still goes in.
    EXPECT_FALSE(writer.putU8(0));
    EXPECT_TRUE(writer.putBytes({})); // nothing fits in nothing
    EXPECT_EQ(buffer, Hex("FFFFFFFF"));
}

TEST(ByteWriterAndReader, ReadBackWhatWasWritten)
{
    // Exactly as long as the walk, so the last step has to fit with no room to spare.
    std::vector<uint8_t> buffer(Walked.size());
    ByteWriter writer(buffer);
    for (const Step& step : Walk)
        ASSERT_TRUE(Build(writer, step));
    // Comparing the bytes before reading them back keeps a mistake made alike in writer and reader
    // from cancelling out.
    EXPECT_EQ(buffer, Walked);
    ByteReader reader(buffer);
    for (const Step& step : Walk) {
        uint64_t value = 0;
        ASSERT_TRUE(RunStep(reader, step, value));
        EXPECT_EQ(value, step.expected);
    }
}

} // namespace
} // namespace morv
