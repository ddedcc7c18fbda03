// SPDX-License-Identifier: Apache-2.0
#include "snmp/request_table.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <QCoreApplication>

#include <cstring>
#include <vector>

#include "platform/memblock_testing.h"
#include "platform/msgwindow.h"
#include "platform/tick.h"
#include "snmp/snmp_codec.h"
#include "snmp/snmp_module.h"

namespace morv::snmp {
namespace {

// Drives the request table, the trap registrations and the answer handling through their public
// functions, using a fake tick and windows of a test class. A test stores entries or feeds in
// encoded datagrams, moves fakeNow where time matters, and pumps the event loop so that posted
// messages reach clientProc, which appends them to the shared notes vector. The base fixture
// resets clock and notes before a test; afterwards it empties both tables and checks that no
// memory block is left over. The answer fixture adds helpers that send a request and play the
// agent, and static callbacks that copy what a receive shows them.
struct Note {
    MorvWindow window;
    uint32_t message;
    uintptr_t wParam;
    uint32_t id;
    // Lets a test compare whole vectors of notes, so a missing, extra or reordered message fails
    // as surely as a wrong field.
    bool operator==(const Note&) const = default;
};
// Global because the window procedure is a plain function without access to the fixture. SetUp
// clears it; a test that checks several phases clears it in between.
std::vector<Note> notes;

intptr_t clientProc(MorvWindow w, uint32_t m, uintptr_t wp, intptr_t lp)
{
    // lp carries the request id. The cast to 32 bits undoes the widening to intptr_t done when the
    // message was posted, so ids above 0x7FFFFFFF compare equal too.
    if (m == WM_SNMP_ANSWER || m == WM_SNMP_TRAP)
        notes.push_back({w, m, wp, static_cast<uint32_t>(lp)});
    return morv::defWindowProc(w, m, wp, lp);
}

// Time stands still until a test assigns this, so a deadline can be probed to the exact
// millisecond.
uint32_t fakeNow = 0;
uint32_t fakeClock()
{
    return fakeNow;
}

constexpr char kClass[] = "TableTestClient";
const uint32_t kSysDescr[] = {1, 3, 6, 1, 2, 1, 1, 1, 0};
// Nine sub-identifiers. Tests register the first seven or all nine of them as a prefix, so traps
// built by PduHolder match either way.
const uint32_t kEnterprise[] = {1, 3, 6, 1, 4, 1, 8072, 2, 3};

// The defaults describe an ordinary request to one agent: client tag 7, a wait of 1000 ms, no
// broadcast. Tests name only the argument they are about.
SnmpContext context(MorvWindow window, uint32_t tag = 7, uint32_t timeout = 1000,
                    int16_t broadcast = 0)
{
    SnmpContext c = {};
    std::memcpy(c.community, "public", 6);
    c.communityLength = 6;
    c.window = window;
    c.clientTag = tag;
    c.timeout = timeout;
    c.broadcast = broadcast;
    std::memcpy(c.clientData, "client-data!", 12);
    return c;
}

// A PDU with `count` bindings named sysDescr; integer values when asked.
struct PduHolder {
    SnmpPdu pdu = {};
    std::vector<SnmpVarBind> bindings;
    // The integer bindings all point at this one member, so changing it before encode() changes
    // every value in the message. The pointers lead into this object, which therefore has to
    // outlive any use of its pdu.
    int32_t integer = 42;
    PduHolder(uint16_t type, int32_t id, uint16_t count, uint8_t valueType = SNMP_TYPE_NULL)
    {
        bindings.resize(count);
        for (auto& b : bindings) {
            std::memcpy(b.name, kSysDescr, sizeof kSysDescr);
            // Counts sub-identifiers, not bytes: kSysDescr has nine of them.
            b.nameLength = 9;
            b.type = valueType;
            if (valueType == SNMP_TYPE_INTEGER) {
                b.value = &integer;
                b.valueLength = 4;
            }
        }
        pdu.type = type;
        pdu.requestId = id;
        pdu.varBinds = bindings.data();
        pdu.varBindCount = count;
        // Only a trap gets an enterprise, the OID that registrations are matched against. Tests
        // that need another one overwrite it after construction.
        if (type == SNMP_PDU_TRAP) {
            std::memcpy(pdu.enterprise, kEnterprise, sizeof kEnterprise);
            pdu.enterpriseLength = 9;
            pdu.genericTrap = 6;
            pdu.specificTrap = 1;
        }
    }
    std::vector<uint8_t> encode() const
    {
        // Starts at the largest size a message may have, since the length is known only after
        // building, and is then cut to the octets written.
        std::vector<uint8_t> out(SNMP_MAX_MESSAGE_SIZE);
        uint16_t length = 0;
        // EXPECT rather than ASSERT, because a fatal gtest assertion can only be used in a
        // function returning void.
        EXPECT_EQ(SnmpBuildMessage(reinterpret_cast<const uint8_t*>("public"), 6, pdu, out.data(),
                                   length),
                  0);
        out.resize(length);
        return out;
    }
};

sockaddr_in loopback(uint16_t port)
{
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Reads the id from the client-visible PDU, not the one the table recorded. The two differ once a
// client has written into its entry, so tests that do this count the entries instead.
std::vector<uint32_t> idsInOrder()
{
    std::vector<uint32_t> ids;
    for (SnmpRequestEntry* e = SnmpFirstRequest(); e; e = e->next)
        ids.push_back(static_cast<uint32_t>(e->pdu.requestId));
    return ids;
}

class TableTest : public ::testing::Test {
protected:
    // The block baseline is read before the windows are created, and TearDown destroys them before
    // it compares, so whatever blocks they might hold do not disturb the leak check.
    void SetUp() override
    {
        notes.clear();
        fakeNow = 100000;
        morv::SetTickSourceForTesting(fakeClock);
        baseBlocks = MemBlockLiveCount();
        morv::registerClass(kClass, nullptr, clientProc);
        window = morv::createWindow(kClass, nullptr);
        other = morv::createWindow(kClass, nullptr);
        ASSERT_TRUE(window && other);
    }
    void TearDown() override
    {
        // Both tables are globals that outlive the fixture. Entries left behind would show up in
        // the next test, and their blocks would count as leaked here.
        SnmpRemoveAllRequests();
        while (SnmpFirstTrapRegistration())
            SnmpRemoveTrapRegistration(SnmpFirstTrapRegistration());
        morv::destroyWindow(window);
        morv::destroyWindow(other);
        morv::SetTickSourceForTesting(nullptr);
        // Disarms a simulated allocation failure that a test armed but did not use up, which would
        // otherwise hit the next test.
        MemBlockFailNextAllocations(0);
        EXPECT_EQ(MemBlockLiveCount(), baseBlocks) << "a memory block leaked";
    }
    // Stores a one-binding request or trap due at fakeNow + timeout. The ASSERT leaves only this
    // helper when it fails; the calling test carries on.
    void store(uint32_t id, MorvWindow w, uint32_t tag = 7, uint16_t type = SNMP_PDU_GET,
               uint32_t timeout = 1000)
    {
        PduHolder h(type, static_cast<int32_t>(id), 1);
        // Any octets would do: storing copies the datagram without parsing it.
        const uint8_t datagram[] = {0x30, 0x00};
        ASSERT_EQ(SnmpStoreRequest(context(w, tag, timeout), h.pdu, datagram, 2), 0);
    }
    // Messages are posted, not sent, so notes stays unchanged until the event loop has run.
    // Checking that nothing was announced means something only after this call.
    void pump()
    {
        QCoreApplication::processEvents();
    }
    MorvWindow window = nullptr;
    MorvWindow other = nullptr;
    std::size_t baseBlocks = 0;
};

TEST_F(TableTest, IdsRunToTheTopAndStartAgainAtOne)
{
    // The counter is raised before it is handed out: 4294967294 gives 4294967295, the next step
    // wraps to 0, and 0 is replaced by 1.
    SnmpSetRequestIdCounterForTesting(4294967294u);
    EXPECT_EQ(SnmpNextRequestId(), 4294967295u);
    EXPECT_EQ(SnmpNextRequestId(), 1u);
    EXPECT_EQ(SnmpNextRequestId(), 2u);
    // A counter set to 0 by hand counts as set, so no random start is drawn and the next id is 1.
    SnmpSetRequestIdCounterForTesting(0);
    EXPECT_EQ(SnmpNextRequestId(), 1u);
}

TEST_F(TableTest, StoredCopiesOwnNothingOfTheClientAndKeepTheirOrder)
{
    PduHolder h(SNMP_PDU_SET, 1, 2, SNMP_TYPE_INTEGER);
    MemBlockHandle clientBlock = MemBlockAlloc(4);
    h.bindings[0].valueHandle = clientBlock; // the client's: the entry must not take it
    const uint8_t datagram[] = {1, 2, 3, 4, 5};
    ASSERT_EQ(SnmpStoreRequest(context(window), h.pdu, datagram, sizeof datagram), 0);
    for (uint32_t id = 2; id <= 5; ++id)
        store(id, window);
    EXPECT_EQ(idsInOrder(), (std::vector<uint32_t>{1, 2, 3, 4, 5}));

    SnmpRequestEntry* e = SnmpFindRequest(1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->answered, 0);
    // The tick at storing plus the timeout: 100000 + 1000 = 101000.
    EXPECT_EQ(e->deadline, fakeNow + 1000);
    EXPECT_EQ(e->datagramLength, 5u);
    EXPECT_EQ(std::memcmp(e->datagram, datagram, 5), 0);
    // The stored PDU has to point at the entry's own copies; the pointer it was copied with leads
    // into the caller's vector.
    EXPECT_EQ(e->pdu.varBinds, e->bindings);
    EXPECT_EQ(e->pdu.varBindCount, 2);
    EXPECT_EQ(e->bindings[0].valueHandle, nullptr);
    EXPECT_EQ(e->bindings[0].nameLength, 9);
    EXPECT_EQ(std::memcmp(e->context.clientData, "client-data!", 12), 0);
    // Each record's link holds the block of the one after it and the address that locking that
    // block gives: a client walking by either reaches the same entry.
    std::size_t walked = 0;
    // Stops at the last entry, which has no successor to compare with: five entries give the four
    // links counted below.
    for (SnmpRequestEntry* p = SnmpFirstRequest(); p && p->next; p = p->next) {
        void* locked = MemBlockLock(p->nextBlock);
        EXPECT_EQ(locked, static_cast<void*>(p->next));
        EXPECT_GE(MemBlockSize(p->nextBlock), sizeof(SnmpRequestEntry));
        MemBlockUnlock(p->nextBlock);
        ++walked;
    }
    EXPECT_EQ(walked, 4u);

    // Takes an entry from the middle, then the head, then the tail, since each relinks
    // differently. Whichever argument is evaluated first, the successor's address is the same,
    // because entries do not move.
    EXPECT_EQ(SnmpRemoveRequest(SnmpFindRequest(3)), SnmpFindRequest(4));
    EXPECT_EQ(SnmpRemoveRequest(SnmpFindRequest(1)), SnmpFindRequest(2));
    EXPECT_EQ(SnmpFirstRequest(), SnmpFindRequest(2));
    EXPECT_EQ(SnmpRemoveRequest(SnmpFindRequest(5)), nullptr);
    EXPECT_EQ(idsInOrder(), (std::vector<uint32_t>{2, 4}));
    EXPECT_EQ(SnmpFindRequest(3), nullptr);
    EXPECT_EQ(SnmpFindRequest(0), nullptr);
    // A record on the stack has no address known to the table, so the removal returns before
    // touching its links or bindings.
    SnmpRequestEntry stranger = {};
    EXPECT_EQ(SnmpRemoveRequest(&stranger), nullptr);
    EXPECT_EQ(SnmpRemoveRequest(nullptr), nullptr);
    // Appending after the tail was removed shows that the tail went back to entry 4; with a stale
    // tail, 6 would not be reachable from the head.
    store(6, window);
    EXPECT_EQ(idsInOrder(), (std::vector<uint32_t>{2, 4, 6}));

    // Freeing it here also brings the live block count back to the baseline that TearDown compares
    // with.
    EXPECT_EQ(MemBlockFree(clientBlock), nullptr) << "the client's block was given back by the table";
}

TEST_F(TableTest, StoringWithoutMemoryOrWithAnOverlongDatagramStoresNothing)
{
    store(1, window);
    PduHolder h(SNMP_PDU_GET, 2, 1);
    // Arms exactly one failure, which the next store uses up. The overlong datagram after it is
    // turned away by the length check, before any block is asked for.
    MemBlockFailNextAllocations(1);
    EXPECT_EQ(SnmpStoreRequest(context(window), h.pdu, nullptr, 0), -1);
    std::vector<uint8_t> big(SNMP_DATAGRAM_SIZE + 1);
    EXPECT_EQ(SnmpStoreRequest(context(window), h.pdu, big.data(), static_cast<uint16_t>(big.size())),
              -1);
    EXPECT_EQ(idsInOrder(), (std::vector<uint32_t>{1}));
    // Exactly SNMP_DATAGRAM_SIZE octets are still accepted, so the limit is inclusive. Id 2 then
    // follows entry 1 directly, with no trace of the two failed attempts.
    EXPECT_EQ(SnmpStoreRequest(context(window), h.pdu, big.data(), SNMP_DATAGRAM_SIZE), 0);
    EXPECT_EQ(idsInOrder(), (std::vector<uint32_t>{1, 2}));
}

TEST_F(TableTest, ARepeatedIdIsFoundInListOrder)
{
    // The client tags 1, 2 and 3 tell the three entries with id 9 apart. Entry 3 sits between
    // them, so the list order and the chain of equal ids are not the same thing.
    store(9, window, 1);
    store(3, window);
    store(9, other, 2);
    store(9, window, 3);
    EXPECT_EQ(SnmpFindRequest(9)->context.clientTag, 1u);
    // Removing the first entry of an id has to promote the next one in the chain, here the one
    // with tag 2.
    SnmpRemoveRequest(SnmpFindRequest(9));
    EXPECT_EQ(SnmpFindRequest(9)->context.clientTag, 2u);
    // Removing a later entry with the id leaves the first one found.
    SnmpRemoveRequest(SnmpFindRequest(9)->next);
    EXPECT_EQ(SnmpFindRequest(9)->context.clientTag, 2u);
    // The last entry with the id takes the id itself out of the index, so the search finds nothing
    // rather than a freed entry.
    SnmpRemoveRequest(SnmpFindRequest(9));
    EXPECT_EQ(SnmpFindRequest(9), nullptr);
    EXPECT_EQ(idsInOrder(), (std::vector<uint32_t>{3}));
}

// Requests stored under the ids as they are handed out, across the top id, with one left behind
// while thousands of others come and go: each is found under its id, and no id that is not
// outstanding (never sent, 0, answered already) finds anything.
TEST_F(TableTest, EachOutstandingIdFindsItsRequestAndNoOtherIdFindsOne)
{
    SnmpSetRequestIdCounterForTesting(4294967295u - 3000);
    const uint32_t before = 4294967295u - 3000; // never handed out
    // Takes 4294964296. The loop then uses the 2999 ids from 4294964297 up to the top and goes on
    // with 1 to 3001, so `after` is 3002.
    const uint32_t longLived = SnmpNextRequestId();
    store(longLived, window, 1000000);
    std::vector<uint32_t> outstanding = {longLived};
    std::vector<uint32_t> answered;
    for (uint32_t i = 0; i < 6000; ++i) {
        const uint32_t id = SnmpNextRequestId();
        store(id, window, i);
        // One request in three stays: 2000 of the 6000, and with the long-lived one 2001
        // outstanding at the end.
        if (i % 3 == 0) {
            outstanding.push_back(id);
        } else {
            SnmpRemoveRequest(SnmpFindRequest(id));
            answered.push_back(id);
        }
    }
    const uint32_t after = SnmpNextRequestId(); // not sent
    ASSERT_EQ(SnmpRequestCount(), outstanding.size());
    for (size_t k = 0; k < outstanding.size(); ++k) {
        SnmpRequestEntry* entry = SnmpFindRequest(outstanding[k]);
        ASSERT_NE(entry, nullptr) << "id " << outstanding[k];
        EXPECT_EQ(SnmpEntryId(entry), outstanding[k]);
        // The loop index was stored as the client tag, and the entries kept are those for i = 0,
        // 3, 6 and so on. Position k therefore carries 3 * (k - 1): position 1 has tag 0, position
        // 2 has tag 3. Matching tags prove that the right entry was found, not just one with the
        // right id.
        EXPECT_EQ(entry->context.clientTag, k == 0 ? 1000000u : 3 * (k - 1));
    }
    for (uint32_t id : answered)
        ASSERT_EQ(SnmpFindRequest(id), nullptr) << "id " << id << " was answered";
    for (uint32_t id : {before, after, 0u, 4294967295u - 6000, 0x80000000u, 2999u + 3000u})
        EXPECT_EQ(SnmpFindRequest(id), nullptr) << "id " << id << " was never sent";
}

TEST_F(TableTest, RemovalByClientTagAndByWindowTrapsLeavesTheRestInOrder)
{
    store(1, window, 1);
    store(2, window, 2, SNMP_PDU_TRAP);
    store(3, other, 1, SNMP_PDU_TRAP);
    store(4, window, 1, SNMP_PDU_TRAP);
    store(5, other, 2);
    store(6, window, 1);
    // Takes entries 2 and 4. Trap 3 belongs to the other window, and 1 and 6 are plain requests of
    // this one.
    SnmpRemoveWindowTraps(window);
    EXPECT_EQ(idsInOrder(), (std::vector<uint32_t>{1, 3, 5, 6}));
    // The client tag decides alone, whatever the window or PDU type: 1, 3 and 6 go, among them a
    // trap of the other window.
    SnmpRemoveClientRequests(1);
    EXPECT_EQ(idsInOrder(), (std::vector<uint32_t>{5}));
    SnmpRemoveClientRequests(99);
    EXPECT_EQ(idsInOrder(), (std::vector<uint32_t>{5}));
}

TEST_F(TableTest, TheScanExpiresWaitingEntriesAndDropsThoseOfGoneWindows)
{
    MorvWindow gone = morv::createWindow(kClass, nullptr);
    store(1, window, 7, SNMP_PDU_GET, 1000);     // expires: WM_SNMP_ANSWER 4203
    store(2, window, 7, SNMP_PDU_GET, 5000);     // still waiting
    store(3, other, 7, SNMP_PDU_GETNEXT, 500);   // answered: outlives its deadline
    // Stands in for an answer that has arrived but was not yet received; the scan does not look at
    // the deadline of an answered entry.
    SnmpFindRequest(3)->answered = 1;
    store(4, nullptr, 7, SNMP_PDU_GET, 60000);   // no window: goes silently
    store(5, gone, 7, SNMP_PDU_GET, 100);        // window gone: goes silently
    store(6, other, 7, SNMP_PDU_TRAP, 100);      // trap entries start answered
    store(7, other, 7, SNMP_PDU_SET, 900);       // expires
    morv::destroyWindow(gone);

    fakeNow += 1000; // exactly at entry 1's deadline: not yet past it
    SnmpExpireRequests();
    pump();
    EXPECT_EQ(idsInOrder(), (std::vector<uint32_t>{1, 2, 3, 6}));
    // Only entry 7, due at 100900, is announced. Entry 1 is due at 101000, which is now but not
    // before now, and entries 4 and 5 have no window to tell.
    EXPECT_EQ(notes, (std::vector<Note>{{other, WM_SNMP_ANSWER, SNMP_NOTIFY_TIMEOUT, 7}}));
    notes.clear();
    fakeNow += 1;
    SnmpExpireRequests();
    pump();
    EXPECT_EQ(idsInOrder(), (std::vector<uint32_t>{2, 3, 6}));
    EXPECT_EQ(notes, (std::vector<Note>{{window, WM_SNMP_ANSWER, SNMP_NOTIFY_TIMEOUT, 1}}));

    // A Trap entry that waits again expires with WM_SNMP_TRAP.
    notes.clear();
    // Its deadline, 100100, has long passed. Marking it also lowers the earliest known deadline;
    // without that the next scan would be skipped, since the nearest one left is 105000.
    SnmpMarkWaiting(SnmpFindRequest(6));
    SnmpExpireRequests();
    pump();
    EXPECT_EQ(notes, (std::vector<Note>{{other, WM_SNMP_TRAP, SNMP_NOTIFY_TIMEOUT, 6}}));

    // The window of a waiting entry goes between two ticks whose deadlines have not passed.
    notes.clear();
    morv::destroyWindow(other);
    SnmpExpireRequests();
    pump();
    // Entry 3 goes too although it was answered, because the window is checked first. The scan
    // runs at all only because the count of destroyed windows has changed.
    EXPECT_EQ(idsInOrder(), (std::vector<uint32_t>{2}));
    EXPECT_TRUE(notes.empty());
}

TEST_F(TableTest, DeadlinesAcrossTheTickWrapDoNotExpireEarly)
{
    fakeNow = 0xFFFFFF00u;
    store(1, window, 7, SNMP_PDU_GET, 1000); // deadline wraps to 0x2E8
    // 0x200 = 512 ms after storing, with the tick already wrapped: the request still has 488 ms to
    // wait.
    fakeNow = 0x100;
    SnmpExpireRequests();
    pump();
    EXPECT_EQ(idsInOrder(), (std::vector<uint32_t>{1}));
    EXPECT_TRUE(notes.empty());
    // One tick past the deadline 0x2E8, that is 1001 ms after storing.
    fakeNow = 0x2E9;
    SnmpExpireRequests();
    pump();
    EXPECT_TRUE(idsInOrder().empty());
    EXPECT_EQ(notes.size(), 1u);
}

TEST_F(TableTest, RegistrationsRefuseCoveredPrefixesAndTheFirstMatchWins)
{
    const uint32_t a[] = {1, 3, 6, 1, 4, 1, 8072};
    const uint32_t aLonger[] = {1, 3, 6, 1, 4, 1, 8072, 2};
    const uint32_t aShorter[] = {1, 3, 6, 1, 4};
    const uint32_t b[] = {1, 3, 6, 1, 4, 1, 9};
    EXPECT_EQ(SnmpMatchTrapRegistration(a, 7), nullptr);
    EXPECT_EQ(SnmpAddTrapRegistration(window, a, 7), 0);
    struct Row {
        const char* name;
        MorvWindow window;
        const uint32_t* prefix;
        uint16_t length;
        int expected;
    } rows[] = {
        {"same prefix, other window", other, a, 7, 212},
        {"same prefix, same window", window, a, 7, 212},
        {"longer prefix under it", other, aLonger, 8, 212},
        {"shorter prefix", other, aShorter, 5, 0},
        {"prefix beside it, now under the shorter one", window, b, 7, 212},
        {"more than 64 sub-identifiers", window, b, 65, -1},
    };
    // The rows build on each other: the shorter prefix 1.3.6.1.4 is accepted, and from then on it
    // covers b, which is refused with 212. The last row passes 65 for an array of seven, which is
    // harmless because the length is checked before the prefix is read.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(SnmpAddTrapRegistration(row.window, row.prefix, row.length), row.expected);
    }
    // Both registered prefixes lead this OID. The earlier one answers; the longer match has no
    // priority of its own, it merely came first.
    EXPECT_EQ(SnmpMatchTrapRegistration(aLonger, 8), window); // first in order wins
    EXPECT_EQ(SnmpMatchTrapRegistration(b, 7), other);
    EXPECT_EQ(SnmpMatchTrapRegistration(aShorter, 4), nullptr); // shorter than every prefix

    // Removing the head leaves the other; an unknown record yields none.
    SnmpTrapRegistration stranger = {};
    EXPECT_EQ(SnmpRemoveTrapRegistration(&stranger), nullptr);
    // Fetched before the head is freed, as it can no longer be reached through the head's record
    // afterwards.
    SnmpTrapRegistration* second = SnmpFirstTrapRegistration()->next;
    EXPECT_EQ(SnmpRemoveTrapRegistration(SnmpFirstTrapRegistration()), second);
    // With the first registration gone, the same OID falls through to the shorter prefix of the
    // other window.
    EXPECT_EQ(SnmpMatchTrapRegistration(aLonger, 8), other);
    EXPECT_EQ(SnmpRemoveTrapRegistration(second), nullptr);
    EXPECT_EQ(SnmpFirstTrapRegistration(), nullptr);

    // The empty prefix takes every trap and refuses every later registration.
    EXPECT_EQ(SnmpAddTrapRegistration(window, nullptr, 0), 0);
    EXPECT_EQ(SnmpMatchTrapRegistration(b, 7), window);
    // An empty prefix matches without comparing, so even a null OID of length 0 finds it.
    EXPECT_EQ(SnmpMatchTrapRegistration(nullptr, 0), window);
    EXPECT_EQ(SnmpAddTrapRegistration(other, aShorter, 5), 212);
    SnmpRemoveTrapRegistration(SnmpFirstTrapRegistration());

    MemBlockFailNextAllocations(1);
    EXPECT_EQ(SnmpAddTrapRegistration(window, a, 7), -1);
    EXPECT_EQ(SnmpFirstTrapRegistration(), nullptr);
}

TEST_F(TableTest, ATrapBecomesAnAnsweredEntryOfTheRegisteredWindow)
{
    // Registers seven of the trap's nine sub-identifiers: a match needs only the leading part.
    ASSERT_EQ(SnmpAddTrapRegistration(other, kEnterprise, 7), 0);
    PduHolder trap(SNMP_PDU_TRAP, 0, 3, SNMP_TYPE_INTEGER);
    const auto bytes = trap.encode();
    SnmpSetRequestIdCounterForTesting(40);
    SnmpAcceptTrap(bytes.data(), bytes.size());
    pump();
    // The counter was set to 40, so the trap is stored under 41. The id in the trap's message is
    // the table's own, as an SNMPv1 trap carries none.
    EXPECT_EQ(notes, (std::vector<Note>{{other, WM_SNMP_TRAP, SNMP_NOTIFY_OK, 41}}));
    SnmpRequestEntry* e = SnmpFindRequest(41);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->answered, 1);
    EXPECT_EQ(e->context.window, other);
    // No client asked for this entry, so its context starts out zeroed: tag 0 and no community.
    // Only the window and the 3000 ms timeout are filled in.
    EXPECT_EQ(e->context.clientTag, 0u);
    EXPECT_EQ(e->context.timeout, 3000u);
    EXPECT_EQ(e->context.communityLength, 0);
    EXPECT_EQ(e->pdu.varBindCount, 3);
    EXPECT_EQ(e->pdu.genericTrap, 6);
    EXPECT_EQ(e->datagramLength, bytes.size());
    // Unlike a stored request, whose handles are cleared, a trap keeps the value blocks taken
    // while parsing.
    ASSERT_NE(e->bindings[2].valueHandle, nullptr);
    EXPECT_EQ(*static_cast<int32_t*>(e->bindings[2].value), 42);
    // The entry owns the value blocks: TearDown's leak check shows they go with it.
}

TEST_F(TableTest, TrapsWithoutAPlaceAreDroppedWithoutLeaving)
{
    ASSERT_EQ(SnmpAddTrapRegistration(window, kEnterprise, 9), 0);
    MorvWindow gone = morv::createWindow(kClass, nullptr);
    const uint32_t goneEnterprise[] = {1, 3, 6, 1, 4, 1, 99};
    ASSERT_EQ(SnmpAddTrapRegistration(gone, goneEnterprise, 7), 0);
    // The registration outlives its window. A trap for it still matches, and it is the window
    // check after the match that drops it.
    morv::destroyWindow(gone);

    PduHolder eleven(SNMP_PDU_TRAP, 0, 11, SNMP_TYPE_INTEGER);
    PduHolder ten(SNMP_PDU_TRAP, 0, 10, SNMP_TYPE_INTEGER);
    auto padded = ten.encode(); // octets after the message are ignored, but it is too long
    padded.resize(SNMP_DATAGRAM_SIZE + 1);
    PduHolder unknown(SNMP_PDU_TRAP, 0, 1, SNMP_TYPE_INTEGER);
    // Replaces 8072, the seventh sub-identifier, so that neither registered prefix leads the OID
    // any more.
    unknown.pdu.enterprise[6] = 1234;
    PduHolder toGone(SNMP_PDU_TRAP, 0, 1, SNMP_TYPE_INTEGER);
    std::memcpy(toGone.pdu.enterprise, goneEnterprise, sizeof goneEnterprise);
    toGone.pdu.enterpriseLength = 7;
    auto garbled = ten.encode();
    // The message ends with the last value, the integer 42, encoded as 02 01 2A, so the third
    // octet from the end is its type. The nine bindings before it parse, and their value blocks
    // have to be given back.
    garbled[garbled.size() - 3] = 0x46; // the last value's identifier: a type nobody knows
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        unsigned failAllocations;
    } rows[] = {
        {"eleven bindings", eleven.encode(), 0},
        {"longer than an entry's datagram", padded, 0},
        {"no registration matches", unknown.encode(), 0},
        {"the registered window is gone", toGone.encode(), 0},
        {"does not parse", garbled, 0},
        {"no memory for the entry", PduHolder(SNMP_PDU_TRAP, 0, 0).encode(), 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::size_t blocks = MemBlockLiveCount();
        // The row that arms a failure sends a trap without bindings: there is no value that could
        // use up the failure before the entry's own block is requested.
        MemBlockFailNextAllocations(row.failAllocations);
        SnmpAcceptTrap(row.bytes.data(), row.bytes.size());
        MemBlockFailNextAllocations(0);
        pump();
        EXPECT_EQ(SnmpRequestCount(), 0u);
        EXPECT_TRUE(notes.empty());
        // Compared per row, so that a block left behind is reported under the row that caused it
        // and not only in TearDown.
        EXPECT_EQ(MemBlockLiveCount(), blocks);
    }
    // Ten bindings still fit.
    const auto tenBytes = ten.encode();
    // Shows that the limit of ten is inclusive and that the registration used by the rows above
    // does accept this enterprise.
    SnmpAcceptTrap(tenBytes.data(), tenBytes.size());
    EXPECT_EQ(SnmpRequestCount(), 1u);
}

TEST_F(TableTest, APduOnTheTrapPortThatIsNotATrapIsDropped)
{
    // The empty prefix matches any OID, so a missing registration cannot be the reason for the
    // drop; only the PDU type is left.
    ASSERT_EQ(SnmpAddTrapRegistration(window, nullptr, 0), 0);
    PduHolder bare(SNMP_PDU_GET, 77, 0);
    PduHolder withBindings(SNMP_PDU_RESPONSE, 78, 2, SNMP_TYPE_INTEGER);
    PduHolder set(SNMP_PDU_SET, 79, 1, SNMP_TYPE_INTEGER);
    for (const PduHolder* h : {&bare, &withBindings, &set}) {
        SCOPED_TRACE(h->pdu.type);
        const auto bytes = h->encode();
        const std::size_t blocks = MemBlockLiveCount();
        SnmpAcceptTrap(bytes.data(), bytes.size());
        pump();
        EXPECT_TRUE(notes.empty());
        EXPECT_EQ(SnmpRequestCount(), 0u);
        // Two of these PDUs carry integers, so the parser has already handled values when the type
        // is found to be wrong.
        EXPECT_EQ(MemBlockLiveCount(), blocks);
    }
}

TEST_F(TableTest, ATimeoutBeyondWhatTheTickComparesIsCutToTheLongestWait)
{
    for (uint32_t timeout : {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(timeout);
        fakeNow = 5000;
        store(1, window, 7, SNMP_PDU_GET, timeout);
        EXPECT_EQ(SnmpFindRequest(1)->context.timeout, timeout) << "the context stays the client's";
        // Uncut, a timeout of 0xFFFFFFFF would wrap the deadline to 5000 - 1 = 4999, and this scan
        // at 5020 would expire the request after 20 ms.
        fakeNow += 20;
        SnmpExpireRequests();
        fakeNow += 0x7FFFFFFFu - 21; // a millisecond before the longest wait is over
        SnmpExpireRequests();
        pump();
        EXPECT_TRUE(notes.empty()) << "expired early";
        // Now 0x80000000 ms after storing, one past the cut deadline, so the request has to expire
        // in this scan.
        fakeNow += 2;
        SnmpExpireRequests();
        pump();
        EXPECT_EQ(notes, (std::vector<Note>{{window, WM_SNMP_ANSWER, SNMP_NOTIFY_TIMEOUT, 1}}));
        notes.clear();
        EXPECT_EQ(SnmpRequestCount(), 0u);
    }
}

// The answer handling, fed with datagrams directly.
class AnswerTest : public TableTest {
protected:
    // A request to 127.0.0.1 whose binding values point into memory that is gone once it is
    // stored, as a client's stack frame is: nothing may read them after an answer.
    void send(uint32_t id, uint16_t bindings, int16_t broadcast = 0, MorvWindow w = nullptr,
              uint32_t tag = 7)
    {
        PduHolder h(SNMP_PDU_SET, static_cast<int32_t>(id), bindings, SNMP_TYPE_INTEGER);
        // The table records this address as the agent. An answer from elsewhere is ignored unless
        // the request was a broadcast.
        h.pdu.peer = loopback(161);
        ASSERT_EQ(SnmpStoreRequest(context(w ? w : window, tag, 1000, broadcast), h.pdu, nullptr, 0),
                  0);
    }
    void answer(uint32_t id, uint16_t bindings, int32_t value = 42, uint16_t port = 161,
                uint32_t from = INADDR_LOOPBACK, uint16_t type = SNMP_PDU_RESPONSE)
    {
        PduHolder h(type, static_cast<int32_t>(id), bindings, SNMP_TYPE_INTEGER);
        // The bindings point at this member, so the value has to be set before encode() to reach
        // the message.
        h.integer = value;
        const auto bytes = h.encode();
        sockaddr_in sender = loopback(port);
        // Overrides only the address, so a test can pose as another host while keeping the port.
        sender.sin_addr.s_addr = htonl(from);
        SnmpHandleAnswerDatagram(bytes.data(), bytes.size(), sender);
        pump();
    }
    // Every binding copy of the entry, as a client walking them would read it.
    struct Seen {
        uint16_t count = 0;
        std::vector<uint8_t> types;
        std::vector<int32_t> values; // -1 for a binding without a value
        std::vector<uint16_t> nameLengths;
    };
    // Static, like the other results below, because the callbacks are static functions and have no
    // fixture object to write to.
    static Seen seen;
    // Has to equal the binding count of the request under test before readAll runs: a larger
    // number would read past the entry's bindings, a smaller one would miss leftovers.
    static uint16_t capacity;
    static int readAll(SnmpPdu* pdu, SnmpRequestEntry* entry)
    {
        seen = {};
        seen.count = pdu->varBindCount;
        // Walks the room the entry has, not the count of the answer, to catch old values in
        // bindings that the answer did not fill.
        for (uint16_t i = 0; i < capacity; ++i) {
            const SnmpVarBind& b = entry->bindings[i];
            seen.types.push_back(b.type);
            seen.nameLengths.push_back(b.nameLength);
            int32_t v = -1;
            if (b.value) {
                EXPECT_EQ(b.valueLength, 4);
                std::memcpy(&v, b.value, sizeof v); // freed or foreign memory shows under ASan
            } else {
                // A binding without a value must not keep a length or a handle either; a leftover
                // handle would be freed again when the entry goes.
                EXPECT_EQ(b.valueLength, 0);
                EXPECT_EQ(b.valueHandle, nullptr);
            }
            seen.values.push_back(v);
        }
        return 0;
    }
    static int32_t received;
    static int receivedBindings;
    static int callback(SnmpPdu* pdu, SnmpRequestEntry* entry)
    {
        // Looks at the first binding without a check, so it suits only answers with at least one
        // integer.
        received = *static_cast<int32_t*>(pdu->varBinds[0].value);
        receivedBindings = pdu->varBindCount;
        // The PDU shown is the entry's own, not a copy, which is why a client's writes to it end
        // up in the table's record.
        EXPECT_EQ(pdu, &entry->pdu);
        return 0;
    }
};
int32_t AnswerTest::received = 0;
int AnswerTest::receivedBindings = 0;
AnswerTest::Seen AnswerTest::seen;
uint16_t AnswerTest::capacity = 0;

TEST_F(AnswerTest, AnAnswerIsAnnouncedAndReceivedOnce)
{
    send(5, 2);
    answer(999, 2); // no such request: ignored
    EXPECT_TRUE(notes.empty());
    answer(5, 2, 1234);
    EXPECT_EQ(notes, (std::vector<Note>{{window, WM_SNMP_ANSWER, SNMP_NOTIFY_OK, 5}}));
    SnmpRequestEntry* e = SnmpFindRequest(5);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->answered, 1);
    EXPECT_EQ(e->answerResult, 0);
    EXPECT_EQ(e->pdu.type, SNMP_PDU_RESPONSE);
    EXPECT_EQ(ntohs(e->pdu.peer.sin_port), 161);
    EXPECT_EQ(ntohl(e->pdu.peer.sin_addr.s_addr), INADDR_LOOPBACK);
    EXPECT_EQ(OVSnmpReceive(5, callback), 0);
    EXPECT_EQ(received, 1234);
    EXPECT_EQ(receivedBindings, 2);
    // Receiving the answer of a single-agent request removes the entry, so a second receive finds
    // nothing under the id.
    EXPECT_EQ(OVSnmpReceive(5, callback), SNMP_RESULT_NOTHING_TO_RECEIVE);
    notes.clear();
    answer(5, 2); // a repeated answer after the receive is ignored
    EXPECT_TRUE(notes.empty());
}

TEST_F(AnswerTest, AnAnswerWithMoreBindingsThanItsRequestCannotBeRead)
{
    send(5, 2);
    // The entry has room for exactly the two bindings it was stored with, so the third has no
    // place. The client is told of the failure and the request still counts as answered.
    answer(5, 3, 22);
    EXPECT_EQ(notes, (std::vector<Note>{{window, WM_SNMP_ANSWER, SNMP_NOTIFY_PARSE_FAILED, 5}}));
    SnmpRequestEntry* e = SnmpFindRequest(5);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->answerResult, SNMP_ERR_VARBIND);
    EXPECT_EQ(e->pdu.varBindCount, 2) << "the two it had room for were read";
}

TEST_F(AnswerTest, AnAnswerThatFailsToParseIsAnnouncedWith139AndDoesNotExpire)
{
    send(5, 1);
    PduHolder h(SNMP_PDU_RESPONSE, 5, 1, SNMP_TYPE_INTEGER);
    auto bytes = h.encode();
    bytes[bytes.size() - 3] = 0x46; // the value's identifier (02 01 2A at the end): unknown
    SnmpHandleAnswerDatagram(bytes.data(), bytes.size(), loopback(161));
    pump();
    EXPECT_EQ(notes, (std::vector<Note>{{window, WM_SNMP_ANSWER, SNMP_NOTIFY_PARSE_FAILED, 5}}));
    EXPECT_EQ(SnmpFindRequest(5)->answerResult, SNMP_ERR_VARBIND);
    // Well past the 1000 ms timeout. The unreadable answer marked the entry answered, so the scan
    // leaves it for the client to collect.
    fakeNow += 5000;
    SnmpExpireRequests();
    EXPECT_NE(SnmpFindRequest(5), nullptr);
    EXPECT_EQ(OVSnmpReceive(5, nullptr), 0); // discarded
    EXPECT_EQ(SnmpFindRequest(5), nullptr);
}

TEST_F(AnswerTest, ABroadcastCollectsAnswersUntilItsDeadline)
{
    send(8, 1, SNMP_BROADCAST);
    answer(8, 1, 1);
    answer(8, 1, 2); // replaces the first before it was received
    EXPECT_EQ(notes.size(), 2u);
    // Two messages were posted but the entry holds one answer at a time, so the first receive
    // yields the value 2 and the next finds nothing.
    EXPECT_EQ(OVSnmpReceive(8, callback), 0);
    EXPECT_EQ(received, 2);
    EXPECT_EQ(OVSnmpReceive(8, callback), SNMP_RESULT_NOTHING_TO_RECEIVE);
    // After a receive the broadcast entry waits again instead of being removed, which is what lets
    // a third answer in.
    answer(8, 1, 3);
    EXPECT_EQ(OVSnmpReceive(8, callback), 0);
    EXPECT_EQ(received, 3);
    notes.clear();
    // The deadline was fixed when the request was stored, and neither answers nor receives extend
    // it: 1001 ms after storing, the collection ends.
    fakeNow += 1001;
    SnmpExpireRequests();
    pump();
    EXPECT_EQ(notes, (std::vector<Note>{{window, WM_SNMP_ANSWER, SNMP_NOTIFY_TIMEOUT, 8}}));
    EXPECT_EQ(SnmpFindRequest(8), nullptr);
}

TEST_F(AnswerTest, AnAnswerForAGoneWindowRemovesItsEntry)
{
    MorvWindow gone = morv::createWindow(kClass, nullptr);
    send(5, 1, 0, gone);
    morv::destroyWindow(gone);
    answer(5, 1);
    // No scan has run here: the answer handling itself finds the window gone and removes the
    // entry.
    EXPECT_EQ(SnmpFindRequest(5), nullptr);
    EXPECT_TRUE(notes.empty());
}

TEST_F(AnswerTest, ASecondBroadcastAnswerWithFewerBindingsLeavesNothingFreedBehind)
{
    capacity = 2;
    send(8, 2, SNMP_BROADCAST);
    answer(8, 2, 1);
    answer(8, 0); // a second agent answers with an empty binding list before the first is received
    EXPECT_EQ(notes.size(), 2u);
    ASSERT_EQ(OVSnmpReceive(8, readAll), 0);
    EXPECT_EQ(seen.count, 0);
    EXPECT_EQ(seen.types, (std::vector<uint8_t>{SNMP_TYPE_NULL, SNMP_TYPE_NULL}));
    // The first answer filled both bindings. Had its blocks been freed without clearing the
    // pointers, readAll would read freed memory here.
    EXPECT_EQ(seen.values, (std::vector<int32_t>{-1, -1}));
    EXPECT_EQ(seen.nameLengths, (std::vector<uint16_t>{9, 9})) << "names stay";

    // One binding of two: the second reads as NULL, nothing of the request or the answer before.
    answer(8, 2, 5);
    answer(8, 1, 6);
    ASSERT_EQ(OVSnmpReceive(8, readAll), 0);
    EXPECT_EQ(seen.count, 1);
    EXPECT_EQ(seen.types, (std::vector<uint8_t>{SNMP_TYPE_INTEGER, SNMP_TYPE_NULL}));
    // The 6 comes from the last answer. The 5 that the answer before left in the second binding
    // must be gone.
    EXPECT_EQ(seen.values, (std::vector<int32_t>{6, -1}));
}

TEST_F(AnswerTest, ARequestToOneAgentTakesOnlyItsFirstAnswer)
{
    capacity = 3;
    struct Row {
        const char* name;
        uint16_t bindings;
        uint16_t type;
    } later[] = {
        {"fewer bindings", 1, SNMP_PDU_RESPONSE},
        {"no bindings", 0, SNMP_PDU_RESPONSE},
        {"more bindings than asked", 4, SNMP_PDU_RESPONSE},
        {"not a GetResponse", 2, SNMP_PDU_GET},
    };
    for (const Row& row : later) {
        SCOPED_TRACE(row.name);
        notes.clear();
        // Reset here because a receive that does not call back would leave the previous row's
        // result standing.
        seen = {}; // what the previous row's receive saw must not pass for this row's
        send(5, 3);
        answer(5, 2, 111); // two of the three asked for
        answer(5, row.bindings, 222, 161, INADDR_LOOPBACK, row.type);
        // One message for two datagrams: the later one is neither announced nor parsed into the
        // entry, whatever its shape.
        EXPECT_EQ(notes, (std::vector<Note>{{window, WM_SNMP_ANSWER, SNMP_NOTIFY_OK, 5}}));
        ASSERT_EQ(OVSnmpReceive(5, readAll), 0);
        EXPECT_EQ(seen.count, 2);
        EXPECT_EQ(seen.types,
                  (std::vector<uint8_t>{SNMP_TYPE_INTEGER, SNMP_TYPE_INTEGER, SNMP_TYPE_NULL}));
        // The third binding was asked for but not answered. It reads as empty instead of showing
        // the value pointer the client stored with the request.
        EXPECT_EQ(seen.values, (std::vector<int32_t>{111, 111, -1}));
        EXPECT_EQ(SnmpRequestCount(), 0u);
    }
}

TEST_F(AnswerTest, OnlyAGetResponseAnswersARequest)
{
    capacity = 2;
    for (uint16_t type : {uint16_t{SNMP_PDU_GET}, uint16_t{SNMP_PDU_GETNEXT}, uint16_t{SNMP_PDU_SET}}) {
        SCOPED_TRACE(type);
        notes.clear();
        seen = {};
        send(5, 2);
        // Counted after the request is stored, so its own block is included and only blocks kept
        // from the reflected PDU would show.
        const std::size_t blocks = MemBlockLiveCount();
        answer(5, 2, 9, 161, INADDR_LOOPBACK, type); // the request reflected back
        // The right agent and id but the wrong PDU type: the client hears of a failure at once
        // instead of waiting for the timeout.
        EXPECT_EQ(notes, (std::vector<Note>{{window, WM_SNMP_ANSWER, SNMP_NOTIFY_PARSE_FAILED, 5}}));
        EXPECT_EQ(SnmpFindRequest(5)->answerResult, SNMP_ERR_PDU_HEADER);
        EXPECT_EQ(MemBlockLiveCount(), blocks) << "nothing of it is kept";
        ASSERT_EQ(OVSnmpReceive(5, readAll), 0);
        EXPECT_EQ(seen.count, 0);
        EXPECT_EQ(seen.values, (std::vector<int32_t>{-1, -1}));
    }
}

TEST_F(AnswerTest, OnlyTheAgentARequestWentToAnswersIt)
{
    send(5, 1);
    // The three strays carry the values 1 to 3 and the genuine answer 4, so the value received
    // below tells which of them was stored.
    answer(5, 1, 1, 161, INADDR_LOOPBACK + 1); // another host
    answer(5, 1, 2, 1161);                     // the agent's address, another port
    answer(5, 1, 3, 162);
    EXPECT_TRUE(notes.empty());
    answer(5, 1, 4);
    EXPECT_EQ(notes, (std::vector<Note>{{window, WM_SNMP_ANSWER, SNMP_NOTIFY_OK, 5}}));
    EXPECT_EQ(OVSnmpReceive(5, callback), 0);
    EXPECT_EQ(received, 4);

    // A broadcast takes answers from anyone.
    notes.clear();
    send(6, 1, SNMP_BROADCAST);
    // Neither the address nor the port is the one the request was sent to.
    answer(6, 1, 5, 40000, INADDR_LOOPBACK + 7);
    EXPECT_EQ(notes, (std::vector<Note>{{window, WM_SNMP_ANSWER, SNMP_NOTIFY_OK, 6}}));
    EXPECT_EQ(OVSnmpReceive(6, callback), 0);
    EXPECT_EQ(received, 5);
}

// A GetNext walker re-sends the PDU it was shown; here the interface is closed, so the send fails,
// but it still writes a new id into the entry's record.
int resendFromTheCallback(SnmpPdu* pdu, SnmpRequestEntry* entry)
{
    EXPECT_EQ(OVSnmpSend(&entry->context, pdu), SNMP_RESULT_FAILED);
    // Checks that the id really was overwritten, without which the test using this callback would
    // prove nothing.
    EXPECT_NE(static_cast<uint32_t>(pdu->requestId), 5u);
    return 0;
}

TEST_F(AnswerTest, AClientWritingIntoItsEntryCannotLoseIt)
{
    send(5, 1);
    send(6, 1);
    // Tag 3 sets entries 7 and 8 apart for the removal by client; the null window means the
    // fixture's own.
    send(7, 1, 0, nullptr, 3);
    send(8, 1, 0, nullptr, 3);
    answer(5, 1);
    // The callback changes the id while the receive is still under way. Removal must go by the id
    // the table recorded, not the one now in the PDU.
    ASSERT_EQ(OVSnmpReceive(5, resendFromTheCallback), 0);
    EXPECT_EQ(SnmpFindRequest(5), nullptr) << "the received entry stayed behind";
    EXPECT_EQ(OVSnmpReceive(5, resendFromTheCallback), SNMP_RESULT_NOTHING_TO_RECEIVE);
    EXPECT_EQ(idsInOrder(), (std::vector<uint32_t>{6, 7, 8}));

    // Ids written into waiting entries: the client-tag removal and the expiry still find all.
    SnmpFindRequest(7)->pdu.requestId = 1000;
    SnmpRemoveClientRequests(3);
    // Entry 7 went despite its rewritten id, and 8 with it. Only 6 is left.
    EXPECT_EQ(SnmpRequestCount(), 1u);
    send(9, 1);
    SnmpFindRequest(6)->pdu.requestId = 2000;
    fakeNow += 1001;
    SnmpExpireRequests();
    pump();
    // The timeout for entry 6 names 6 and not the 2000 written into its PDU: messages carry the
    // recorded id, the one the client knows its request by.
    EXPECT_EQ(notes, (std::vector<Note>{{window, WM_SNMP_ANSWER, SNMP_NOTIFY_OK, 5},
                                        {window, WM_SNMP_ANSWER, SNMP_NOTIFY_TIMEOUT, 6},
                                        {window, WM_SNMP_ANSWER, SNMP_NOTIFY_TIMEOUT, 9}}));
    EXPECT_EQ(SnmpRequestCount(), 0u);
}

} // namespace
} // namespace morv::snmp
