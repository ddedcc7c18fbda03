/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// A hash index of the request table: keys to values in one flat array, so a lookup reads one or
// two neighbouring slots of a contiguous array instead of following a node scattered over the
// heap. Keys are the addresses of entries, or the ids that lie outside the id window (see
// id_window_index.h). The key 0 marks an empty slot, so it is kept aside in a slot of its own.
//
// Linear probing in Robin Hood order: a key never sits further from its home slot than a key it
// passed, so a lookup stops at the first slot whose key is closer to home than it would be, and a
// deletion shifts the following keys back only until one is at home. The table is at most half
// full, so a key is found within a slot or two of its home.
#include <cstddef>
#include <cstdint>
#include <utility>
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
        const std::size_t i = position(key);
        return i == kNone ? nullptr : &slots_[i].value;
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
        if (const std::size_t i = position(key); i != kNone)
            return slots_[i].value;
        if ((size_ + 1) * 2 > slots_.size()) // at most half full
            grow();
        ++size_;
        return place(Slot{key, Value{}});
    }

    // Removes key; false when it is not there.
    bool erase(Key key)
    {
        if (key == Key{}) {
            const bool had = hasZero_;
            hasZero_ = false;
            return had;
        }
        std::size_t hole = position(key);
        if (hole == kNone)
            return false;
        // The keys behind it move back one slot each, up to an empty slot or a key at home.
        for (std::size_t next = (hole + 1) & mask_;
             slots_[next].key != Key{} && distance(slots_[next].key, next) > 0;
             next = (next + 1) & mask_) {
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

    static constexpr std::size_t kNone = ~std::size_t{0};

    // Fibonacci hashing: consecutive ids, and addresses a block apart, spread evenly over the
    // whole table.
    std::size_t home(Key key) const
    {
        const uint64_t mixed = static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15u;
        return static_cast<std::size_t>(mixed >> 32) & mask_;
    }

    // How many slots past its home slot a key stored at slot i sits.
    std::size_t distance(Key key, std::size_t i) const { return (i - home(key)) & mask_; }

    // The slot holding key (not 0), or kNone.
    std::size_t position(Key key) const
    {
        if (size_ == 0)
            return kNone;
        std::size_t i = home(key);
        for (std::size_t travelled = 0;; ++travelled, i = (i + 1) & mask_) {
            const Slot& slot = slots_[i];
            if (slot.key == key)
                return i;
            // An empty slot, or a key closer to its home than key would be here: key would
            // have taken this slot.
            if (slot.key == Key{} || distance(slot.key, i) < travelled)
                return kNone;
        }
    }

    // Stores a key that is not there, in Robin Hood order; returns its value. There is room.
    Value& place(Slot incoming)
    {
        const Key key = incoming.key;
        std::size_t i = home(key);
        std::size_t travelled = 0;
        Value* placed = nullptr;
        for (;; i = (i + 1) & mask_, ++travelled) {
            Slot& slot = slots_[i];
            if (slot.key == Key{}) {
                slot = incoming;
                return placed ? *placed : slot.value;
            }
            const std::size_t theirs = distance(slot.key, i);
            if (theirs < travelled) { // the richer key gives up its slot and travels on
                std::swap(slot, incoming);
                if (!placed)
                    placed = &slot.value;
                travelled = theirs;
            }
        }
    }

    void grow()
    {
        std::vector<Slot> old;
        old.swap(slots_);
        slots_.resize(old.empty() ? 16 : old.size() * 2);
        mask_ = slots_.size() - 1;
        for (const Slot& slot : old) {
            if (slot.key != Key{})
                place(slot);
        }
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::size_t size_ = 0; // keys in slots_
    bool hasZero_ = false;
    Value zero_{};
};

} // namespace morv::snmp
