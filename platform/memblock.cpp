#include "platform/memblock.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace {

struct Block {
    std::unique_ptr<unsigned char[]> bytes;
    size_t size = 0;
    unsigned locks = 0;
};

// Every live block by its handle number. Handles count up from 1 and are never handed out twice,
// so a freed or made-up handle finds nothing here instead of touching memory.
struct Registry {
    std::mutex mutex;
    std::unordered_map<uintptr_t, Block> blocks;
    uintptr_t lastHandle = 0;
    unsigned failNext = 0;
};

Registry& registry()
{
    static Registry instance;
    return instance;
}

uintptr_t key(MemBlockHandle block)
{
    return reinterpret_cast<uintptr_t>(block);
}

} // namespace

extern "C" {

MemBlockHandle MemBlockAlloc(size_t size)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (r.failNext > 0) {
        --r.failNext;
        return nullptr;
    }
    Block block;
    // Value-initialised, so zero-filled; a 0-byte block still gets an address of its own.
    block.bytes.reset(new (std::nothrow) unsigned char[size ? size : 1]());
    if (!block.bytes)
        return nullptr;
    block.size = size;
    const uintptr_t handle = ++r.lastHandle;
    r.blocks.emplace(handle, std::move(block));
    return reinterpret_cast<MemBlockHandle>(handle);
}

void* MemBlockLock(MemBlockHandle block)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.blocks.find(key(block));
    if (it == r.blocks.end())
        return nullptr;
    ++it->second.locks;
    return it->second.bytes.get();
}

int MemBlockUnlock(MemBlockHandle block)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.blocks.find(key(block));
    if (it == r.blocks.end() || it->second.locks == 0)
        return 0;
    --it->second.locks;
    return it->second.locks > 0 ? 1 : 0;
}

MemBlockHandle MemBlockFree(MemBlockHandle block)
{
    if (!block)
        return nullptr;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.blocks.erase(key(block)) == 1 ? nullptr : block;
}

size_t MemBlockSize(MemBlockHandle block)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.blocks.find(key(block));
    return it == r.blocks.end() ? 0 : it->second.size;
}

unsigned MemBlockLockCount(MemBlockHandle block)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.blocks.find(key(block));
    return it == r.blocks.end() ? 0 : it->second.locks;
}

size_t MemBlockLiveCount(void)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.blocks.size();
}

void MemBlockFailNextAllocations(unsigned count)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.failNext = count;
}

} // extern "C"
