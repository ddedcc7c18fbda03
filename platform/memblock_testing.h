/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// The test switch of the memory blocks, for tests only: it is neither in the installed header nor
// exported by libmorv-snmp, so a test that needs it links the memory blocks statically.
#include "platform/memblock.h"

#ifdef __cplusplus
extern "C" {
#endif

// The next count calls of MemBlockAlloc fail (0 switches failing off again).
void MemBlockFailNextAllocations(unsigned count);

#ifdef __cplusplus
} // extern "C"
#endif
