/* SPDX-License-Identifier: Apache-2.0 */
/* An example client module for the morv program, in plain C.
 *
 * Loaded by morv (morv --module ./morv-module-example.so, or dropped into
 * ~/.local/share/morv/modules), it registers for every trap that arrives on UDP port 162, asks the
 * agent that MORV_EXAMPLE_AGENT names (an IPv4 address; 127.0.0.1 when unset) for its sysDescr with
 * the community MORV_EXAMPLE_COMMUNITY (public when unset), and writes what it gets into morv's log.
 *
 * Build it with the Makefile beside it: make (pkg-config finds morv-snmp).
 */
#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <morv/morv_module.h>
#include <morv/morv_snmp.h>

/* Shows a client module that works by window messages: loading it creates a hidden message target,
   registers for traps and sends one request, then returns without waiting. Answers, timeouts and
   traps come later to the window procedure, which fetches the PDU by its id and passes it to the
   matching callback for logging. The static variables carry the window and the progress of loading
   over to unloading, which releases only what was obtained. */
MORV_MODULE("morv-module-example", "1.0");

/* The same tag goes into the request's context and into OVSnmpDone, so the two must match. */
enum { CLIENT_TAG = 0x45584D50 /* "EXMP" */ };

static const char windowClass[] = "MorvModuleExampleWindow";
static int instance; /* its address is the module's instance handle */
static MorvWindow window;
/* This flag and the next are set only after their step succeeds, so unloading does not close what
   was never opened. */
static int interfaceOpen;
static int trapsRegistered;

/* Passes exactly two strings, so a format needs two %s; messages with one value end in a spare %s
   that gets an empty string. Text beyond 511 characters is cut off. */
static void logf_(const char* format, const char* a, const char* b)
{
    char line[512];
    snprintf(line, sizeof line, format, a, b);
    MORV_MODULE_LOG(line);
}

/* A value as text: strings as they are (control characters as '.'), numbers in decimal. */
static void valueText(const SnmpVarBind* binding, char* out, size_t room)
{
    if (binding->type == SNMP_TYPE_OCTET_STRING && binding->value) {
        /* Leaves one byte for the terminator: a 300-byte value in a 256-byte buffer gives 255
           characters. The buffer must hold at least one byte, or the subtraction wraps round. */
        size_t n = binding->valueLength < room - 1 ? binding->valueLength : room - 1;
        const unsigned char* bytes = binding->value;
        for (size_t i = 0; i < n; ++i)
            out[i] = (bytes[i] >= 0x20 && bytes[i] < 0x7F) ? (char)bytes[i] : '.';
        out[n] = '\0';
    } else if ((binding->type == SNMP_TYPE_INTEGER || binding->type == SNMP_TYPE_COUNTER ||
                binding->type == SNMP_TYPE_GAUGE || binding->type == SNMP_TYPE_TIMETICKS) &&
               binding->value && binding->valueLength == 4) {
        int32_t v;
        /* Copied rather than read through a cast pointer, because the value bytes need not be
           aligned for an integer. */
        memcpy(&v, binding->value, 4);
        snprintf(out, room, "%ld", (long)v);
    } else {
        /* Also takes strings without a value and numbers that are not four bytes long, so no value
           pointer is read here. */
        snprintf(out, room, "(type 0x%02x, %u bytes)", binding->type, binding->valueLength);
    }
}

static int onAnswer(SnmpPdu* pdu, SnmpRequestEntry* entry)
{
    (void)entry;
    char agent[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &pdu->peer.sin_addr, agent, sizeof agent);
    /* The count is tested before the first binding is used below, as an answer may carry none. */
    if (pdu->errorStatus != 0 || pdu->varBindCount < 1) {
        logf_("sysDescr of %s: the agent answered with an error%s", agent, "");
        return 0;
    }
    char text[256];
    valueText(&pdu->varBinds[0], text, sizeof text);
    logf_("sysDescr of %s: %s", agent, text);
    return 0;
}

static int onTrap(SnmpPdu* pdu, SnmpRequestEntry* entry)
{
    (void)entry;
    char agent[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &pdu->agentAddress.sin_addr, agent, sizeof agent);
    /* Each number needs at most 11 characters, a dot and the ten digits of 4294967295, plus one
       byte at the end for the terminator. */
    char enterprise[SNMP_MAX_OID_LENGTH * 11 + 1] = "";
    size_t used = 0;
    /* Goes on only while 12 more bytes are sure to fit, so snprintf never truncates and the
       running length stays inside the buffer. The numbers 1, 3, 6 come out as ".1.3.6". */
    for (uint16_t i = 0; i < pdu->enterpriseLength && used + 12 < sizeof enterprise; ++i)
        used += (size_t)snprintf(enterprise + used, sizeof enterprise - used, ".%lu",
                                 (unsigned long)pdu->enterprise[i]);
    char line[sizeof enterprise + 128];
    snprintf(line, sizeof line, "trap from %s: enterprise %s, generic %ld, specific %ld, %u bindings",
             agent, enterprise, (long)pdu->genericTrap, (long)pdu->specificTrap, pdu->varBindCount);
    MORV_MODULE_LOG(line);
    return 0;
}

static intptr_t windowProc(MorvWindow w, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    /* For both SNMP messages lParam carries the id that OVSnmpReceive needs to find the PDU. */
    const uint32_t id = (uint32_t)lParam;
    if (message == WM_SNMP_ANSWER) {
        /* A timeout has no PDU to fetch, so it is only logged. */
        if (wParam == SNMP_NOTIFY_TIMEOUT)
            MORV_MODULE_LOG("sysDescr: the agent did not answer");
        else
            OVSnmpReceive(id, onAnswer);
        return 0;
    }
    if (message == WM_SNMP_TRAP) {
        if (wParam != SNMP_NOTIFY_TIMEOUT)
            OVSnmpReceive(id, onTrap);
        return 0;
    }
    return MorvDefWindowProc(w, message, wParam, lParam);
}

/* Its result becomes that of MorvModuleLoad: 0 when the request went out, 2 for a bad address and
   3 for a failed send, apart from the 1 used for earlier failures. */
static int askSysDescr(void)
{
    const char* agent = getenv("MORV_EXAMPLE_AGENT");
    const char* community = getenv("MORV_EXAMPLE_COMMUNITY");
    if (!agent || !*agent)
        agent = "127.0.0.1";
    /* Unlike the agent, an empty community is kept and sent with length 0; only an unset one
       becomes public. */
    if (!community)
        community = "public";

    SnmpContext context;
    memset(&context, 0, sizeof context);
    /* The length is capped at the size of the field, so the copy cannot overrun it. A community
       that fills the field has no terminator, and the length alone marks its end. */
    context.communityLength = (uint16_t)strnlen(community, SNMP_COMMUNITY_SIZE);
    memcpy(context.community, community, context.communityLength);
    context.timeout = 3000;
    context.clientTag = CLIENT_TAG;
    context.window = window;

    static SnmpVarBind binding; /* sysDescr.0 */
    static const uint32_t sysDescr[] = {1, 3, 6, 1, 2, 1, 1, 1, 0};
    memset(&binding, 0, sizeof binding);
    memcpy(binding.name, sysDescr, sizeof sysDescr);
    /* Counts numbers, not bytes: 36 bytes divided by 4 gives 9. */
    binding.nameLength = sizeof sysDescr / sizeof sysDescr[0];
    binding.type = SNMP_TYPE_NULL;

    SnmpPdu pdu;
    memset(&pdu, 0, sizeof pdu);
    pdu.peer.sin_family = AF_INET;
    /* Accepts only a dotted IPv4 address; a host name ends here, before anything is sent. */
    if (inet_pton(AF_INET, agent, &pdu.peer.sin_addr) != 1) {
        logf_("MORV_EXAMPLE_AGENT=%s is not an IPv4 address%s", agent, "");
        return 2;
    }
    pdu.type = SNMP_PDU_GET;
    pdu.varBinds = &binding;
    pdu.varBindCount = 1;
    const int sent = OVSnmpSend(&context, &pdu);
    if (sent != 0) {
        char code[16];
        snprintf(code, sizeof code, "%d", sent);
        logf_("sysDescr of %s: OVSnmpSend failed with %s", agent, code);
        return 3;
    }
    logf_("asked %s for its sysDescr%s", agent, "");
    return 0;
}

/* The steps depend on each other: the class must exist before the window, and the window before
   the trap registration and the request that name it. */
int MorvModuleLoad(void)
{
    InitSNMPModule(&instance);
    if (!MorvRegisterClass(windowClass, &instance, windowProc))
        return 1;
    window = MorvCreateWindow(windowClass, &instance, 0);
    if (!window)
        return 1;
    if (OVSnmpInit() != 0)
        return 1;
    interfaceOpen = 1;

    /* Enterprise identifiers begin with 1.3, as in 1.3.6.1.4.1, so these two numbers cover them. */
    static const uint32_t everyEnterprise[] = {1, 3};
    /* A failed registration does not stop the load, and the request is still sent. A successful
       one can still come with a socket error, which is logged. */
    if (OVSnmpTrapInit(window, everyEnterprise, 2) == 0) {
        trapsRegistered = 1;
        const char* error = OVSnmpTrapSocketError();
        logf_("listening for traps%s%s", error ? ": the trap port cannot be opened: " : " on UDP port 162",
              error ? error : "");
    }
    return askSysDescr();
}

/* Undoes the load in reverse: the trap registration ends while its window still exists, and the
   class goes after the window made from it. */
void MorvModuleUnload(void)
{
    if (trapsRegistered)
        OVSnmpTrapDone(window);
    if (interfaceOpen)
        OVSnmpDone(CLIENT_TAG);
    if (window)
        MorvDestroyWindow(window);
    MorvUnregisterClass(windowClass, &instance);
    MORV_MODULE_LOG("unloaded");
}
