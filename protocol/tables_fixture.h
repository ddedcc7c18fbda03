/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// The shared attribute tables hold value texts between a test's registering and releasing them;
// this fixture gives each test fresh ones and leaves the tables unregistered after it.
#include "protocol/attributes.h"

#include <gtest/gtest.h>

namespace morv::test {

class TablesFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterTableValues(DiscoveryTable);
        RegisterTableValues(AddressTable);
    }
    void TearDown() override
    {
        ReleaseTableValues(DiscoveryTable);
        ReleaseTableValues(AddressTable);
    }
};

} // namespace morv::test
