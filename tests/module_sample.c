/* A client module for the loader's tests, in plain C, built in several forms by compile
 * definitions: SAMPLE_NAME (its name), SAMPLE_RESULT (what MorvModuleLoad returns), SAMPLE_INTERFACE
 * (the contract version it claims), SAMPLE_NO_ENTRY (no MorvModuleLoad), SAMPLE_LEAVE_OPEN (opens
 * the SNMP interface and never closes it), SAMPLE_CLOSE (opens it and closes it at unload). Each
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
