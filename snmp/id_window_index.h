/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// The request table's index of ids: the entry each outstanding id belongs to.
//
// Ids are handed out one after another (going round from 4294967295 to 1), and most requests are
// answered or expire before many more ids have gone by, so the ids outstanding at any time lie
// close together. The index keeps a window of consecutive ids as an array with one slot per id,
// placed by the id's low bits: a lookup reads one slot of a compact array (8 octets an id, where a
// hash slot takes 16 and the hash is kept at most half full), which stays in the cache where a hash
// of the same ids would not. The window moves on behind the newest id. An id that drops out of it
// while still outstanding (a request with a long timeout), or that lies behind it when stored,
// goes into a hash of its own. The window grows only while at least a quarter of it is in use, so
// its size follows the number of ids outstanding, not how far apart they lie.
//
// Values are pointers, and null marks an empty slot, so null is never stored. Any 32-bit id may
// be looked up (an answer may carry an id never handed out): one that is not there is not found.
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "snmp/flat_index.h"

namespace morv::snmp {

template <typename Value>
class IdWindowIndex {
    static_assert(std::is_pointer_v<Value>, "a null value marks an empty slot");

public:
    // The value stored under id, or null.
    Value* find(uint32_t id)
    {
        if (id - low_ < window_.size()) {
            Value& slot = window_[id & mask_];
            if (slot)
                return &slot;
        }
        // The hash holds the ids outside the window, and those in its range that were stored
        // before the window came round to them again.
        return outside_.size() ? outside_.find(id) : nullptr;
    }

    // Stores value (not null) under id, which is not stored yet.
    void insert(uint32_t id, Value value)
    {
        if (Value* slot = windowSlot(id)) {
            *slot = value;
            ++inWindow_;
        } else {
            outside_[id] = value;
        }
    }

    // Removes id; false when it is not there.
    bool erase(uint32_t id)
    {
        if (id - low_ < window_.size()) {
            Value& slot = window_[id & mask_];
            if (slot) {
                slot = nullptr;
                if (--inWindow_ == 0 && window_.size() > kLargestKeptEmpty)
                    window_.clear(); // memory back after a burst; the next id starts a new window
                return true;
            }
        }
        return outside_.erase(id);
    }

    std::size_t size() const { return inWindow_ + outside_.size(); }

    void clear()
    {
        window_ = {};
        mask_ = 0;
        low_ = 0;
        inWindow_ = 0;
        outside_.clear();
    }

    // Slots of the window, for tests.
    std::size_t windowSize() const { return window_.size(); }

private:
    static constexpr std::size_t kSmallest = 64;
    static constexpr std::size_t kLargestKeptEmpty = 4096;

    // The id a window position stands for.
    uint32_t idAt(std::size_t position) const
    {
        return low_ + ((static_cast<uint32_t>(position) - low_) & static_cast<uint32_t>(mask_));
    }

    // The slot for an id that is not stored, once the window has been moved or widened to take
    // it; null for an id behind the window, which goes to the hash.
    Value* windowSlot(uint32_t id)
    {
        if (window_.empty()) {
            window_.assign(kSmallest, nullptr);
            mask_ = kSmallest - 1;
            low_ = id;
        } else if (inWindow_ == 0) {
            low_ = id; // nothing to keep: the window starts at the new id
        }
        const uint32_t offset = id - low_;
        if (offset >= window_.size()) {
            if (offset >= 0x80000000u) // behind the window, as far as ids go round
                return nullptr;
            makeRoom(id);
        }
        return &window_[id & mask_];
    }

    // Widens the window or moves it on until id, ahead of it, lies within it.
    void makeRoom(uint32_t id)
    {
        while (id - low_ >= window_.size()) {
            const std::size_t size = window_.size();
            // How far the window must move on for id to be its last slot.
            const std::size_t shift = std::size_t{id - low_} - size + 1;
            if (shift < size && inWindow_ * 4 >= size && anyLive(shift))
                grow();
            else
                moveOn(shift);
        }
    }

    // Whether any of the first count ids of the window is stored (count below the window's size).
    bool anyLive(std::size_t count) const
    {
        for (std::size_t i = 0; i < count; ++i) {
            if (window_[(low_ + i) & mask_])
                return true;
        }
        return false;
    }

    void grow()
    {
        std::vector<Value> wider(window_.size() * 2, nullptr);
        const std::size_t widerMask = wider.size() - 1;
        for (std::size_t position = 0; position < window_.size(); ++position) {
            if (window_[position])
                wider[idAt(position) & widerMask] = window_[position];
        }
        window_.swap(wider);
        mask_ = widerMask;
    }

    // Moves the window on by shift ids; the ids it leaves behind go to the hash.
    void moveOn(std::size_t shift)
    {
        const std::size_t count = shift < window_.size() ? shift : window_.size();
        for (std::size_t i = 0; i < count; ++i) {
            Value& slot = window_[(low_ + i) & mask_];
            if (slot) {
                outside_[static_cast<uint32_t>(low_ + i)] = slot;
                slot = nullptr;
                --inWindow_;
            }
        }
        low_ += static_cast<uint32_t>(shift);
    }

    std::vector<Value> window_;
    std::size_t mask_ = 0;
    uint32_t low_ = 0; // the first id of the window
    std::size_t inWindow_ = 0;
    FlatIndex<uint32_t, Value> outside_;
};

} // namespace morv::snmp
