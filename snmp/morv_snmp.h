/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
/*
 * The SNMPv1 manager interface that the morv program carries, for client modules loaded into it:
 * the shared library libmorv-snmp (pkg-config --cflags --libs morv-snmp).
 * Plain C; every record has a fixed layout and every multi-byte field on the wire is big-endian.
 */
#include <netinet/in.h>
#include <stdint.h>

#include "platform/memblock.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Records, value types and codec results ---------------------------------------------- */

/* Limits of the records and of a built message. */
enum {
    SNMP_MAX_OID_LENGTH = 64,     /* components of a name, an enterprise or an OID value */
    SNMP_COMMUNITY_SIZE = 32,     /* octets of the community field a message is built from */
    SNMP_MAX_MESSAGE_SIZE = 8164, /* a built message never exceeds this; the build buffer holds it */
    SNMP_MAX_RECEIVED_COMMUNITY = 128 /* longest community accepted in a received message */
};

/* PDU identifiers (SnmpPdu.type). */
enum {
    SNMP_PDU_GET = 0xA0,
    SNMP_PDU_GETNEXT = 0xA1,
    SNMP_PDU_RESPONSE = 0xA2,
    SNMP_PDU_SET = 0xA3,
    SNMP_PDU_TRAP = 0xA4
};

/* Value types (SnmpVarBind.type): the identifier octets of RFC 1155. */
enum {
    SNMP_TYPE_INTEGER = 0x02,     /* value: int32_t, valueLength 4 */
    SNMP_TYPE_OCTET_STRING = 0x04, /* value: the octets, valueLength their count */
    SNMP_TYPE_NULL = 0x05,        /* value: none */
    SNMP_TYPE_OID = 0x06,         /* value: uint32_t components, valueLength 4 x their count */
    SNMP_TYPE_IPADDRESS = 0x40,   /* as OCTET STRING */
    SNMP_TYPE_COUNTER = 0x41,     /* as INTEGER */
    SNMP_TYPE_GAUGE = 0x42,       /* as INTEGER */
    SNMP_TYPE_TIMETICKS = 0x43,   /* as INTEGER */
    SNMP_TYPE_OPAQUE = 0x44       /* as OCTET STRING */
};

/* Results of building and parsing a message; 0 is success. */
enum {
    SNMP_OK = 0,
    SNMP_ERR_VARBIND_LIST_TYPE = 4030,  /* parse: the binding list is not a SEQUENCE (0x30) */
    SNMP_ERR_ENCODE_VARBIND = 4031,     /* build: a binding cannot be encoded or has no room */
    SNMP_ERR_MESSAGE_TOO_BIG = 4032,    /* build: list, PDU or message over 8164 octets */
    SNMP_ERR_ENCODE_FIELD = 4034,       /* build: a header, a PDU field or the community */
    SNMP_ERR_ENCODE_AGENT_ADDR = 4036,  /* build: the agent address */
    SNMP_ERR_VERSION = 4060,            /* parse: the version is not 0 (SNMPv1) */
    SNMP_ERR_MESSAGE_HEADER = 4061,     /* parse: message SEQUENCE, version or community */
    SNMP_ERR_PDU_HEADER = 4062,         /* parse: the PDU header or the binding list header */
    SNMP_ERR_REQUEST_ID = 4063,
    SNMP_ERR_ERROR_STATUS = 4064,
    SNMP_ERR_ERROR_INDEX = 4065,
    SNMP_ERR_ENTERPRISE = 4066,
    SNMP_ERR_AGENT_ADDR = 4067,
    SNMP_ERR_GENERIC_TRAP = 4068,
    SNMP_ERR_SPECIFIC_TRAP = 4069,
    SNMP_ERR_TIME_STAMP = 4070,
    SNMP_ERR_VARBIND = 4071             /* parse: a binding, its value type or its value; also no
                                           memory for a value, or more bindings than room */
};

/* ---- SNMPv2c (RFC 3416) additions: message versions, PDUs, value types, error statuses ------
 * The SNMPv1 records above serve both versions unchanged. A GetBulkRequest carries its
 * non-repeaters in errorStatus and its max-repetitions in errorIndex, where they travel. An
 * SNMPv2-Trap or InformRequest uses the request layout, its first two bindings being sysUpTime.0
 * and snmpTrapOID.0. */
enum {
    SNMP_V1 = 0,  /* the version field of an SNMPv1 message */
    SNMP_V2C = 1  /* ... of an SNMPv2c (community-based) message */
};

enum {
    SNMP_PDU_GETBULK = 0xA5,
    SNMP_PDU_INFORM = 0xA6,
    SNMP_PDU_TRAPV2 = 0xA7,
    SNMP_PDU_REPORT = 0xA8
};

/* SNMPv2c only: an SNMPv1 message with one of these is refused both ways (4031, 4071). */
enum {
    SNMP_TYPE_COUNTER64 = 0x46,          /* value: uint64_t in host order, valueLength 8 */
    SNMP_TYPE_NO_SUCH_OBJECT = 0x80,     /* the exceptions: value null, valueLength 0 */
    SNMP_TYPE_NO_SUCH_INSTANCE = 0x81,
    SNMP_TYPE_END_OF_MIB_VIEW = 0x82
};

/* error-status values (SnmpPdu.errorStatus of a Response); 0 to 5 are SNMPv1's too. */
enum {
    SNMP_ERROR_NO_ERROR = 0,
    SNMP_ERROR_TOO_BIG = 1,
    SNMP_ERROR_NO_SUCH_NAME = 2,
    SNMP_ERROR_BAD_VALUE = 3,
    SNMP_ERROR_READ_ONLY = 4,
    SNMP_ERROR_GEN_ERR = 5,
    SNMP_ERROR_NO_ACCESS = 6,
    SNMP_ERROR_WRONG_TYPE = 7,
    SNMP_ERROR_WRONG_LENGTH = 8,
    SNMP_ERROR_WRONG_ENCODING = 9,
    SNMP_ERROR_WRONG_VALUE = 10,
    SNMP_ERROR_NO_CREATION = 11,
    SNMP_ERROR_INCONSISTENT_VALUE = 12,
    SNMP_ERROR_RESOURCE_UNAVAILABLE = 13,
    SNMP_ERROR_COMMIT_FAILED = 14,
    SNMP_ERROR_UNDO_FAILED = 15,
    SNMP_ERROR_AUTHORIZATION_ERROR = 16,
    SNMP_ERROR_NOT_WRITABLE = 17,
    SNMP_ERROR_INCONSISTENT_NAME = 18
};

/* One variable binding. */
typedef struct SnmpVarBind {
    uint32_t name[SNMP_MAX_OID_LENGTH]; /* the variable's OID components */
    uint16_t nameLength;                /* components of name in use, at most 64 */
    uint8_t type;                       /* SNMP_TYPE_... */
    void* value;                        /* the value's bytes; null when there are none */
    MemBlockHandle valueHandle;         /* block holding a decoded value, or null */
    uint16_t valueLength;               /* the value's size in bytes */
} SnmpVarBind;

/* One PDU with its bindings. */
typedef struct SnmpPdu {
    struct sockaddr_in peer;            /* agent: destination of a request, sender of an answer */
    uint16_t type;                      /* SNMP_PDU_...; its low eight bits go on the wire */
    int32_t requestId;                  /* ids from 2^31 on travel as negative INTEGERs */
    int32_t errorStatus;
    int32_t errorIndex;
    uint32_t enterprise[SNMP_MAX_OID_LENGTH]; /* Trap-PDU only, down to timeStamp */
    uint16_t enterpriseLength;
    struct sockaddr_in agentAddress;    /* only its four address octets take part */
    int32_t genericTrap;
    int32_t specificTrap;
    uint32_t timeStamp;                 /* hundredths of a second */
    SnmpVarBind* varBinds;              /* the caller's array of bindings */
    uint16_t varBindCount;              /* after an answer or a trap: the bindings it carried */
} SnmpPdu;

/* ---- Module interface ----------------------------------------------------------------------
 * SnmpContext, the receive callback, the notification messages and the exported functions
 * follow here.
 * ------------------------------------------------------------------------------------------ */

/* Exported from libmorv-snmp: exactly the functions marked so (and those of platform/memblock.h)
 * are its interface, under the symbol version MORV_SNMP_1; everything else in it is hidden. */
#ifndef MORV_SNMP_API
#define MORV_SNMP_API __attribute__((visibility("default")))
#endif

/* ---- Message windows: client modules make the windows they pass in SnmpContext.window here.
 * A window is an opaque handle bound to a window procedure and to the thread that created it;
 * handles are never issued twice in a process's life. */
typedef struct MorvWindowHandle_* MorvWindow;
typedef intptr_t (*MorvWindowProc)(MorvWindow window, uint32_t message, uintptr_t wParam,
                                   intptr_t lParam);

enum {
    WM_CREATE = 0x0001,  /* delivered at once by MorvCreateWindow; lParam: its createParam */
    WM_DESTROY = 0x0002, /* delivered at once by MorvDestroyWindow */
    WM_TIMER = 0x0113,   /* wParam: the timer id */
    WM_USER = 0x0400
};

/* Non-zero when the class was registered; 0 when it exists already or name or proc is missing. */
MORV_SNMP_API int MorvRegisterClass(const char* name, void* instance, MorvWindowProc proc);
/* Non-zero when the class was removed; 0 while a window of it exists or when there is none. */
MORV_SNMP_API int MorvUnregisterClass(const char* name, void* instance);
/* A new window on the calling thread, or null (no such class, or WM_CREATE answered -1). */
MORV_SNMP_API MorvWindow MorvCreateWindow(const char* className, void* instance,
                                          intptr_t createParam);
MORV_SNMP_API int MorvDestroyWindow(MorvWindow window);
MORV_SNMP_API int MorvIsWindow(MorvWindow window);
/* Queues the message to the window's thread; 0 when the handle is not a window. Any thread. */
MORV_SNMP_API int MorvPostMessage(MorvWindow window, uint32_t message, uintptr_t wParam,
                                  intptr_t lParam);
MORV_SNMP_API intptr_t MorvDefWindowProc(MorvWindow window, uint32_t message, uintptr_t wParam,
                                         intptr_t lParam);
MORV_SNMP_API int MorvSetTimer(MorvWindow window, uintptr_t timerId, uint32_t periodMs);
MORV_SNMP_API int MorvKillTimer(MorvWindow window, uintptr_t timerId);
/* Ends the calling thread's innermost MorvRunMessageLoop (or, when none runs, the next one) with
 * code. The host program's own event loop is never ended by it. */
MORV_SNMP_API void MorvPostQuitMessage(int code);
/* Runs the calling thread's message loop until a quit; returns the quit's code. */
MORV_SNMP_API int MorvRunMessageLoop(void);

/* ---- The SNMP manager interface ------------------------------------------------------------ */

/* Notifications posted to client windows; lParam carries the request id (as an unsigned 32-bit
 * number). */
enum {
    WM_SNMP_ANSWER = WM_USER + 600, /* 1624 */
    WM_SNMP_TRAP = WM_USER + 601    /* 1625 */
};

/* wParam of the notifications. */
enum {
    SNMP_NOTIFY_OK = 0,             /* an answer or a trap waits: OVSnmpReceive delivers it */
    SNMP_NOTIFY_PARSE_FAILED = 139, /* an answer came but could not be read (not a GetResponse,
                                       more bindings than asked, a binding that does not parse);
                                       its entry's answerResult says why */
    SNMP_NOTIFY_TIMEOUT = 4203      /* expired with nothing waiting; the entry is gone */
};

/* Results of the exported functions (besides the codec's build codes 4031 to 4036). */
enum {
    SNMP_RESULT_OK = 0,
    SNMP_RESULT_FAILED = -1,              /* OVSnmpSend: not sent or not stored; OVSnmpTrapInit:
                                             no memory for the registration */
    SNMP_RESULT_ALREADY_REGISTERED = 212, /* OVSnmpTrapInit: an earlier prefix covers it */
    SNMP_RESULT_NOTHING_TO_RECEIVE = 4205,
    SNMP_RESULT_NO_WINDOW = 4208,         /* OVSnmpInit: the hidden window cannot be made */
    SNMP_RESULT_NO_SOCKETS = 8123         /* OVSnmpInit: the request socket cannot be opened */
};

/* SnmpContext.broadcast: send with the broadcast option and collect answers until the deadline. */
enum { SNMP_BROADCAST = -2 };

enum {
    SNMP_CLIENT_DATA_SIZE = 12,
    SNMP_DATAGRAM_SIZE = 8164,      /* the most a stored datagram holds */
    SNMP_TRAP_VARBIND_CAPACITY = 10 /* bindings a received trap may carry */
};

/* What a client fills for each OVSnmpSend; copied whole into the request's entry. */
typedef struct SnmpContext {
    uint8_t community[SNMP_COMMUNITY_SIZE];
    uint16_t communityLength;        /* octets of community in use, at most 32 */
    int16_t broadcast;               /* SNMP_BROADCAST, or anything else for one answer */
    uint32_t timeout;                /* milliseconds from the send until the request expires */
    uint32_t clientTag;              /* OVSnmpDone removes this client's entries by it */
    MorvWindow window;               /* receives the notifications of this request */
    uint8_t clientData[SNMP_CLIENT_DATA_SIZE]; /* handed back to the callback, never read */
} SnmpContext;

/* One request or received trap in the request table. Each record starts its own memory block:
 * `next` is the address that locking `nextBlock` gives, so a walk by either reaches the same entry.
 * The table finds and removes entries by what it recorded when it stored them, never by a field
 * of this record, so a client that writes into the record it is shown cannot lose the entry. */
typedef struct SnmpRequestEntry {
    SnmpContext context;
    SnmpPdu pdu;                     /* varBinds points at bindings below */
    uint32_t datagramLength;
    uint8_t datagram[SNMP_DATAGRAM_SIZE];
    uint32_t deadline;               /* tick after which an unanswered entry expires */
    int32_t answered;                /* non-zero while an answer or a trap waits */
    int32_t answerResult;            /* 0, or why the answer that waits could not be read (the
                                        codec's parse code, wParam 139) */
    MemBlockHandle nextBlock;
    struct SnmpRequestEntry* next;
    /* The request's binding copies. Once an answer has arrived, the first pdu.varBindCount hold
     * what it carried, and the copies it did not reach keep their names and read as NULL (type
     * 5, no value, length 0); none points into the client's request memory any more. */
    SnmpVarBind bindings[];
} SnmpRequestEntry;

/* One trap registration. */
typedef struct SnmpTrapRegistration {
    MorvWindow window;
    uint32_t prefix[SNMP_MAX_OID_LENGTH];
    uint32_t prefixLength;
    MemBlockHandle nextBlock;
    struct SnmpTrapRegistration* next;
} SnmpTrapRegistration;

/* Called by OVSnmpReceive with the entry's PDU and the entry; both are valid during the call only.
 * Its result is ignored. It must not remove the entry it is given. */
typedef int (*SnmpReceiveCallback)(SnmpPdu* pdu, SnmpRequestEntry* entry);

/* The host calls it once with its module instance handle before anything else; returns it. */
MORV_SNMP_API void* InitSNMPModule(void* instance);
/* Non-zero when the window class was unregistered (the interface was closed), else 0. */
MORV_SNMP_API int FinalSNMPModule(void);
/* 0, 4208 or 8123. */
MORV_SNMP_API int OVSnmpInit(void);
/* Always 0. The last one closes the interface and ends a message loop that the client runs itself
 * with MorvRunMessageLoop; it never ends the host program's own event loop. */
MORV_SNMP_API int OVSnmpDone(uint32_t clientTag);
/* 0, -1, or the codec's build code; pdu->requestId receives the request's id in every case. */
MORV_SNMP_API int OVSnmpSend(const SnmpContext* context, SnmpPdu* pdu);
/* 0 or 4205. */
MORV_SNMP_API int OVSnmpReceive(uint32_t requestId, SnmpReceiveCallback callback);
/* 0, 212, or -1 when no memory can be had. prefixLength at most 64. */
MORV_SNMP_API int OVSnmpTrapInit(MorvWindow window, const uint32_t* prefix, uint16_t prefixLength);
/* Always 0. */
MORV_SNMP_API int OVSnmpTrapDone(MorvWindow window);
/* Why the trap port could not be bound (a text valid until the next call into the interface), or
 * null while trap reception works or is off. */
MORV_SNMP_API const char* OVSnmpTrapSocketError(void);

/* ---- Losses on the way in (version MORV_SNMP_2) -------------------------------------------- */
/*
 * The sockets are drained by a thread of the interface's own into a queue, with as large a
 * receive buffer as the system grants (MORV_RECEIVE_BUFFER in the environment sets the size asked
 * for), so a storm of traps or a broadcast's answers is taken whole where the system lets it.
 * What still could not be taken (the system's receive queue was full, or the interface's own
 * queue) is counted, never made up, and told by these two functions: each returns how many
 * datagrams were lost since its previous call (0 when none), and counts them as told. They are
 * counted as they are read, so call one after the notifications of a burst were handled, or from a
 * timer; a loss shows at the latest with the next call. Every datagram to the trap port counts
 * as a trap, every one to the request port as an answer. Modules of version MORV_SNMP_1 never
 * call them and work as before: nothing else changes. A module that calls them needs the
 * interface of MORV_SNMP_2 (the dynamic loader says so when it is missing).
 */
MORV_SNMP_API unsigned long OVSnmpTrapsLost(void);
MORV_SNMP_API unsigned long OVSnmpAnswersLost(void);

/* ---- SNMPv2c requests and notifications (symbol version MORV_SNMP_2) -------------------------
 * Everything above keeps its SNMPv1 meaning. Additions of MORV_SNMP_2:
 *
 * OVSnmpSendVersion sends like OVSnmpSend, as an SNMPv1 (SNMP_V1) or SNMPv2c (SNMP_V2C) message,
 * to the agent's UDP port `port` (host order; 0 means 161). Its answer must come from that address
 * and port and carry the same version; the answer's bindings fill the entry's binding copies. For
 * a GetBulkRequest (SNMP_PDU_GETBULK; errorStatus: non-repeaters, errorIndex: max-repetitions) the
 * entry has room for non-repeaters + (the rest x max-repetitions) bindings, at most
 * SNMP_BULK_VARBIND_CAPACITY, and pdu->varBindCount of the answer says how many it carried. The
 * results and notifications are those of OVSnmpSend; a version other than the two gives 4034.
 *
 * Trap registrations (OVSnmpTrapInit) receive SNMPv2c notifications too: an SNMPv2-Trap
 * (SNMP_PDU_TRAPV2) or InformRequest (SNMP_PDU_INFORM) matches a registration by the value of its
 * snmpTrapOID.0 binding (1.3.6.1.6.3.1.1.4.1.0) as an SNMPv1 Trap-PDU matches by its enterprise, and
 * the PDU the callback is shown carries that value in enterprise/enterpriseLength. An inform that
 * reaches a registered window is acknowledged with one Response, sent from port 162 to the address
 * and port it came from; one that matches no registration is not acknowledged, so that its sender
 * learns it was not delivered. An inform sent again by its sender (the same request-id from the
 * same address and port, within a minute of the first: its Response was lost) is acknowledged
 * again and not delivered again. */
enum { SNMP_BULK_VARBIND_CAPACITY = 1024 };

MORV_SNMP_API int OVSnmpSendVersion(const SnmpContext* context, SnmpPdu* pdu, int32_t version,
                                    uint16_t port);

#ifdef __cplusplus
} /* extern "C" */
#endif
