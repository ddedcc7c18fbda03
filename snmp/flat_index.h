#pragma once
// A hash index of the request table: keys to values in one flat array with linear probing, so a
// lookup reads one or two neighbouring slots of a contiguous array instead of following a node
// scattered over the heap. With 100,000 entries outstanding that is what keeps a lookup near the
// cost it has with ten. Keys are 32-bit ids or addresses. The key 0 marks an empty slot, so it is
// kept aside in a slot of its own. Deletion shifts the following slots back, so no tombstones
// build up.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace morv::snmp {

template <typename Key, typename Value>
class FlatIndex {
public:
    // The value stored under key, or null.
    Value* find(Key key)
    {
        if (key == Key{})
            return hasZero_ ? &zero_ : nullptr;
        if (size_ == 0)
            return nullptr;
        for (std::size_t i = home(key);; i = (i + 1) & mask_) {
            Slot& slot = slots_[i];
            if (slot.key == key)
                return &slot.value;
            if (slot.key == Key{})
                return nullptr;
        }
    }

    // The value stored under key (a new key gets a value-initialised one).
    Value& operator[](Key key)
    {
        if (key == Key{}) {
            if (!hasZero_)
                zero_ = Value{};
            hasZero_ = true;
            return zero_;
        }
        if ((size_ + 1) * 4 > slots_.size() * 3) // at most three quarters full
            grow();
        std::size_t i = home(key);
        for (; slots_[i].key != Key{}; i = (i + 1) & mask_) {
            if (slots_[i].key == key)
                return slots_[i].value;
        }
        ++size_;
        slots_[i].key = key;
        slots_[i].value = Value{};
        return slots_[i].value;
    }

    // Removes key; false when it is not there.
    bool erase(Key key)
    {
        if (key == Key{}) {
            const bool had = hasZero_;
            hasZero_ = false;
            return had;
        }
        if (size_ == 0)
            return false;
        std::size_t hole = home(key);
        for (; slots_[hole].key != key; hole = (hole + 1) & mask_) {
            if (slots_[hole].key == Key{})
                return false;
        }
        // Each following slot of the run moves into the hole unless its home lies cyclically
        // after the hole, where a lookup that starts at its home would no longer pass the hole.
        for (std::size_t next = (hole + 1) & mask_; slots_[next].key != Key{};
             next = (next + 1) & mask_) {
            const std::size_t wanted = home(slots_[next].key);
            const bool stays = hole <= next ? (hole < wanted && wanted <= next)
                                            : (hole < wanted || wanted <= next);
            if (stays)
                continue;
            slots_[hole] = slots_[next];
            hole = next;
        }
        slots_[hole] = Slot{};
        --size_;
        return true;
    }

    std::size_t size() const { return size_ + (hasZero_ ? 1 : 0); }

    void clear()
    {
        slots_.clear();
        mask_ = 0;
        size_ = 0;
        hasZero_ = false;
    }

private:
    struct Slot {
        Key key{};
        Value value{};
    };

    std::size_t home(Key key) const
    {
        if constexpr (sizeof(Key) == 4) {
            // Ids are handed out one after another: a run of them takes a run of slots, one each,
            // and no two of the same 2^16 block meet. The high half folded in spreads other runs.
            const auto id = static_cast<uint32_t>(key);
            return static_cast<std::size_t>(id ^ (id >> 16)) & mask_;
        } else {
            // Fibonacci hashing: addresses a block apart spread over the whole table.
            const uint64_t mixed = static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15u;
            return static_cast<std::size_t>(mixed >> 32) & mask_;
        }
    }

    void grow()
    {
        std::vector<Slot> old;
        old.swap(slots_);
        slots_.resize(old.empty() ? 16 : old.size() * 2);
        mask_ = slots_.size() - 1;
        for (const Slot& slot : old) {
            if (slot.key == Key{})
                continue;
            std::size_t i = home(slot.key);
            while (slots_[i].key != Key{})
                i = (i + 1) & mask_;
            slots_[i] = slot;
        }
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::size_t size_ = 0; // keys in slots_
    bool hasZero_ = false;
    Value zero_{};
};

} // namespace morv::snmp
