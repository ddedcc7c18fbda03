/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// Requests as a client composes them, as bytes, for tests that speak the device protocol without a
// control: composed from values by protocol/devicemessages.h, never through the shared attribute
// tables.
#include "protocol/devicemessages.h"
#include "protocol/message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace morv::test {

// A discovery, a set of `values` or a get to `mac`; any other command goes out as a header alone
// under that command and target, digested with the password as every request is.
inline std::vector<uint8_t> ComposedRequest(uint8_t command, const char* mac, std::string_view password, uint8_t sequence,
                                            const AddressValues& values = {"10.0.0.9", "255.0.0.0"})
{
    std::array<uint8_t, ComposeBufferSize> buffer{};
    MacAddress target{};
    TextToMac(mac, target);
    int size = 0;
    switch (command) {
    case CommandDiscover: size = ComposeDiscoverRequest(buffer, sequence); break;
    case CommandSet: size = ComposeSetRequest(buffer, sequence, target, values, password); break;
    case CommandGet: size = ComposeGetRequest(buffer, sequence, target, password); break;
    default: size = ComposeRequest(buffer, command, sequence, target, nullptr, password); break;
    }
    EXPECT_GT(size, 0);
    return std::vector<uint8_t>(buffer.begin(), buffer.begin() + std::max(size, 0));
}

} // namespace morv::test
