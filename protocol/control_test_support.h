/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// What the control's integration tests share: a stand-in form, a control with the shared tables
// registered and a recorder of completion reports. The hand-made device on UDP 64512 and answers
// built byte by byte, waiting, finding the programs and morv-sim as a child process come from
// tests/support (test_device.h, wait.h, programs.h, sim.h).
#include "protocol/RkMorv.h"
#include "tests/support/programs.h"
#include "tests/support/test_device.h"
#include "tests/support/sim.h"
#include "tests/support/wait.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace morv::test {

// A stand-in for the owner form: only its OnClose event.
struct StubForm : CloseEventHost {
    TCloseAction Close(TCloseAction action = caHide)
    {
        if (OnClose) {
            const TCloseEvent handler = OnClose;
            handler(nullptr, action);
        }
        return action;
    }
};

// A control chained into `form`, its socket ready, the discovery and address tables registered and
// a new address (10.0.0.5 / 255.255.255.0) in the address table; null when the socket failed.
std::unique_ptr<RkMorvControl> OpenControl(StubForm& form);

struct Report {
    int code = 0;
    std::string message;
    uint8_t sequence = 0;
    uint8_t command = 0;
    std::string macText;
    std::string link;
    AttributeEntry* table = nullptr;
    std::vector<std::string> values; // the table's value texts at the time of the report
    uint32_t tick = 0;
};

// The value texts of a table (sub-attributes in place of their entry), "<none>" when absent.
std::vector<std::string> TableValues(const AttributeEntry* table);

// Records every report it is handed; `also` runs inside the handler after recording.
class Recorder {
public:
    RequestCompleteEvent Handler(std::function<void(const Report&)> also = {});
    std::vector<Report> reports;
    int depth = 0;    // handlers running now (more than one when they nest)
    int maxDepth = 0;
};

} // namespace morv::test
