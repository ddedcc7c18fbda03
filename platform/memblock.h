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

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MemBlockOpaque* MemBlockHandle;

// Takes a zero-filled block of size bytes (0 is allowed). Null when no block can be had.
MemBlockHandle MemBlockAlloc(size_t size);

// Locks the block and returns its address (the same one on every call); null for an unknown handle.
void* MemBlockLock(MemBlockHandle block);

// Undoes one lock. Non-zero while the block stays locked, 0 once it is unlocked or unknown.
int MemBlockUnlock(MemBlockHandle block);

// Gives the block back, locked or not. Null on success (a null handle is a no-op); the handle
// itself when it names no live block.
MemBlockHandle MemBlockFree(MemBlockHandle block);

// The size the block was taken with; 0 for an unknown handle.
size_t MemBlockSize(MemBlockHandle block);

// The lock count of the block; 0 for an unknown handle.
unsigned MemBlockLockCount(MemBlockHandle block);

// Number of blocks taken and not yet given back, so tests can show that nothing leaks.
size_t MemBlockLiveCount(void);

// Test switch: the next count calls of MemBlockAlloc fail (0 switches failing off again).
void MemBlockFailNextAllocations(unsigned count);

#ifdef __cplusplus
} // extern "C"
#endif
