// SPDX-License-Identifier: Apache-2.0
#include "snmp/request_table.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <random>

#include "platform/msgwindow.h"
#include "platform/tick.h"
#include "snmp/flat_index.h"
#include "snmp/id_window_index.h"
#include "snmp/snmp_codec.h"

namespace morv::snmp {

namespace {

constexpr std::size_t kTrapCapacity = SNMP_TRAP_VARBIND_CAPACITY;

// What the table knows of one entry besides the list links the entry itself holds. It is kept
// outside the entry's block, so that the block starts with the entry (`next` is the address that
// locking `nextBlock` gives), and outside the client's reach: a client may write any field of the
// entry it is shown, but never these.
struct EntryLinks {
    SnmpRequestEntry* prev = nullptr;       // predecessor in list order, null for the head
    SnmpRequestEntry* nextSameId = nullptr; // the next entry, in list order, with the same id
    MemBlockHandle block = nullptr;         // the entry's own block
    uint32_t id = 0;                        // the id it was stored under
    uint16_t capacity = 0;                  // binding copies the block has room for
    in_addr agent = {};                     // where the request went
    uint16_t agentPort = 161;               // and to which port (host order)
    int32_t version = SNMP_V1;              // the version its answer must carry
    bool received = false;                  // a received notification, not a request
};

struct RequestTable {
    MemBlockHandle headBlock = nullptr;
    SnmpRequestEntry* head = nullptr;
    SnmpRequestEntry* tail = nullptr;
    IdWindowIndex<SnmpRequestEntry*> firstById; // the first entry, in list order, of each id
    FlatIndex<uintptr_t, EntryLinks> links; // every entry of the table, by its address
    uint32_t idCounter = 0;
    bool idCounterSet = false;

    // The timeout scan is skipped while it cannot find anything to do: no window was destroyed
    // since the last scan, no entry was stored for a dead window, and no waiting entry's deadline
    // (earliestDeadline is a lower bound of them) has passed.
    bool haveDeadline = false;
    uint32_t earliestDeadline = 0;
    uint64_t destroyedWindowsSeen = 0;
    bool scanNeeded = false;
};

struct RegistrationTable {
    MemBlockHandle headBlock = nullptr;
    SnmpTrapRegistration* head = nullptr;
};

RequestTable requests;
RegistrationTable registrations;

void noteWaiting(uint32_t deadline)
{
    if (!requests.haveDeadline || TickBefore(deadline, requests.earliestDeadline))
        requests.earliestDeadline = deadline;
    requests.haveDeadline = true;
}

void freeValueBlocks(SnmpVarBind* bindings, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        if (bindings[i].valueHandle) {
            MemBlockFree(bindings[i].valueHandle);
            bindings[i].valueHandle = nullptr;
        }
    }
}

std::size_t blockSize(uint16_t bindings)
{
    return offsetof(SnmpRequestEntry, bindings) + std::size_t{bindings} * sizeof(SnmpVarBind);
}

// The table's own record of an entry, or null for a record that is not in the table.
EntryLinks* linksOf(const SnmpRequestEntry* entry)
{
    return requests.links.find(reinterpret_cast<uintptr_t>(entry));
}

// Ids need not be guessable by a host that never saw the request: each process starts at a
// random place and counts on from there.
uint32_t randomIdStart()
{
    std::random_device source;
    return static_cast<uint32_t>(source());
}

} // namespace

uint32_t SnmpNextRequestId()
{
    if (!requests.idCounterSet) {
        requests.idCounter = randomIdStart();
        requests.idCounterSet = true;
    }
    ++requests.idCounter; // wraps modulo 2^32
    if (requests.idCounter == 0)
        requests.idCounter = 1;
    return requests.idCounter;
}

void SnmpSetRequestIdCounterForTesting(uint32_t counter)
{
    requests.idCounter = counter;
    requests.idCounterSet = true;
}

int SnmpStoreRequest(const SnmpContext& context, const SnmpPdu& pdu, const uint8_t* datagram,
                     uint16_t datagramLength, ValueBlocks values)
{
    return SnmpStoreRequest(context, pdu, datagram, datagramLength, values, SnmpRequestExtras{});
}

int SnmpStoreRequest(const SnmpContext& context, const SnmpPdu& pdu, const uint8_t* datagram,
                     uint16_t datagramLength, ValueBlocks values, const SnmpRequestExtras& extras)
{
    if (datagramLength > SNMP_DATAGRAM_SIZE || (datagramLength && !datagram)
        || (pdu.varBindCount && !pdu.varBinds))
        return -1;
    const uint16_t capacity = std::max(extras.capacity, pdu.varBindCount);
    MemBlockHandle block = MemBlockAlloc(blockSize(capacity));
    if (!block)
        return -1;
    auto* entry = static_cast<SnmpRequestEntry*>(MemBlockLock(block));
    if (!entry) {
        MemBlockFree(block);
        return -1;
    }
    const bool received = values == ValueBlocks::MoveToEntry;
    entry->answered = (pdu.type == SNMP_PDU_TRAP || received) ? 1 : 0;
    entry->context = context;
    entry->pdu = pdu;
    if (datagramLength)
        std::memcpy(entry->datagram, datagram, datagramLength);
    entry->datagramLength = datagramLength;
    entry->pdu.varBinds = entry->bindings;
    for (uint16_t i = 0; i < pdu.varBindCount; ++i) {
        entry->bindings[i] = pdu.varBinds[i];
        if (values == ValueBlocks::StayWithCaller)
            entry->bindings[i].valueHandle = nullptr;
    }
    // A longer wait would read as already past at the next tick.
    entry->deadline = GetTickCount() + std::min(context.timeout, kLongestTickWait);
    entry->nextBlock = nullptr;
    entry->next = nullptr;

    const auto id = static_cast<uint32_t>(entry->pdu.requestId);
    EntryLinks& links = requests.links[reinterpret_cast<uintptr_t>(entry)];
    links.block = block;
    links.id = id;
    links.capacity = capacity;
    links.agent = pdu.peer.sin_addr;
    links.agentPort = extras.agentPort;
    links.version = extras.version;
    links.received = received;
    links.prev = requests.tail;
    links.nextSameId = nullptr;
    if (requests.tail) {
        requests.tail->nextBlock = block;
        requests.tail->next = entry;
    } else {
        requests.headBlock = block;
        requests.head = entry;
    }
    requests.tail = entry;

    if (SnmpRequestEntry** first = requests.firstById.find(id)) {
        // Only after the ids have gone all the way round: keep list order within the id.
        SnmpRequestEntry* last = *first;
        while (linksOf(last)->nextSameId)
            last = linksOf(last)->nextSameId;
        linksOf(last)->nextSameId = entry;
    } else {
        requests.firstById.insert(id, entry);
    }

    if (!entry->answered)
        noteWaiting(entry->deadline);
    if (!morv::isWindow(context.window))
        requests.scanNeeded = true;
    return 0;
}

SnmpRequestEntry* SnmpFindRequest(uint32_t requestId)
{
    SnmpRequestEntry* const* first = requests.firstById.find(requestId);
    return first ? *first : nullptr;
}

uint32_t SnmpEntryId(const SnmpRequestEntry* entry)
{
    const EntryLinks* links = linksOf(entry);
    return links ? links->id : 0;
}

uint16_t SnmpEntryCapacity(const SnmpRequestEntry* entry)
{
    const EntryLinks* links = linksOf(entry);
    return links ? links->capacity : 0;
}

in_addr SnmpEntryAgent(const SnmpRequestEntry* entry)
{
    const EntryLinks* links = linksOf(entry);
    return links ? links->agent : in_addr{};
}

uint16_t SnmpEntryAgentPort(const SnmpRequestEntry* entry)
{
    const EntryLinks* links = linksOf(entry);
    return links ? links->agentPort : 0;
}

int32_t SnmpEntryVersion(const SnmpRequestEntry* entry)
{
    const EntryLinks* links = linksOf(entry);
    return links ? links->version : -1;
}

void SnmpClearBindings(SnmpRequestEntry* entry)
{
    const EntryLinks* links = linksOf(entry);
    if (!links)
        return;
    for (uint16_t i = 0; i < links->capacity; ++i) {
        SnmpVarBind& binding = entry->bindings[i];
        MemBlockFree(binding.valueHandle);
        binding.valueHandle = nullptr;
        binding.value = nullptr;
        binding.valueLength = 0;
        binding.type = SNMP_TYPE_NULL;
    }
    entry->pdu.varBinds = entry->bindings;
}

SnmpRequestEntry* SnmpRemoveRequest(SnmpRequestEntry* entry)
{
    const EntryLinks* found = linksOf(entry);
    if (!found)
        return nullptr;
    const EntryLinks links = *found;
    requests.links.erase(reinterpret_cast<uintptr_t>(entry));

    freeValueBlocks(entry->bindings, links.capacity);

    SnmpRequestEntry* next = entry->next;
    if (links.prev) {
        links.prev->nextBlock = entry->nextBlock;
        links.prev->next = next;
    } else {
        requests.headBlock = entry->nextBlock;
        requests.head = next;
    }
    if (next)
        linksOf(next)->prev = links.prev;
    else
        requests.tail = links.prev;

    if (SnmpRequestEntry** first = requests.firstById.find(links.id)) {
        if (*first == entry) {
            if (links.nextSameId)
                *first = links.nextSameId;
            else
                requests.firstById.erase(links.id);
        } else {
            for (SnmpRequestEntry* p = *first; p;) {
                EntryLinks& pl = *linksOf(p);
                if (pl.nextSameId == entry) {
                    pl.nextSameId = links.nextSameId;
                    break;
                }
                p = pl.nextSameId;
            }
        }
    }
    MemBlockFree(links.block);
    return next;
}

void SnmpRemoveAllRequests()
{
    for (SnmpRequestEntry* entry = requests.head; entry;) {
        SnmpRequestEntry* next = entry->next;
        const EntryLinks& links = *linksOf(entry);
        freeValueBlocks(entry->bindings, links.capacity);
        MemBlockFree(links.block);
        entry = next;
    }
    requests.links.clear();
    requests.firstById.clear();
    requests.headBlock = nullptr;
    requests.head = nullptr;
    requests.tail = nullptr;
    requests.haveDeadline = false;
    requests.scanNeeded = false;
}

void SnmpRemoveClientRequests(uint32_t clientTag)
{
    for (SnmpRequestEntry* entry = requests.head; entry;)
        entry = (entry->context.clientTag == clientTag) ? SnmpRemoveRequest(entry) : entry->next;
}

void SnmpRemoveWindowTraps(MorvWindow window)
{
    for (SnmpRequestEntry* entry = requests.head; entry;) {
        const EntryLinks* links = linksOf(entry);
        const bool trap = entry->context.window == window
                          && (entry->pdu.type == SNMP_PDU_TRAP || (links && links->received));
        entry = trap ? SnmpRemoveRequest(entry) : entry->next;
    }
}

void SnmpMarkWaiting(SnmpRequestEntry* entry)
{
    entry->answered = 0;
    noteWaiting(entry->deadline);
}

void SnmpExpireRequests()
{
    if (!requests.head)
        return;
    const uint64_t destroyed = morv::destroyedWindowCount();
    if (!requests.scanNeeded && destroyed == requests.destroyedWindowsSeen
        && (!requests.haveDeadline || !TickBefore(requests.earliestDeadline, GetTickCount())))
        return;
    requests.destroyedWindowsSeen = destroyed;
    requests.scanNeeded = false;
    requests.haveDeadline = false;

    for (SnmpRequestEntry* entry = requests.head; entry;) {
        if (!morv::isWindow(entry->context.window)) {
            entry = SnmpRemoveRequest(entry);
            continue;
        }
        if (entry->answered) {
            entry = entry->next;
            continue;
        }
        // Past the deadline, compared across the tick's wrap.
        if (TickBefore(entry->deadline, GetTickCount())) {
            const EntryLinks* links = linksOf(entry);
            const uint32_t message = entry->pdu.type == SNMP_PDU_TRAP || (links && links->received)
                                         ? WM_SNMP_TRAP
                                         : WM_SNMP_ANSWER;
            morv::postMessage(entry->context.window, message, SNMP_NOTIFY_TIMEOUT,
                              static_cast<intptr_t>(SnmpEntryId(entry)));
            entry = SnmpRemoveRequest(entry);
            continue;
        }
        noteWaiting(entry->deadline);
        entry = entry->next;
    }
}

namespace {

// snmpTrapOID.0 (RFC 3418): the binding of an SNMPv2 notification that names it.
constexpr uint32_t kSnmpTrapOid[] = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};

// Puts the value of an SNMPv2 notification's snmpTrapOID.0 into the PDU's enterprise, where
// registrations are matched and clients of SNMPv1 traps look; false when it has none.
bool takeTrapOid(SnmpPdu& pdu)
{
    for (uint16_t i = 0; i < pdu.varBindCount; ++i) {
        const SnmpVarBind& b = pdu.varBinds[i];
        if (b.nameLength != std::size(kSnmpTrapOid)
            || std::memcmp(b.name, kSnmpTrapOid, sizeof kSnmpTrapOid) != 0)
            continue;
        if (b.type != SNMP_TYPE_OID || !b.value || b.valueLength / sizeof(uint32_t) > SNMP_MAX_OID_LENGTH)
            return false;
        pdu.enterpriseLength = static_cast<uint16_t>(b.valueLength / sizeof(uint32_t));
        std::memcpy(pdu.enterprise, b.value, pdu.enterpriseLength * sizeof(uint32_t));
        return true;
    }
    return false;
}

} // namespace

bool SnmpAcceptTrap(const uint8_t* data, std::size_t length)
{
    if (!data || length > SNMP_DATAGRAM_SIZE)
        return false;
    SnmpVarBind bindings[kTrapCapacity] = {};
    SnmpPdu pdu = {};
    pdu.type = SNMP_PDU_TRAP;
    pdu.varBindCount = 0;
    pdu.varBinds = bindings;
    auto drop = [&] {
        freeValueBlocks(bindings, kTrapCapacity);
        return false;
    };

    // Only a notification is a trap: any other PDU on the trap port is dropped like one that
    // cannot be read.
    int32_t version = -1;
    if (SnmpParseMessageVersion(pdu, data, length, kTrapCapacity, version) != SNMP_OK)
        return drop();
    if (version == SNMP_V1 ? pdu.type != SNMP_PDU_TRAP
                           : (pdu.type != SNMP_PDU_TRAPV2 && pdu.type != SNMP_PDU_INFORM))
        return drop();
    if (version == SNMP_V2C && !takeTrapOid(pdu))
        return drop();
    MorvWindow window = SnmpMatchTrapRegistration(pdu.enterprise, pdu.enterpriseLength);
    if (!window || !morv::isWindow(window))
        return drop();
    const uint32_t id = SnmpNextRequestId();
    pdu.requestId = static_cast<int32_t>(id);
    SnmpContext context = {};
    context.window = window;
    context.broadcast = 0;
    context.timeout = 3000;
    SnmpRequestExtras extras;
    extras.version = version;
    if (SnmpStoreRequest(context, pdu, data, static_cast<uint16_t>(length), ValueBlocks::MoveToEntry,
                         extras)
        != 0)
        return drop();
    morv::postMessage(window, WM_SNMP_TRAP, SNMP_NOTIFY_OK, static_cast<intptr_t>(id));
    return true;
}

int SnmpAddTrapRegistration(MorvWindow window, const uint32_t* prefix, uint16_t prefixLength)
{
    if (prefixLength > SNMP_MAX_OID_LENGTH || (prefixLength && !prefix))
        return -1;
    if (registrations.head && SnmpMatchTrapRegistration(prefix, prefixLength))
        return SNMP_RESULT_ALREADY_REGISTERED;
    MemBlockHandle block = MemBlockAlloc(sizeof(SnmpTrapRegistration));
    if (!block)
        return -1;
    auto* registration = static_cast<SnmpTrapRegistration*>(MemBlockLock(block));
    if (!registration) {
        MemBlockFree(block);
        return -1;
    }
    registration->window = window;
    if (prefixLength)
        std::memcpy(registration->prefix, prefix, prefixLength * sizeof(uint32_t));
    registration->prefixLength = prefixLength;
    if (!registrations.head) {
        registrations.headBlock = block;
        registrations.head = registration;
    } else {
        SnmpTrapRegistration* last = registrations.head;
        while (last->next)
            last = last->next;
        last->nextBlock = block;
        last->next = registration;
    }
    return 0;
}

MorvWindow SnmpMatchTrapRegistration(const uint32_t* oid, uint16_t length)
{
    for (SnmpTrapRegistration* r = registrations.head; r; r = r->next) {
        if (r->prefixLength > length)
            continue;
        if (r->prefixLength == 0
            || std::memcmp(r->prefix, oid, r->prefixLength * sizeof(uint32_t)) == 0)
            return r->window;
    }
    return nullptr;
}

SnmpTrapRegistration* SnmpRemoveTrapRegistration(SnmpTrapRegistration* registration)
{
    if (!registration || !registrations.head)
        return nullptr;
    MemBlockHandle ownBlock = nullptr;
    SnmpTrapRegistration* next = registration->next;
    if (registration == registrations.head) {
        ownBlock = registrations.headBlock;
        registrations.headBlock = registration->nextBlock;
        registrations.head = next;
    } else {
        SnmpTrapRegistration* prev = registrations.head;
        while (prev->next && prev->next != registration)
            prev = prev->next;
        if (prev->next != registration)
            return nullptr;
        ownBlock = prev->nextBlock;
        prev->nextBlock = registration->nextBlock;
        prev->next = next;
    }
    MemBlockFree(ownBlock);
    return next;
}

SnmpRequestEntry* SnmpFirstRequest()
{
    return requests.head;
}

SnmpTrapRegistration* SnmpFirstTrapRegistration()
{
    return registrations.head;
}

std::size_t SnmpRequestCount()
{
    return requests.links.size();
}

} // namespace morv::snmp
