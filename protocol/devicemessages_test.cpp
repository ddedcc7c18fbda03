// SPDX-License-Identifier: Apache-2.0
// Requests and answers as values, on private copies of the tables: the bytes they give, and that
// the shared tables stay untouched.
#include "protocol/devicemessages.h"

#include "protocol/results.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace morv {
namespace {

using Bytes = std::vector<uint8_t>;

// Checks the composing and decoding functions against exact bytes, result codes and sizes.
// Requests are composed into a fixed buffer and cut to their length by Sent; answers are built by
// Answer and handed straight to the decoders, with no socket between. The first two tests end by
// looking at the shared tables, which hold no value pointers as long as nothing has registered
// them in this process.
const MacAddress Target{0x00, 0xA0, 0xC9, 0x12, 0x34, 0x56};

// The buffer comes by reference, so a compose call written as the second argument has filled it
// before the copy is made. A negative result code counts as size 0 and gives an empty vector.
Bytes Sent(const std::array<uint8_t, ComposeBufferSize>& buffer, int size)
{
    return Bytes(buffer.begin(), buffer.begin() + std::max(size, 0));
}

Bytes Answer(uint8_t command, uint8_t status, const MacAddress& mac, const Bytes& records)
{
    // Starts at the full answer size, because ComposeAnswer writes into the space it is given; the
    // resize then cuts it to the length returned.
    Bytes out(AnswerBufferSize);
    out.resize(ComposeAnswer(out, command, 7, status, mac, records));
    return out;
}

// The shared tables are not registered here: a function that wrote into them would leave a value.
bool SharedTablesUntouched()
{
    return !AddressTable[0].value && !AddressTable[1].value && !DiscoveryTable[0].subAttributes[0].value
        && !DiscoveryTable[0].subAttributes[1].value;
}

TEST(DeviceMessages, RequestsAreComposedAsTheControlComposesThem)
{
    std::array<uint8_t, ComposeBufferSize> buffer{};
    {
        SCOPED_TRACE("discover");
        const Bytes request = Sent(buffer, ComposeDiscoverRequest(buffer, 0));
        // A discover request is the 36-byte header alone, without records.
        ASSERT_EQ(request.size(), 36u);
        EXPECT_EQ(request[4], CommandDiscover);
        EXPECT_TRUE(VerifyDigest(request, ""));
        // Bytes 28 to 33 hold the target MAC, all zero here because a discovery addresses no
        // single device.
        EXPECT_EQ(Bytes(request.begin() + 28, request.begin() + 34), Bytes(6, 0));
    }
    {
        SCOPED_TRACE("set");
        const Bytes request =
            Sent(buffer, ComposeSetRequest(buffer, 9, Target, {"192.168.1.10", "255.255.255.0"}, "pw"));
        // 36 bytes of header and two records of 7 bytes make 50; the password goes into the digest
        // but adds nothing to the length.
        ASSERT_EQ(request.size(), 50u);
        EXPECT_EQ(request[4], CommandSet);
        EXPECT_EQ(request[5], 9);
        // Each record is an id, two length bytes and the value. The length counts those three
        // bytes as well: 3 + 4 = 7, and C0 A8 01 0A is 192.168.1.10.
        EXPECT_EQ(Bytes(request.begin() + 36, request.end()),
                  (Bytes{0x03, 0x00, 0x07, 0xC0, 0xA8, 0x01, 0x0A, 0x04, 0x00, 0x07, 0xFF, 0xFF, 0xFF, 0x00}));
        EXPECT_EQ(Bytes(request.begin() + 28, request.begin() + 34), Bytes(Target.begin(), Target.end()));
        EXPECT_TRUE(VerifyDigest(request, "pw"));
    }
    {
        SCOPED_TRACE("get");
        const Bytes request = Sent(buffer, ComposeGetRequest(buffer, 1, Target, "pw"));
        // A get sends the same two ids without values, so each length is 3.
        EXPECT_EQ(Bytes(request.begin() + 36, request.end()), (Bytes{0x03, 0x00, 0x03, 0x04, 0x00, 0x03}));
        EXPECT_TRUE(VerifyDigest(request, "pw"));
    }
    // 300 does not fit in one byte, and the empty netmask below is no dotted decimal either.
    EXPECT_EQ(ComposeSetRequest(buffer, 0, Target, {"10.0.0.300", "255.0.0.0"}, ""), ResultBadValue);
    EXPECT_EQ(ComposeSetRequest(buffer, 0, Target, {"10.0.0.3", ""}, ""), ResultBadValue);
    EXPECT_TRUE(SharedTablesUntouched());
}

TEST(DeviceMessages, AnswersAreDecodedIntoValues)
{
    Bytes records;
    AppendDiscoveryRecords(records, "PUMP", Target, std::array<uint8_t, 4>{10, 1, 2, 3},
                           std::array<uint8_t, 4>{255, 255, 0, 0});
    DiscoveredDevice device;
    device.link = "eth1";
    EXPECT_EQ(DecodeDiscoveryAnswer(Answer(CommandDiscover, 0, Target, records), device), ResultOk);
    EXPECT_EQ(device.mac, "00A0C9123456");
    EXPECT_EQ(device.module, "PUMP");
    EXPECT_EQ(device.ip, "10.1.2.3");
    EXPECT_EQ(device.netmask, "255.255.0.0");
    EXPECT_EQ(device.link, "eth1"); // the caller's, kept

    DiscoveredDevice refused;
    // A status other than 0 decides the result by itself, so no records are needed.
    EXPECT_EQ(DecodeDiscoveryAnswer(Answer(CommandDiscover, 1, Target, {}), refused), ResultPasswordError);
    Bytes cut = records;
    cut.resize(cut.size() - 1); // the netmask record runs past the end
    EXPECT_EQ(DecodeDiscoveryAnswer(Answer(CommandDiscover, 0, Target, cut), refused), ResultBadPacket);
    EXPECT_EQ(refused.module, "PUMP"); // what came before the mismatch

    Bytes address;
    AppendRecord(address, 3, std::array<uint8_t, 4>{172, 16, 0, 9});
    AppendRecord(address, 4, std::array<uint8_t, 4>{255, 255, 240, 0});
    AddressValues values;
    EXPECT_EQ(DecodeGetAnswer(Answer(CommandGet, 0, Target, address), values), ResultOk);
    EXPECT_EQ(values, (AddressValues{"172.16.0.9", "255.255.240.0"}));
    EXPECT_EQ(DecodeGetAnswer(Answer(CommandGet, 2, Target, {}), values), ResultNotDone);

    // Statuses 0, 1 and 9 show the three kinds of outcome: done, a known failure and a status with
    // no code of its own.
    EXPECT_EQ(DecodeSetAnswer(Answer(CommandSet, 0, Target, {})), ResultOk);
    EXPECT_EQ(DecodeSetAnswer(Answer(CommandSet, 1, Target, {})), ResultPasswordError);
    EXPECT_EQ(DecodeSetAnswer(Answer(CommandSet, 9, Target, {})), ResultUnknown);
    EXPECT_TRUE(SharedTablesUntouched());
}

// The limit is what can be composed: a password of exactly the limit goes out, one byte more
// does not fit.
TEST(DeviceMessages, PasswordLimitIsTheLongestPasswordARequestCarries)
{
    // 8192 - 36 - 14 for a set and 8192 - 36 - 6 for a get, whose records are 3 bytes each.
    EXPECT_EQ(RequestPasswordLimit(CommandSet), 8142u);
    EXPECT_EQ(RequestPasswordLimit(CommandGet), 8150u);
    EXPECT_EQ(RequestPasswordLimit(CommandDiscover), 0u);
    EXPECT_EQ(RequestPasswordLimit(2), 0u);
    std::array<uint8_t, ComposeBufferSize> buffer{};
    const AddressValues values{"192.168.100.200", "255.255.255.0"};
    EXPECT_GT(ComposeSetRequest(buffer, 0, Target, values, std::string(8142, 'p')), 0);
    EXPECT_EQ(ComposeSetRequest(buffer, 0, Target, values, std::string(8143, 'p')), ResultNoMemory);
    EXPECT_GT(ComposeGetRequest(buffer, 0, Target, std::string(8150, 'p')), 0);
    EXPECT_EQ(ComposeGetRequest(buffer, 0, Target, std::string(8151, 'p')), ResultNoMemory);
}

} // namespace
} // namespace morv
