// SPDX-License-Identifier: Apache-2.0
#include "snmp/flat_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>

namespace {

using morv::snmp::FlatIndex;

// Every key of the reference is found with its value, and a key that is not there is not.
void expectSame(FlatIndex<uint32_t, int>& index, const std::map<uint32_t, int>& reference,
                uint32_t absent)
{
    ASSERT_EQ(index.size(), reference.size());
    for (const auto& [key, value] : reference) {
        const int* found = index.find(key);
        ASSERT_NE(found, nullptr) << "key " << key;
        EXPECT_EQ(*found, value) << "key " << key;
    }
    EXPECT_EQ(index.find(absent), nullptr);
}

TEST(FlatIndex, FindsInsertsAndErasesLikeAMap)
{
    // Consecutive ids (how request ids come), ids that share their low bits, and the key 0.
    struct Row {
        const char* name;
        uint32_t first;
        uint32_t step;
    } rows[] = {
        {"consecutive ids", 1, 1},
        {"ids 2^16 apart", 7, 1u << 16},
        {"ids going round through 0", 4294967290u, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FlatIndex<uint32_t, int> index;
        std::map<uint32_t, int> reference;
        std::mt19937 random(7);
        uint32_t next = row.first;
        for (int round = 0; round < 20000; ++round) {
            const uint32_t choice = random() % 8;
            if (choice < 5 || reference.empty()) { // store a new id
                index[next] = round;
                reference[next] = round;
                next += row.step;
            } else { // remove one of those stored, the oldest or any
                auto it = reference.begin();
                if (choice == 7)
                    std::advance(it, random() % reference.size());
                EXPECT_TRUE(index.erase(it->first));
                EXPECT_FALSE(index.erase(it->first)) << "erased twice";
                reference.erase(it);
            }
        }
        expectSame(index, reference, next);
        // Erasing everything, in an order unrelated to the slots, leaves every other key findable.
        while (!reference.empty()) {
            auto it = reference.begin();
            std::advance(it, random() % reference.size());
            ASSERT_TRUE(index.erase(it->first));
            reference.erase(it);
            if (reference.size() % 997 == 0)
                expectSame(index, reference, next);
        }
        EXPECT_EQ(index.size(), 0u);
    }
}

TEST(FlatIndex, KeepsTheValueOfAKeyThatIsStoredAgain)
{
    FlatIndex<uint32_t, int> index;
    index[5] = 1;
    index[5] += 1;
    index[0] = 3;
    EXPECT_EQ(index.size(), 2u);
    EXPECT_EQ(*index.find(5), 2);
    EXPECT_EQ(*index.find(0), 3);
    index.clear();
    EXPECT_EQ(index.find(5), nullptr);
    EXPECT_EQ(index.find(0), nullptr);
    EXPECT_EQ(index.size(), 0u);
}

} // namespace
