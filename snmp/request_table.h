#pragma once
// The request table and the trap registrations of the SNMP manager interface.
//
// Both are singly linked lists of memory blocks in order of insertion, as clients see them through
// SnmpRequestEntry.next and nextBlock. Beside the request list an index keeps, per entry, its
// predecessor and the next entry with the same id (in the entry's block, in front of the entry, so
// `next` points a little past the start of the block that `nextBlock` names), and per id the first
// entry carrying it, so storing, finding and removing cost the same with 100,000 outstanding
// requests as with ten, while the list keeps its order. An entry is found in the index by its
// pdu.requestId, which stays as it was stored. Everything runs on the thread that owns the hidden
// window; nothing is locked.
#include <cstddef>
#include <cstdint>

#include "snmp/morv_snmp.h"

namespace morv::snmp {

// The next request id: 1, 2, ... 4294967295, 1, ...; never 0.
uint32_t SnmpNextRequestId();
// Tests set the counter (the next id is counter + 1, or 1 after 4294967295).
void SnmpSetRequestIdCounterForTesting(uint32_t counter);

// Who owns the value blocks named by the bindings being stored.
enum class ValueBlocks {
    StayWithCaller, // a client's request: the copies get empty handles
    MoveToEntry,    // a received trap: the entry takes the blocks the parser took
};

// Stores a copy of the context, the PDU with its varBindCount bindings and the datagram (at most
// SNMP_DATAGRAM_SIZE octets) behind the last entry. 0, or -1 when no block can be had or the
// datagram is too long (nothing is stored then).
int SnmpStoreRequest(const SnmpContext& context, const SnmpPdu& pdu, const uint8_t* datagram,
                     uint16_t datagramLength, ValueBlocks values = ValueBlocks::StayWithCaller);

// The first entry (in list order) whose id is requestId, or null.
SnmpRequestEntry* SnmpFindRequest(uint32_t requestId);

// Unlinks the entry and gives back its value blocks and its block. Returns the entry that followed
// it, or null (also for an entry that is not in the table).
SnmpRequestEntry* SnmpRemoveRequest(SnmpRequestEntry* entry);

void SnmpRemoveAllRequests();
void SnmpRemoveClientRequests(uint32_t clientTag);
// Removes the window's entries whose PDU is a Trap; its other entries stay.
void SnmpRemoveWindowTraps(MorvWindow window);

// An answered entry waits again (broadcast collection after a receive), until its deadline.
void SnmpMarkWaiting(SnmpRequestEntry* entry);

// The timeout scan of each timer tick: entries whose window is gone go silently, waiting entries
// past their deadline go with a 4203 notification.
void SnmpExpireRequests();

// What a trap datagram read from the trap socket becomes: parsed into a working entry with room for
// SNMP_TRAP_VARBIND_CAPACITY bindings, matched against the registrations, stored and announced to
// the registered window. Dropped without notice (and without a block left behind) when it is longer
// than SNMP_DATAGRAM_SIZE, does not parse, carries more bindings than that, matches no registration,
// its window is gone, or it cannot be stored.
void SnmpAcceptTrap(const uint8_t* data, std::size_t length);

// 0; 212 when an earlier registration's prefix equals the new one or leads it; -1 when no block can
// be had or prefixLength is above SNMP_MAX_OID_LENGTH.
int SnmpAddTrapRegistration(MorvWindow window, const uint32_t* prefix, uint16_t prefixLength);
// The window of the first registration whose prefix leads the OID, or null.
MorvWindow SnmpMatchTrapRegistration(const uint32_t* oid, uint16_t length);
// Unlinks and frees it; returns its successor, or null (also when it is not in the table).
SnmpTrapRegistration* SnmpRemoveTrapRegistration(SnmpTrapRegistration* registration);

// Heads of the two lists.
SnmpRequestEntry* SnmpFirstRequest();
SnmpTrapRegistration* SnmpFirstTrapRegistration();
std::size_t SnmpRequestCount();

// The millisecond clock deadlines are read from; null restores the platform tick.
void SnmpSetClockForTesting(uint32_t (*clock)());

} // namespace morv::snmp
