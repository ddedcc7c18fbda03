/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// Memory blocks: the movable global memory that the SNMP tables and decoded values live in.
//
// A block is zero-filled when it is taken, is known by an opaque handle, and keeps one address for
// its whole life, so a locked address stays valid until the block is freed. A handle is not handed
// out again after its block is freed (not before its slot has been reused 2^32 times), so a stale
// handle is recognised instead of freeing someone else's block.
// The functions may be called from any thread. The interface is plain C, so client modules written
// in C can hold and give back the blocks they are handed.
#include <stddef.h>

/* libmorv-snmp carries the memory blocks for its client modules and exports exactly the functions
 * marked so (everything else in it is hidden). */
#ifndef MORV_SNMP_API
#define MORV_SNMP_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MemBlockOpaque* MemBlockHandle;

// Takes a zero-filled block of size bytes (0 is allowed). Null when no block can be had.
MORV_SNMP_API MemBlockHandle MemBlockAlloc(size_t size);

// Locks the block and returns its address (the same one on every call); null for an unknown handle.
MORV_SNMP_API void* MemBlockLock(MemBlockHandle block);

// Undoes one lock. Non-zero while the block stays locked, 0 once it is unlocked or unknown.
MORV_SNMP_API int MemBlockUnlock(MemBlockHandle block);

// Gives the block back, locked or not. Null on success (a null handle is a no-op); the handle
// itself when it names no live block.
MORV_SNMP_API MemBlockHandle MemBlockFree(MemBlockHandle block);

// The size the block was taken with; 0 for an unknown handle.
MORV_SNMP_API size_t MemBlockSize(MemBlockHandle block);

// The lock count of the block; 0 for an unknown handle.
MORV_SNMP_API unsigned MemBlockLockCount(MemBlockHandle block);

// Number of blocks taken and not yet given back, so tests can show that nothing leaks.
MORV_SNMP_API size_t MemBlockLiveCount(void);

#ifdef __cplusplus
} // extern "C"
#endif
