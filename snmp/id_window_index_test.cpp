// SPDX-License-Identifier: Apache-2.0
#include "snmp/id_window_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <random>
#include <vector>

namespace {

using morv::snmp::IdWindowIndex;

// The index beside a plain map of the same ids, with the checks that the two agree.
class Model {
public:
    void store(uint32_t id)
    {
        ASSERT_EQ(index.find(id), nullptr) << "id " << id << " is not stored yet";
        const int* value = &values[id % values.size()];
        index.insert(id, value);
        reference[id] = value;
        sent.push_back(id);
    }

    // Removes one of the stored ids, chosen at random.
    void removeAny(std::mt19937& random)
    {
        while (true) {
            const size_t i = random() % sent.size();
            if (reference.count(sent[i])) {
                remove(sent[i]);
                return;
            }
        }
    }

    // Removes the id stored longest ago that is still there.
    void removeOldest()
    {
        while (!reference.count(sent.front()))
            sent.pop_front();
        remove(sent.front());
    }

    void remove(uint32_t id)
    {
        EXPECT_TRUE(index.erase(id)) << "id " << id;
        EXPECT_FALSE(index.erase(id)) << "id " << id << " erased twice";
        reference.erase(id);
    }

    // Every stored id is found with its value; ids next to them, 0 and random ids that are not
    // stored (as a hostile agent's answers carry) are not found.
    void check(std::mt19937& random)
    {
        ASSERT_EQ(index.size(), reference.size());
        std::vector<uint32_t> absent = {0, 1, 0xFFFFFFFFu, 0x80000000u};
        for (const auto& [id, value] : reference) {
            const int* const* found = index.find(id);
            ASSERT_NE(found, nullptr) << "id " << id;
            ASSERT_EQ(*found, value) << "id " << id;
            absent.push_back(id + 1);
            absent.push_back(id - 1);
            absent.push_back(id + 0x10000u);
        }
        for (int i = 0; i < 1000; ++i)
            absent.push_back(static_cast<uint32_t>(random()));
        for (uint32_t id : absent) {
            if (!reference.count(id)) {
                ASSERT_EQ(index.find(id), nullptr) << "id " << id << " was never stored";
            }
        }
    }

    IdWindowIndex<const int*> index;
    std::map<uint32_t, const int*> reference;
    std::deque<uint32_t> sent; // in the order stored
    std::vector<int> values = std::vector<int>(4096);
};

// The next id as the request table hands them out: one after another, 0 skipped.
uint32_t nextId(uint32_t& counter)
{
    if (++counter == 0)
        counter = 1;
    return counter;
}

TEST(IdWindowIndex, AgreesWithAMapWhateverOrderIdsComeAndGoIn)
{
    struct Row {
        const char* name;
        uint32_t firstCounter;
        // Called for each round: stores and removes ids in the model.
        std::function<void(Model&, uint32_t& counter, std::mt19937&, int round)> step;
    } rows[] = {
        {"answered in the order sent, across the top id", 0xFFFFFFFFu - 3000,
         [](Model& m, uint32_t& counter, std::mt19937&, int) {
             m.store(nextId(counter));
             if (m.reference.size() > 500)
                 m.removeOldest();
         }},
        {"answered in any order", 1000,
         [](Model& m, uint32_t& counter, std::mt19937& random, int) {
             m.store(nextId(counter));
             if (random() % 5 < 2 || m.reference.size() > 3000)
                 m.removeAny(random);
         }},
        {"a few long-lived requests among many answered at once", 77,
         [](Model& m, uint32_t& counter, std::mt19937&, int round) {
             const uint32_t id = nextId(counter);
             m.store(id);
             if (round % 5000 != 0) // every 5000th stays for good
                 m.remove(id);
         }},
        {"the counter jumping ahead and back", 5,
         [](Model& m, uint32_t& counter, std::mt19937& random, int round) {
             if (round % 700 == 0)
                 counter += (random() % 2) ? 0x100000u : 0x90000000u; // ahead; or behind
             m.store(nextId(counter));
             if (m.reference.size() > 300)
                 m.removeAny(random);
         }},
        {"ids stored from the newest down", 400000,
         [](Model& m, uint32_t& counter, std::mt19937&, int round) {
             m.store(counter - static_cast<uint32_t>(round) * 3);
             if (round % 3 == 2 || m.reference.size() > 3000)
                 m.remove(m.reference.rbegin()->first);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Model model;
        std::mt19937 random(11);
        uint32_t counter = row.firstCounter;
        for (int round = 0; round < 60000; ++round) {
            row.step(model, counter, random, round);
            if (::testing::Test::HasFatalFailure())
                return;
            if (round % 4999 == 0)
                model.check(random);
        }
        model.check(random);
        // Emptied in an order unrelated to the slots, it stays right to the last id.
        while (!model.reference.empty()) {
            model.removeAny(random);
            if (model.reference.size() % 97 == 0)
                model.check(random);
        }
        EXPECT_EQ(model.index.size(), 0u);
    }
}

TEST(IdWindowIndex, ItsWindowFollowsTheNumberOfIdsNotTheirSpread)
{
    Model model;
    std::mt19937 random(3);
    uint32_t counter = 0;
    // A request that stays while a million others come and go, ten at a time.
    const uint32_t longLived = nextId(counter);
    model.store(longLived);
    for (int round = 0; round < 1000000; ++round) {
        model.store(nextId(counter));
        if (model.reference.size() > 11)
            model.remove(model.sent[model.sent.size() - 11]);
    }
    EXPECT_LE(model.index.windowSize(), 256u);
    model.check(random);

    // 100,000 outstanding fill a window of the next power of two, and none go to the hash; once
    // they are answered, the window gives its memory back.
    while (!model.reference.empty())
        model.removeOldest();
    for (int i = 0; i < 100000; ++i)
        model.store(nextId(counter));
    EXPECT_EQ(model.index.windowSize(), 131072u);
    EXPECT_EQ(model.index.size(), 100000u);
    model.check(random);
    for (int i = 0; i < 100000; ++i)
        model.removeOldest();
    EXPECT_EQ(model.index.windowSize(), 0u);
    EXPECT_EQ(model.index.find(counter), nullptr);
}

TEST(IdWindowIndex, ClearForgetsEverything)
{
    Model model;
    std::mt19937 random(5);
    uint32_t counter = 0xFFFFFFF0u;
    for (int i = 0; i < 100; ++i)
        model.store(nextId(counter));
    model.store(0x70000000u); // behind the window, in the hash
    model.index.clear();
    model.reference.clear();
    model.check(random);
    model.store(counter);
    model.check(random);
}

} // namespace
