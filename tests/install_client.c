/* SPDX-License-Identifier: Apache-2.0 */
/* A client module of the SNMP manager interface, built against the installed tree only:
 * cc install_client.c $(pkg-config --cflags --libs morv-snmp). Opens no socket. */
#include <morv/morv_snmp.h>

#include <stdio.h>
#include <string.h>

int main(void)
{
    int failures = 0;
    static int instance;
    if (InitSNMPModule(&instance) != &instance) {
        fprintf(stderr, "InitSNMPModule did not return its instance\n");
        ++failures;
    }

    /* Memory blocks come from the library: one taken here is known there. */
    MemBlockHandle block = MemBlockAlloc(16);
    char* bytes = block ? (char*)MemBlockLock(block) : NULL;
    if (!bytes || MemBlockSize(block) != 16 || bytes[15] != 0) {
        fprintf(stderr, "a memory block of 16 zero bytes could not be had\n");
        ++failures;
    } else {
        memcpy(bytes, "morv", 4);
        MemBlockUnlock(block);
        if (MemBlockFree(block) != NULL) {
            fprintf(stderr, "MemBlockFree refused the block\n");
            ++failures;
        }
    }

    /* Every exported function links. */
    const void* functions[] = {
        (const void*)OVSnmpInit,     (const void*)OVSnmpDone,      (const void*)OVSnmpSend,
        (const void*)OVSnmpReceive,  (const void*)OVSnmpTrapInit,  (const void*)OVSnmpTrapDone,
        (const void*)FinalSNMPModule, (const void*)OVSnmpTrapSocketError,
        (const void*)MorvRegisterClass, (const void*)MorvCreateWindow, (const void*)MorvPostMessage,
        (const void*)MorvRunMessageLoop,
        /* MORV_SNMP_2: losses on the way in */
        (const void*)OVSnmpTrapsLost, (const void*)OVSnmpAnswersLost,
    };
    for (size_t i = 0; i < sizeof functions / sizeof functions[0]; ++i) {
        if (!functions[i]) {
            fprintf(stderr, "exported function %zu is missing\n", i);
            ++failures;
        }
    }
    if (WM_SNMP_ANSWER != 1624 || SNMP_MAX_OID_LENGTH != 64) {
        fprintf(stderr, "the header's constants are not the interface's\n");
        ++failures;
    }
    FinalSNMPModule();
    if (failures == 0)
        puts("client module: ok");
    return failures == 0 ? 0 : 1;
}
