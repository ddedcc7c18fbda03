// SPDX-License-Identifier: Apache-2.0
#include "platform/neighbourdump.h"

#include "tests/support/prefixes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace morv {
namespace {

// Netlink's fields are in host byte order: the rows are written as the fields, and laid out here.
using Bytes = std::vector<uint8_t>;

// Lays out netlink datagrams by hand and checks how they are read, how a dump request is built and
// what each state bit means. Put appends single fields, Attribute and Neighbour make the parts of
// an entry, and Message wraps the joined payload in a head. The building runs from the inside
// outwards, because a length is taken from content that is already complete. The optional length
// arguments let a row claim a size its bytes do not have. The tests then walk tables of datagrams
// and expected results, sharing only constants.
template <typename T>
void Put(Bytes& bytes, T value)
{
    const size_t at = bytes.size();
    bytes.resize(at + sizeof value);
    // The pointer is taken after the resize, which may move the storage. Copying bytes also works
    // where the offset is not aligned for T.
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

// Rounds the size up to a multiple of 4 with zero bytes: 10 becomes 12, and 8 stays 8. It counts
// from the start of the vector, so the vector must begin at a record's start.
void Pad(Bytes& bytes)
{
    bytes.resize((bytes.size() + 3) & ~size_t{3}, 0);
}

// Puts the parts end to end and adds no padding, so a part that another record follows must
// already be padded. The row with three stray bytes relies on nothing being added.
Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A message: head (length, type, flags, sequence, port 0), then the payload, padded to 4 unless
// `padded` is false. `length` replaces the true length when given.
Bytes Message(uint16_t type, uint32_t sequence, const Bytes& payload, bool padded = true, int64_t length = -1)
{
    Bytes bytes;
    // The length counts the 16-byte head and the payload but not the padding added below. A 4-byte
    // payload gives 20, and an empty one gives 16.
    Put<uint32_t>(bytes, length >= 0 ? static_cast<uint32_t>(length) : static_cast<uint32_t>(16 + payload.size()));
    Put<uint16_t>(bytes, type);
    Put<uint16_t>(bytes, 2); // NLM_F_MULTI
    Put<uint32_t>(bytes, sequence);
    Put<uint32_t>(bytes, 0);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    if (padded)
        Pad(bytes);
    return bytes;
}

// An attribute: length (head included unless `length` replaces it), type, value, padding unless
// `padded` is false.
Bytes Attribute(uint16_t type, const Bytes& value, int length = -1, bool padded = true)
{
    Bytes bytes;
    // As with messages, the padding is not counted: a 6-byte hardware address gives length 10 but
    // takes 12 bytes. A replaced length changes this field alone and leaves the value's bytes as
    // they are.
    Put<uint16_t>(bytes, static_cast<uint16_t>(length >= 0 ? length : static_cast<int>(4 + value.size())));
    Put<uint16_t>(bytes, type);
    bytes.insert(bytes.end(), value.begin(), value.end());
    if (padded)
        Pad(bytes);
    return bytes;
}

// The neighbour header: family, padding, interface, state, flags, type.
Bytes Neighbour(uint8_t family, int32_t interfaceIndex, uint16_t state)
{
    // The single pad byte and the 16-bit pad bring the interface to offset 4. With state, flags
    // and type the header is 12 bytes, so attributes can follow without further padding.
    Bytes bytes{family, 0};
    Put<uint16_t>(bytes, 0);
    Put<int32_t>(bytes, interfaceIndex);
    Put<uint16_t>(bytes, state);
    bytes.push_back(0);
    bytes.push_back(1); // RTN_UNICAST
    return bytes;
}

// The numbers are written out instead of being taken from the kernel's headers, so the code under
// test is held to fixed wire values.
constexpr uint16_t NewNeighbour = 28; // RTM_NEWNEIGH
constexpr uint16_t Noop = 1, Error = 2, Done = 3;
constexpr uint16_t Destination = 1, LinkAddress = 2, CacheInfo = 3; // NDA_*
constexpr uint8_t Inet = 2, Inet6 = 10;
constexpr uint16_t Incomplete = 0x01, Reachable = 0x02, Stale = 0x04, Failed = 0x20, Permanent = 0x80;

const Bytes Target{10, 77, 1, 50};      // the address looked for, 10.77.1.50
const Bytes Other{10, 77, 1, 51};
const Bytes Mac{0x02, 0x77, 0x00, 0x00, 0x01, 0x02};
// The same address as Target, as a number: 0x0A, 0x4D, 0x01, 0x32 are 10, 77, 1, 50. The two must
// change together, or the rows that expect an entry find none.
constexpr uint32_t TargetNumber = 0x0A4D0132;
constexpr int Interface = 3;
// The rows for late answers use Sequence - 1, which is 6 here, so it must differ from this number.
constexpr uint32_t Sequence = 7;

// The cache information: confirmed, used and updated (clock ticks ago), then the reference count.
Bytes CacheInformation(uint32_t confirmed)
{
    Bytes bytes;
    // The fields after the first hold 7, 9 and 1, which no caller passes as the confirmed age, so
    // reading the wrong field would give a wrong number.
    for (const uint32_t field : {confirmed, 7u, 9u, 1u})
        Put<uint32_t>(bytes, field);
    return bytes;
}

// An empty `mac` or `cache` leaves the attribute out altogether instead of adding one without a
// value. The default cache is 16 zero bytes, the full size of the kernel's struct, and so means
// confirmed 0 ticks ago.
Bytes Entry(const Bytes& address, int32_t interfaceIndex, uint16_t state, const Bytes& mac = Mac,
            uint8_t family = Inet, uint32_t sequence = Sequence, const Bytes& cache = Bytes(16, 0))
{
    Bytes payload = Neighbour(family, interfaceIndex, state);
    payload = Join({payload, Attribute(Destination, address)});
    if (!mac.empty())
        payload = Join({payload, Attribute(LinkAddress, mac)});
    if (!cache.empty())
        payload = Join({payload, Attribute(CacheInfo, cache)});
    return Message(NewNeighbour, sequence, payload);
}

// The code of an error or end message. Errors travel as negative numbers, so -16 here must come
// back as error 16, and 0 means that there was none.
Bytes IntPayload(int32_t value)
{
    Bytes bytes;
    Put<int32_t>(bytes, value);
    return bytes;
}

// One datagram and the result expected from reading the whole of it. The confirmation age is not
// among the fields; it has a table of its own.
struct Row {
    const char* name;
    Bytes datagram;
    bool found;
    uint16_t state;
    std::string hardware;
    bool done;
    int error;
    bool malformed;
};

void ExpectPart(const NeighbourDumpPart& part, const Row& row)
{
    EXPECT_EQ(part.found, row.found);
    EXPECT_EQ(part.state, row.state);
    EXPECT_EQ(part.hardwareAddress, row.hardware);
    EXPECT_EQ(part.done, row.done);
    EXPECT_EQ(part.error, row.error);
    EXPECT_EQ(part.malformed, row.malformed);
}

TEST(NeighbourDump, FindsTheEntryOfTheAddressOnTheInterface)
{
    const Row rows[] = {
        {"the entry alone", Entry(Target, Interface, Reachable), true, Reachable, "027700000102", false, 0, false},
        {"among others, then the end",
         Join({Entry(Other, Interface, Reachable), Entry(Target, Interface, Stale), Entry(Other, 4, Reachable),
               Message(Done, Sequence, IntPayload(0))}),
         true, Stale, "027700000102", true, 0, false},
        {"permanent", Entry(Target, Interface, Permanent), true, Permanent, "027700000102", false, 0, false},
        {"failed, without a link-layer address", Entry(Target, Interface, Failed, {}), true, Failed, "", false, 0, false},
        {"incomplete", Entry(Target, Interface, Incomplete, {}), true, Incomplete, "", false, 0, false},
        {"a link-layer address of 20 bytes", Entry(Target, Interface, Reachable, Bytes(20, 0xAB)), true, Reachable, "",
         false, 0, false},
        {"after a no-op message", Join({Message(Noop, Sequence, {}), Entry(Target, Interface, Reachable)}), true,
         Reachable, "027700000102", false, 0, false},
        {"the last message without its padding",
         Message(NewNeighbour, Sequence,
                 Join({Neighbour(Inet, Interface, Reachable), Attribute(Destination, Target),
                       Attribute(LinkAddress, Mac, -1, false)}),
                 false),
         true, Reachable, "027700000102", false, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::ForEveryPrefixAndWhole(row.datagram, [&](std::span<const uint8_t> bytes) {
            const NeighbourDumpPart part = ReadNeighbourDump(bytes, Sequence, TargetNumber, Interface);
            // Only the whole datagram is held to every field of the row. For a prefix, `malformed`
            // depends on where the cut falls: between two messages it leaves a shorter but
            // well-formed datagram, inside one it leaves a record that does not fit.
            if (bytes.size() == row.datagram.size()) {
                ExpectPart(part, row);
            } else if (part.found) {
                // A cut datagram tells only what its whole messages say.
                EXPECT_EQ(part.state, row.state);
                EXPECT_EQ(part.hardwareAddress, row.hardware);
            }
        });
    }
}

// How long ago the entry was confirmed comes from its cache information, when it has one of the
// kernel's size or larger.
TEST(NeighbourDump, ReadsWhenTheEntryWasLastConfirmed)
{
    // The largest age must come back as 4294967295. Held in a signed 32-bit number it would read
    // as -1, which stands for no information. The 12-byte row is filled with ones, so reading its
    // first field despite the short size would give a large age instead of -1.
    const struct {
        const char* name;
        Bytes cache;
        int64_t ticksAgo;
    } rows[] = {
        {"confirmed 250 ticks ago", CacheInformation(250), 250},
        {"confirmed just now", CacheInformation(0), 0},
        {"the largest age", CacheInformation(0xFFFFFFFF), 0xFFFFFFFF},
        {"a longer attribute of a later kernel", Join({CacheInformation(31), Bytes(8, 0xEE)}), 31},
        {"an attribute too short", Bytes(12, 1), -1},
        {"no cache information", {}, -1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Bytes datagram = Entry(Target, Interface, Stale, Mac, Inet, Sequence, row.cache);
        const NeighbourDumpPart part = ReadNeighbourDump(datagram, Sequence, TargetNumber, Interface);
        // Stops the test when the entry is missing, since the age would then be the default -1 and
        // would even match the last two rows.
        ASSERT_TRUE(part.found);
        EXPECT_FALSE(part.malformed);
        EXPECT_EQ(part.confirmedTicksAgo, row.ticksAgo);
        // Another entry's information is never taken for the address's.
        const NeighbourDumpPart other = ReadNeighbourDump(Join({datagram, Entry(Other, Interface, Stale, Mac, Inet, Sequence,
                                                                               CacheInformation(5))}),
                                                          Sequence, TargetNumber, Interface);
        EXPECT_EQ(other.confirmedTicksAgo, row.ticksAgo);
    }
}

TEST(NeighbourDump, PassesOverOtherEntriesAndOtherAnswers)
{
    // Each row expects the fields of an entry to keep their defaults. The 5-byte destination
    // begins with the four bytes of Target, so only the check of its size turns it away. The end
    // message of request 6 must not set `done`, or a late answer would end the dump of request 7
    // too early.
    const Row rows[] = {
        {"another address", Entry(Other, Interface, Reachable), false, 0, "", false, 0, false},
        {"another interface", Entry(Target, 4, Reachable), false, 0, "", false, 0, false},
        {"an IPv6 entry", Entry(Target, Interface, Reachable, Mac, Inet6), false, 0, "", false, 0, false},
        {"a destination of another size", Entry(Bytes{10, 77, 1, 50, 0}, Interface, Reachable), false, 0, "", false,
         0, false},
        {"an earlier request's entry and end",
         Join({Entry(Target, Interface, Reachable, Mac, Inet, Sequence - 1), Message(Done, Sequence - 1, IntPayload(0))}),
         false, 0, "", false, 0, false},
        {"an earlier request's error", Message(Error, Sequence - 1, IntPayload(-16)), false, 0, "", false, 0, false},
        {"nothing", {}, false, 0, "", false, 0, false},
        {"the end alone", Message(Done, Sequence, IntPayload(0)), false, 0, "", true, 0, false},
        {"the end without a payload", Message(Done, Sequence, {}), false, 0, "", true, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ExpectPart(ReadNeighbourDump(row.datagram, Sequence, TargetNumber, Interface), row);
    }
}

TEST(NeighbourDump, ReportsErrorsAndStopsAtWhatDoesNotFit)
{
    // Used in two rows: after an end message it must stay unread, and before stray bytes it must
    // still be reported.
    const Bytes entry = Entry(Target, Interface, Reachable);
    // The false lengths fail on either side: 8 is below the message head of 16 and 2 below the
    // attribute head of 4, while 200 and 40 run past the bytes that are there. In the last row the
    // entry takes 68 bytes, so the three stray bytes start a new record too short for a head. The
    // result is then both found and malformed, because what was read before the break is kept.
    const Row rows[] = {
        {"an error answer", Message(Error, Sequence, Join({IntPayload(-16), Bytes(16, 0)})), false, 0, "", true, 16,
         false},
        {"a dump that failed", Message(Done, Sequence, IntPayload(-4)), false, 0, "", true, 4, false},
        {"the end before the entry", Join({Message(Done, Sequence, IntPayload(0)), entry}), false, 0, "", true, 0,
         false},
        {"a message length below its head", Message(NewNeighbour, Sequence, {}, true, 8), false, 0, "", false, 0,
         true},
        {"a message length past the datagram",
         Message(NewNeighbour, Sequence, Neighbour(Inet, Interface, Reachable), true, 200), false, 0, "", false, 0, true},
        {"an entry shorter than the neighbour header", Message(NewNeighbour, Sequence, Bytes(8, 0)), false, 0, "",
         false, 0, true},
        {"an attribute length below its head",
         Message(NewNeighbour, Sequence, Join({Neighbour(Inet, Interface, Reachable), Attribute(Destination, Target, 2)})),
         false, 0, "", false, 0, true},
        {"an attribute past its message",
         Message(NewNeighbour, Sequence, Join({Neighbour(Inet, Interface, Reachable), Attribute(Destination, Target, 40)})),
         false, 0, "", false, 0, true},
        {"a good entry, then three stray bytes", Join({entry, Bytes{1, 2, 3}}), true, Reachable, "027700000102", false,
         0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::ForEveryPrefixAndWhole(row.datagram, [&](std::span<const uint8_t> bytes) {
            const NeighbourDumpPart part = ReadNeighbourDump(bytes, Sequence, TargetNumber, Interface);
            // Prefixes are read too, but with no expected result: for them the test asks only that
            // the reading comes to an end.
            if (bytes.size() == row.datagram.size())
                ExpectPart(part, row);
        });
    }
}

TEST(NeighbourDump, RequestAsksForTheIpv4EntriesOfOneInterface)
{
    Bytes expected;
    // 16 bytes of message head, 12 of neighbour header and 8 of attribute make 36. No padding is
    // needed, as each part is a multiple of 4.
    Put<uint32_t>(expected, 36);     // length
    Put<uint16_t>(expected, 30);     // RTM_GETNEIGH
    // 0x001 is the request flag and 0x300 the dump flag, which is itself two bits, 0x100 and
    // 0x200.
    Put<uint16_t>(expected, 0x301);  // NLM_F_REQUEST | NLM_F_DUMP
    Put<uint32_t>(expected, 9);      // sequence
    Put<uint32_t>(expected, 0);      // port: the kernel fills it in
    expected.insert(expected.end(), {2, 0, 0, 0});   // AF_INET, padding
    // Stays 0 although the request is for interface 42: that number travels in the attribute at
    // the end.
    Put<int32_t>(expected, 0);       // no interface in the header
    Put<uint16_t>(expected, 0);      // state
    expected.insert(expected.end(), {0, 0});         // flags, type
    // 4 bytes of attribute head and 4 of value.
    Put<uint16_t>(expected, 8);      // attribute length
    Put<uint16_t>(expected, 8);      // NDA_IFINDEX
    Put<uint32_t>(expected, 42);
    EXPECT_EQ(NeighbourDumpRequest(9, 42), expected);
}

TEST(NeighbourDump, MeaningOfEachState)
{
    using Meaning = NeighbourStateMeaning;
    // A row sets one bit at most, so the order in which the function checks the bits plays no part
    // here. State 0 passes every check and reaches the final return, as INCOMPLETE does.
    const struct {
        const char* name;
        uint16_t state;
        Meaning meaning;
    } rows[] = {
        {"NONE", 0x00, Meaning::Resolving},
        {"INCOMPLETE", 0x01, Meaning::Resolving},
        {"REACHABLE", 0x02, Meaning::Answered},
        {"STALE", 0x04, Meaning::Answered},
        {"DELAY", 0x08, Meaning::Answered},
        {"PROBE", 0x10, Meaning::Answered},
        {"FAILED", 0x20, Meaning::GivenUp},
        {"NOARP", 0x40, Meaning::Unresolved},
        {"PERMANENT", 0x80, Meaning::SetByHand},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(MeaningOfNeighbourState(row.state), row.meaning);
    }
}

} // namespace
} // namespace morv
