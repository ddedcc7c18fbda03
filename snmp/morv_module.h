/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
/*
 * The contract between the morv program and a client module that it loads itself. Plain C.
 *
 * A module is a shared library (built with pkg-config --cflags --libs morv-snmp) that says once, at
 * file scope,
 *
 *     MORV_MODULE("my-module", "1.0");
 *
 * and defines
 *
 *     int MorvModuleLoad(void);      required: 0 means loaded; any other value refuses, and the
 *                                    program shows that value
 *     void MorvModuleUnload(void);   optional
 *
 * MORV_MODULE defines the exported record MorvModuleInfo: the version of this contract the module
 * was built for (MORV_MODULE_INTERFACE_VERSION), the module's name and its own version. The
 * program refuses a module built for a contract version it does not know.
 *
 * MorvModuleLoad is called on the program's thread once the main window exists and its event loop
 * runs, one module after another; it must not block (start the work with windows and timers of
 * morv_snmp.h and return). MorvModuleUnload is called when the program closes, after the program's
 * own outstanding requests are done and before the window goes, in the reverse order of loading.
 * What a module leaves open of the SNMP interface (an OVSnmpInit without its OVSnmpDone, trap
 * registrations) is closed for it after its MorvModuleUnload, with one line in the program's log.
 *
 * MORV_MODULE_LOG(text) writes one line through the program's log (the window's log pane and
 * standard error); before MorvModuleLoad, or in a program that does not fill it in, to standard
 * error.
 */
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this contract. A new version is made only when the record or the entry points
 * change incompatibly. */
#define MORV_MODULE_INTERFACE_VERSION 1

struct MorvModuleRecord;

/* What the program offers a loaded module; it fills MorvModuleInfo.host before MorvModuleLoad. */
typedef struct MorvModuleHost {
    uint32_t size;                  /* sizeof(MorvModuleHost) of the program: later fields are
                                       there only when size covers them */
    /* One line (UTF-8, no newline) into the program's log, under the module's name. */
    void (*log)(const struct MorvModuleRecord* module, const char* line);
} MorvModuleHost;

/* The record a module exports under the name MorvModuleInfo (MORV_MODULE makes it). */
typedef struct MorvModuleRecord {
    uint32_t interfaceVersion;      /* MORV_MODULE_INTERFACE_VERSION as the module was built */
    const char* name;               /* the module's name, shown in the program's module list */
    const char* version;            /* the module's own version */
    const MorvModuleHost* host;     /* null until the program loads the module */
} MorvModuleRecord;

#define MORV_MODULE_EXPORT __attribute__((visibility("default")))

/* Defines the record and declares the entry points; once per module, at file scope (in C++ too:
 * they get C linkage). */
#ifdef __cplusplus
#define MORV_MODULE(moduleName, moduleVersion)                                                 \
    extern "C" {                                                                               \
    MORV_MODULE_EXPORT MorvModuleRecord MorvModuleInfo = {MORV_MODULE_INTERFACE_VERSION,       \
                                                          (moduleName), (moduleVersion), 0};   \
    MORV_MODULE_EXPORT int MorvModuleLoad(void);                                               \
    MORV_MODULE_EXPORT void MorvModuleUnload(void);                                            \
    }                                                                                          \
    static_assert(true, "")
#else
#define MORV_MODULE(moduleName, moduleVersion)                                                 \
    MORV_MODULE_EXPORT MorvModuleRecord MorvModuleInfo = {MORV_MODULE_INTERFACE_VERSION,       \
                                                          (moduleName), (moduleVersion), 0};   \
    MORV_MODULE_EXPORT int MorvModuleLoad(void);                                               \
    MORV_MODULE_EXPORT void MorvModuleUnload(void)
#endif

/* One line through the program's log (in the source file that says MORV_MODULE). */
#define MORV_MODULE_LOG(line)                                                                  \
    ((MorvModuleInfo.host && MorvModuleInfo.host->log)                                         \
         ? MorvModuleInfo.host->log(&MorvModuleInfo, (line))                                   \
         : (void)fprintf(stderr, "%s: %s\n", MorvModuleInfo.name, (line)))

/* ---- For the program that loads modules ----------------------------------------------------
 * Closes what the shared object that holds `addressInModule` left open of the SNMP interface:
 * its trap registrations (OVSnmpTrapDone for each window it registered), and for each OVSnmpInit
 * it made that no OVSnmpDone of its own matched, one OVSnmpDone with a client tag it sent under
 * (so its requests go too). Calls are told apart by the code that made them, so a module that
 * reaches the interface only through another library is not told apart. Returns how many it
 * closed, openings and registered windows together. Exported from libmorv-snmp under the version
 * MORV_SNMP_2. */
#ifndef MORV_SNMP_API
#define MORV_SNMP_API __attribute__((visibility("default")))
#endif
MORV_SNMP_API unsigned MorvSnmpCloseForModule(const void* addressInModule);

#ifdef __cplusplus
} /* extern "C" */
#endif
