/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// The state the device operations keep of each operation while it runs, and the helpers their
// files share (protocol/devices.h). Only the operations' own files include this.
#include "protocol/addressholders.h"
#include "protocol/devices.h"

#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace morv::operations {

// The text of each code, in order: "Ok! / Password Error!".
std::string Listing(const std::vector<int>& codes);

// A handler is copied before it is called: the call may end the operation that holds it.
template <typename Handler, typename... Args>
void Call(const Handler& handler, Args&&... args)
{
    if (handler) {
        const Handler copy = handler;
        copy(std::forward<Args>(args)...);
    }
}

} // namespace morv::operations

namespace morv {

struct DeviceOperations::Discovery {
    int64_t id = 0;
    DiscoveryOptions options; // its link as sent
    DiscoveryHandlers handlers;
    std::unordered_map<std::string, DiscoveredDevice> devices; // by MAC text
    // IP address text -> the MAC texts of the devices that hold it now, in the order first seen.
    AddressHolders<std::string> holders;
    std::set<std::pair<std::string, int>> failed; // MAC text and code of each failure reported
    // MAC text -> the round (the broadcast's sequence number) of its latest answer, and each set
    // of values it brought in that round. Every device answers each broadcast once: two sets of
    // values in one round are two devices.
    struct Heard {
        int sequence = -1;
        std::vector<DiscoveredDevice> values;
    };
    std::unordered_map<std::string, Heard> heard;
    // MAC text -> every set of values heard for it, once it was heard with two in one round.
    std::unordered_map<std::string, std::vector<DiscoveredDevice>> conflicts;
    size_t answers = 0;
    size_t failures = 0;

    // Ticks (platform/tick.h), as the control's deadlines count.
    uint32_t deadline = 0;
    uint32_t roundSent = 0;     // when the latest round went out
    uint32_t lastAnswer = 0;    // when the latest answer of any round came
    uint32_t lastNewDevice = 0; // when the latest device not seen before came
    int rounds = 0;             // sent so far
    // The intake's loss count when the first round, the latest round, and the latest round that
    // was complete went out; and the devices known when the latest round went out.
    uint64_t lostAtFirst = 0;
    uint64_t lostAtRound = 0;
    uint64_t lostAtComplete = 0;
    size_t devicesAtRound = 0;
    bool roundComplete = false; // the latest round is over: all in, then quiet
};

struct DeviceOperations::SetState {
    int64_t id = 0;
    SetRequest request; // its MAC normalized once checked
    SetHandlers handlers;
    SetOutcome outcome;
    std::string link;      // by the link rule; empty for every link
    bool starting = true;  // inside SetAddress: handlers are called from the event loop
    bool sentNow = false;
    bool finished = false;
    int64_t look = 0;      // the look's discovery while it runs
    int64_t readBack = 0;  // the read-back while it runs
};

struct DeviceOperations::GetState {
    int64_t id = 0;
    GetRequest request;
    std::function<void(const GetOutcome&)> onOutcome;
    GetOutcome outcome;
    bool starting = true;
    bool finished = false;
};

} // namespace morv
