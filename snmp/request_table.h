/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// The request table and the trap registrations of the SNMP manager interface.
//
// Both are singly linked lists of memory blocks in order of insertion, as clients see them through
// SnmpRequestEntry.next and nextBlock; each block starts with its record, so `next` is the address
// that locking `nextBlock` gives. Beside the request list the table keeps, outside the blocks and
// out of the clients' reach, per entry its predecessor, the next entry with the same id, the id it
// was stored under, its binding capacity and the agent it went to, and per id the first entry
// carrying it: storing, finding and removing cost the same with 100,000 outstanding requests as
// with ten, and a client that writes into the entry it is shown (a new requestId, say) cannot
// lose it. Everything runs on the thread that owns the hidden window; nothing is locked.
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "snmp/morv_snmp.h"

namespace morv::snmp {

// The next request id, never 0: from a random start per process, counting up and going round from
// 4294967295 to 1.
uint32_t SnmpNextRequestId();
// Tests set the counter (the next id is counter + 1, or 1 after 4294967295).
void SnmpSetRequestIdCounterForTesting(uint32_t counter);

// Who owns the value blocks named by the bindings being stored.
enum class ValueBlocks {
    StayWithCaller, // a client's request: the copies get empty handles
    MoveToEntry,    // a received trap: the entry takes the blocks the parser took
};

// Stores a copy of the context, the PDU with its varBindCount bindings and the datagram (at most
// SNMP_DATAGRAM_SIZE octets) behind the last entry. The deadline is the tick now plus the timeout,
// cut to the longest wait the tick compares correctly. 0, or -1 when no block can be had or the
// datagram is too long (nothing is stored then).
int SnmpStoreRequest(const SnmpContext& context, const SnmpPdu& pdu, const uint8_t* datagram,
                     uint16_t datagramLength, ValueBlocks values = ValueBlocks::StayWithCaller);

// What a request sent with OVSnmpSendVersion adds: the binding copies its answer may fill (a
// GetBulk's answer carries more bindings than the request; never fewer than varBindCount), the
// agent's port (host order) and the message version its answer must carry.
struct SnmpRequestExtras {
    uint16_t capacity = 0;
    uint16_t agentPort = 161;
    int32_t version = SNMP_V1;
};
int SnmpStoreRequest(const SnmpContext& context, const SnmpPdu& pdu, const uint8_t* datagram,
                     uint16_t datagramLength, ValueBlocks values, const SnmpRequestExtras& extras);

// The first entry (in list order) stored under requestId, or null.
SnmpRequestEntry* SnmpFindRequest(uint32_t requestId);

// What the table recorded when the entry was stored (0 / 0 / 0.0.0.0 for a record not in it): the
// id, the number of binding copies the block holds, and the address the request was sent to.
uint32_t SnmpEntryId(const SnmpRequestEntry* entry);
uint16_t SnmpEntryCapacity(const SnmpRequestEntry* entry);
in_addr SnmpEntryAgent(const SnmpRequestEntry* entry);
// The agent's port (host order, 161 for OVSnmpSend) and the version of the request (SNMP_V1 for
// OVSnmpSend); 0 and -1 for a record not in the table.
uint16_t SnmpEntryAgentPort(const SnmpRequestEntry* entry);
int32_t SnmpEntryVersion(const SnmpRequestEntry* entry);

// Makes the entry ready for an answer to be parsed into it: every binding copy gives back its value
// block and reads as NULL (type 5, no value, length 0), keeping its name.
void SnmpClearBindings(SnmpRequestEntry* entry);

// Unlinks the entry and gives back its value blocks and its block. Returns the entry that followed
// it, or null (also for an entry that is not in the table).
SnmpRequestEntry* SnmpRemoveRequest(SnmpRequestEntry* entry);

void SnmpRemoveAllRequests();
void SnmpRemoveClientRequests(uint32_t clientTag);
// Removes the window's received traps and informs (and entries whose PDU is a Trap); its other
// entries stay.
void SnmpRemoveWindowTraps(MorvWindow window);

// An answered entry waits again (broadcast collection after a receive), until its deadline.
void SnmpMarkWaiting(SnmpRequestEntry* entry);

// The timeout scan of each timer tick: entries whose window is gone go silently, waiting entries
// past their deadline go with a 4203 notification.
void SnmpExpireRequests();

// What a trap datagram read from the trap socket becomes: parsed into a working entry with room for
// SNMP_TRAP_VARBIND_CAPACITY bindings, matched against the registrations, stored and announced to
// the registered window. Dropped without notice (and without a block left behind) when it is longer
// than SNMP_DATAGRAM_SIZE, does not parse, is not a notification, carries more bindings than that,
// matches no registration, its window is gone, or it cannot be stored.
// A notification is an SNMPv1 Trap-PDU, or an SNMPv2c SNMPv2-Trap or InformRequest: these match a
// registration by the value of their snmpTrapOID.0 binding, which the stored PDU also carries in
// enterprise/enterpriseLength (one without that binding, or whose value is no OID, is dropped).
// Returns true when the notification was stored and announced.
bool SnmpAcceptTrap(const uint8_t* data, std::size_t length);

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

} // namespace morv::snmp
