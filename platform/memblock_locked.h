/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// Memory blocks as the SNMP codec takes them for decoded values: taken and locked in one pass
// through the registry's lock, where MemBlockAlloc and MemBlockLock take it twice. Not part of the
// installed interface.
#include <cstddef>

#include "platform/memblock.h"

namespace morv {

// A zero-filled block of size bytes, locked once: its address, with its handle in handle. Null
// (and no block taken) when none can be had.
void* MemBlockAllocLocked(size_t size, MemBlockHandle& handle);

} // namespace morv
