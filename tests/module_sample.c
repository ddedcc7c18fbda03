/* SPDX-License-Identifier: Apache-2.0 */
/* A client module for the loader's tests, in plain C, built in several forms by compile
 * definitions: SAMPLE_NAME (its name), SAMPLE_RESULT (what MorvModuleLoad returns), SAMPLE_INTERFACE
 * (the contract version it claims), SAMPLE_NO_ENTRY (no MorvModuleLoad), SAMPLE_LEAVE_OPEN (opens
 * the SNMP interface and registers for traps, and never closes either), SAMPLE_CLOSE (opens it and closes it at unload). Each
 * call appends "load NAME" or "unload NAME" to the file MORV_TEST_MODULE_REPORT names. */
#include <stdio.h>
#include <stdlib.h>

#include <arpa/inet.h>

#include "snmp/morv_module.h"
#include "snmp/morv_snmp.h"

#ifdef SAMPLE_INTERFACE
#undef MORV_MODULE_INTERFACE_VERSION
#define MORV_MODULE_INTERFACE_VERSION SAMPLE_INTERFACE
#endif
#ifndef SAMPLE_RESULT
#define SAMPLE_RESULT 0
#endif

MORV_MODULE(SAMPLE_NAME, "2.5");

static void report(const char* what)
{
    const char* path = getenv("MORV_TEST_MODULE_REPORT");
    FILE* file = path ? fopen(path, "a") : NULL;
    if (!file)
        return;
    fprintf(file, "%s %s\n", what, SAMPLE_NAME);
    fclose(file);
}

/* For the tests: what OVSnmpSend says now (-1 while the interface is closed). Called by name. */
MORV_MODULE_EXPORT int SampleSendProbe(void);
int SampleSendProbe(void)
{
    SnmpContext context = {0};
    context.communityLength = 6;
    for (int i = 0; i < 6; ++i)
        context.community[i] = (uint8_t)"public"[i];
    context.timeout = 1000;
    context.clientTag = 0x5A;
    SnmpVarBind binding = {0};
    binding.name[0] = 1;
    binding.name[1] = 3;
    binding.nameLength = 2;
    binding.type = SNMP_TYPE_NULL;
    SnmpPdu pdu = {0};
    pdu.peer.sin_family = AF_INET;
    pdu.peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    pdu.type = SNMP_PDU_GET;
    pdu.varBinds = &binding;
    pdu.varBindCount = 1;
    const int result = OVSnmpSend(&context, &pdu);
    return result;
}

/* The trap prefix the module that leaves things open registers for. */
static const uint32_t samplePrefix[] = {1, 3, 6, 1, 4, 1, 99999};

/* For the tests: what OVSnmpTrapInit says now for samplePrefix (212 while a registration covers
 * it); a registration it makes is taken back at once. */
MORV_MODULE_EXPORT int SampleTrapProbe(void);
int SampleTrapProbe(void)
{
    static int probeWindow; /* any handle: a registration only stores it */
    MorvWindow window = (MorvWindow)(void*)&probeWindow;
    const int result = OVSnmpTrapInit(window, samplePrefix, 7);
    if (result == 0)
        OVSnmpTrapDone(window);
    return result;
}

#ifdef SAMPLE_LEAVE_OPEN
static int instance;
static intptr_t windowProc(MorvWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    return MorvDefWindowProc(window, message, wParam, lParam);
}
#endif

#ifndef SAMPLE_NO_ENTRY
int MorvModuleLoad(void)
{
    report("load");
    MORV_MODULE_LOG("started");
#if defined(SAMPLE_LEAVE_OPEN) || defined(SAMPLE_CLOSE)
    const int opened = OVSnmpInit();
    if (opened != 0)
        return opened;
    if (SampleSendProbe() != 0)
        return 99;
#endif
#ifdef SAMPLE_LEAVE_OPEN
    if (!MorvRegisterClass("SampleOpenWindow", &instance, windowProc))
        return 98;
    MorvWindow window = MorvCreateWindow("SampleOpenWindow", &instance, 0);
    if (!window || OVSnmpTrapInit(window, samplePrefix, 7) != 0)
        return 97;
#endif
    return SAMPLE_RESULT;
}
#endif

void MorvModuleUnload(void)
{
    report("unload");
#ifdef SAMPLE_CLOSE
    OVSnmpDone(0x5A);
#endif
}
