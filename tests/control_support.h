#pragma once
// What the control's integration tests share: a hand-made device on UDP 64512, answers built
// byte by byte and a recorder of completion reports. Waiting, finding the programs and morv-sim as
// a child process come from tests/support (wait.h, programs.h, sim.h).
#include "protocol/RkMorv.h"
#include "tests/support/programs.h"
#include "tests/support/sim.h"
#include "tests/support/wait.h"

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace morv::test {

using Bytes = std::vector<uint8_t>;

// One attribute record: id, big-endian length (3 + value size), value.
Bytes Record(uint8_t id, const Bytes& value);
// An answer as a device sends it. `byte10` is the whole flags byte (status in its low four bits);
// `length` overrides the length field (default: the true size).
Bytes MakeAnswer(uint8_t sequence, uint8_t byte10, const MacAddress& mac, const Bytes& records = {},
                 std::optional<uint16_t> length = std::nullopt, uint8_t command = CommandSet);
// Records 1..4 of a discovery answer.
Bytes DiscoveryRecords(const std::string& module, const MacAddress& mac, const Bytes& ip,
                       const Bytes& netmask);

// A device made by hand: a plain UDP socket on 0.0.0.0:64512 that sees the control's requests
// (with the address they were sent to) and answers from 64512 or from another port.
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

class TestDevice {
public:
    TestDevice();
    ~TestDevice();
    TestDevice(const TestDevice&) = delete;
    TestDevice& operator=(const TestDevice&) = delete;

    struct Request {
        Bytes bytes;
        sockaddr_in from{};
        in_addr to{}; // the destination address of the datagram
        uint8_t sequence() const { return bytes.size() > 5 ? bytes[5] : 0; }
    };
    // The next request that arrives within `limitMs`.
    std::optional<Request> Receive(int limitMs = 2000);
    // Sends from port 64512, or from an ephemeral port with `otherPort`.
    void Answer(const Request& request, const Bytes& datagram, bool otherPort = false);
    void SendTo(const sockaddr_in& to, const Bytes& datagram, bool otherPort = false);

private:
    int fd_ = -1;
    int otherFd_ = -1;
};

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

MacAddress Mac(const char* text);

} // namespace morv::test
