// SPDX-License-Identifier: Apache-2.0
// The device operations against devices made by hand in this test: the checks that refuse a set
// before anything is sent, the look for a taken address (among listed devices, by a short
// discovery, by the neighbour probe, which the test stands in for), the read-back after
// "Set OK !", answers that disagree, the link rule, and cancelling. In a private network
// namespace; links for the probe and the link rule are veth pairs made inside it.
//
// Requests give the device long to answer; one that the device leaves unanswered ends at once, as
// the tick (TestClock, running) is stepped past its deadline when the device has read it.
#include "protocol/devicemessages.h"
#include "tests/support/hand_made_device.h"
#include "tests/support/private_network.h"
#include "tests/support/operations.h"

#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace morv::test {
namespace {

// The time a set or get gives the device to answer in.
constexpr uint32_t AnswerWindow = 30000;

const MacAddress Target{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
const MacAddress Other{0x02, 0x00, 0x00, 0x00, 0x00, 0x02};

bool Ip(const QStringList& arguments)
{
    return QProcess::execute(QStringLiteral("ip"), arguments) == 0;
}

class DevicesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(device.bound());
        device.onSilent = [this](const MessageHeader& request) {
            if (request.command != CommandDiscover)
                clock.Step(AnswerWindow + 1);
        };
    }

    static SetRequest SetOf(const std::string& ip, const std::string& netmask, DuplicateCheck check = DuplicateCheck::None)
    {
        SetRequest request;
        request.mac = "020000000001";
        request.ip = ip;
        request.netmask = netmask;
        request.password = "pw";
        request.timeout = std::chrono::milliseconds(AnswerWindow);
        request.check = check;
        return request;
    }

    // Runs a set to its end; `start` receives what SetAddress returned, `steps` the handlers in
    // the order they ran ("sent", "accepted", "done"). A handler inside SetAddress fails the test.
    SetOutcome Set(const SetRequest& request, SetStart* start = nullptr, std::vector<std::string>* steps = nullptr)
    {
        std::optional<SetOutcome> outcome;
        std::vector<std::string> seen;
        const SetStart started = operations->SetAddress(
            request, {[&](const SetOutcome&) { seen.push_back("sent"); },
                      [&](const SetOutcome&) { seen.push_back("accepted"); },
                      [&](const SetOutcome& done) {
                          seen.push_back("done");
                          outcome = done;
                      }});
        EXPECT_TRUE(seen.empty()) << "a handler ran inside SetAddress";
        if (start)
            *start = started;
        if (!WaitUntil([&] { return outcome.has_value(); }, GenerousMs))
            throw std::runtime_error("no outcome of the set");
        if (steps)
            *steps = seen;
        return *outcome;
    }

    HandMadeDevice device;
    TestClock clock{TestClock::Mode::Running};
    TestOperations test;
    DeviceTransport* control = test.control.get();
    std::unique_ptr<DeviceOperations>& operations = test.operations;
};

// Every row is refused before anything is sent, with the designed text and the reason, which
// names the field and what was typed. --force (SetRequest::force) sends only the network and
// broadcast address of a subnet.
TEST_F(DevicesTest, TheChecksRefuseBeforeAnythingIsSent)
{
    const struct {
        const char* ip;
        const char* netmask;
        AddressProblem problem;
        bool overridable;
    } rows[] = {
        {"10.0.0.300", "255.0.0.0", AddressProblem::IpNotDottedQuad, false},
        {"", "255.0.0.0", AddressProblem::IpNotDottedQuad, false},
        {"10.0.0.9", "255.255.255.0.0", AddressProblem::NetmaskNotDottedQuad, false},
        {"10.0.0.9", "255.0.255.0", AddressProblem::NetmaskNotContiguous, false},
        {"10.0.0.9", "0.255.255.255", AddressProblem::NetmaskNotContiguous, false},
        {"0.0.0.0", "255.0.0.0", AddressProblem::Unspecified, false},
        {"10.0.0.9", "0.0.0.0", AddressProblem::NetmaskNoNeighbours, false},
        {"10.0.0.9", "128.0.0.0", AddressProblem::NetmaskTooShort, true},
        {"0.0.0.9", "255.0.0.0", AddressProblem::ThisNetwork, false},
        {"255.255.255.255", "255.255.255.0", AddressProblem::LimitedBroadcast, false},
        {"127.0.0.5", "255.0.0.0", AddressProblem::Loopback, false},
        {"224.0.0.1", "255.255.255.0", AddressProblem::Multicast, false},
        {"239.255.0.1", "255.255.255.0", AddressProblem::Multicast, false},
        {"240.0.0.1", "255.255.255.0", AddressProblem::Reserved, false},
        {"192.168.1.0", "255.255.255.0", AddressProblem::NetworkAddress, true},
        {"192.168.1.255", "255.255.255.0", AddressProblem::BroadcastAddress, true},
        {"10.0.0.4", "255.255.255.252", AddressProblem::NetworkAddress, true},
        {"10.0.0.7", "255.255.255.252", AddressProblem::BroadcastAddress, true},
    };
    const long long sentBefore = UdpDatagramsSent();
    for (const auto& row : rows) {
        for (const bool force : {false, true}) {
            if (force && row.overridable)
                continue; // sent: below
            SCOPED_TRACE(std::string(row.ip) + " " + row.netmask + (force ? ", forced" : ""));
            SetRequest request = SetOf(row.ip, row.netmask);
            request.force = force;
            SetStart start;
            const SetOutcome outcome = Set(request, &start);
            EXPECT_FALSE(start.sent);
            EXPECT_EQ(outcome.result, SetResult::Refused);
            EXPECT_EQ(outcome.code, ResultBadValue);
            EXPECT_EQ(outcome.problem, row.problem);
            EXPECT_EQ(outcome.overridable, row.overridable);
            EXPECT_TRUE(outcome.message.starts_with("Bad Attribute Value! (")) << outcome.message;
            const std::string typed = row.problem == AddressProblem::NetmaskNotDottedQuad
                    || row.problem == AddressProblem::NetmaskNotContiguous
                    || row.problem == AddressProblem::NetmaskNoNeighbours
                    || row.problem == AddressProblem::NetmaskTooShort
                ? row.netmask
                : row.ip;
            EXPECT_NE(outcome.message.find(typed), std::string::npos) << outcome.message;
            EXPECT_EQ(outcome.message.find('\n'), std::string::npos);
        }
    }
    // Every refusal ended before anything went out: the namespace counts every datagram sent.
    EXPECT_EQ(UdpDatagramsSent(), sentBefore) << "something was sent";

    // What the checks let through goes out: a /31 has no network or broadcast address, and the
    // overridable ones are sent when forced.
    int sets = 0;
    for (const auto& [ip, netmask, force] : {std::tuple{"10.0.0.4", "255.255.255.254", false},
                                              std::tuple{"10.0.0.9", "254.0.0.0", true},
                                              std::tuple{"192.168.1.0", "255.255.255.0", true},
                                              std::tuple{"192.168.1.255", "255.255.255.0", true}}) {
        SCOPED_TRACE(std::string(ip) + " " + netmask);
        SetRequest request = SetOf(ip, netmask);
        request.force = force;
        SetStart start;
        EXPECT_EQ(Set(request, &start).result, SetResult::NoAnswer);
        EXPECT_TRUE(start.sent);
        device.Drain();
        EXPECT_EQ(device.requests(CommandSet), ++sets);
    }
}

TEST_F(DevicesTest, MacAddressesAreTakenInTheFormsIpLinkPrints)
{
    for (const char* typed : {"020000000001", "02:00:00:00:00:01", "02-00-00-00-00-01", "02:00:00:00:00:01"}) {
        SCOPED_TRACE(typed);
        SetRequest request = SetOf("10.0.0.9", "255.0.0.0");
        request.mac = typed;
        const SetOutcome outcome = Set(request);
        EXPECT_EQ(outcome.mac, "020000000001");
        EXPECT_EQ(outcome.result, SetResult::NoAnswer);
    }
    device.Drain();
    ASSERT_EQ(device.requests(CommandSet), 4);
    const std::optional<MessageHeader> header = HandMadeDevice::HeaderOf(device.lastRequest());
    ASSERT_TRUE(header);
    EXPECT_EQ(header->mac, Target);

    for (const char* typed : {"02:00:00:00:00", "02:00-00:00:00:01", "02:00:00:00:00:0g", "0200000000011", "02.00.00.00.00.01"}) {
        SCOPED_TRACE(typed);
        SetRequest request = SetOf("10.0.0.9", "255.0.0.0");
        request.mac = typed;
        const SetOutcome outcome = Set(request);
        EXPECT_EQ(outcome.result, SetResult::Refused);
        EXPECT_EQ(outcome.code, ResultBadValue);
        EXPECT_NE(outcome.message.find(typed), std::string::npos) << outcome.message;
    }
    device.Drain();
    EXPECT_EQ(device.requests(CommandSet), 4);
}

TEST_F(DevicesTest, APasswordTooLongIsRefusedWithTheLimit)
{
    SetRequest request = SetOf("10.0.0.9", "255.0.0.0");
    request.password.assign(RequestPasswordLimit(CommandSet) + 1, 'p');
    const SetOutcome outcome = Set(request);
    EXPECT_EQ(outcome.result, SetResult::Refused);
    EXPECT_EQ(outcome.code, ResultNoMemory);
    EXPECT_EQ(outcome.message, "No Memory! (the password has 8143 bytes; a set request carries at most 8142)");
    device.Drain();
    EXPECT_EQ(device.requests(), 0);
}

// The window's list: a listed device with the new address refuses the set, naming it; the device
// itself at that address does not.
TEST_F(DevicesTest, AnAddressHeldByAListedDeviceIsTaken)
{
    const std::vector<DiscoveredDevice> listed = {{"020000000002", "PUMP", "10.0.0.5", "255.0.0.0", "lo"},
                                                  {"020000000001", "VALVE", "10.0.0.9", "255.0.0.0", "lo"}};
    SetRequest request = SetOf("10.0.0.5", "255.0.0.0", DuplicateCheck::Listed);
    request.listed = listed;
    const SetOutcome taken = Set(request);
    EXPECT_EQ(taken.result, SetResult::Taken);
    EXPECT_EQ(taken.code, ResultAddressTaken);
    EXPECT_EQ(taken.holder, "020000000002");
    EXPECT_TRUE(taken.overridable);
    EXPECT_EQ(taken.message, "Address already in use! (10.0.0.5 is held by 020000000002, a listed device)");
    device.Drain();
    EXPECT_EQ(device.requests(), 0);

    request.ip = "10.0.0.9"; // the address it has
    EXPECT_EQ(Set(request).result, SetResult::NoAnswer);
    request.ip = "10.0.0.5";
    request.force = true;
    EXPECT_EQ(Set(request).result, SetResult::NoAnswer);
    device.Drain();
    EXPECT_EQ(device.requests(CommandSet), 2);
}

// morvctl's look: a short discovery of its own before the set. A device that holds the address
// refuses the set; otherwise the set goes out once the look has ended, and is read back.
TEST_F(DevicesTest, TheLookDiscoversFirstThenSendsAndReadsBack)
{
    std::array<uint8_t, 4> held{10, 0, 0, 9};
    device.answerFor = [&](const MessageHeader& request) -> std::vector<HandMadeDevice::Answer> {
        switch (request.command) {
        case CommandDiscover:
            return {{0, Other, HandMadeDevice::DiscoveryRecords("PUMP", Other, {10, 0, 0, 5}, {255, 0, 0, 0})},
                    {0, Target, HandMadeDevice::DiscoveryRecords("VALVE", Target, held, {255, 0, 0, 0})}};
        case CommandSet:
            held = {10, 0, 0, 6};
            return {{0, Target, {}}};
        default:
            return {{0, Target, HandMadeDevice::AddressRecords(held, {255, 0, 0, 0})}};
        }
    };
    SetStart start;
    const SetOutcome taken = Set(SetOf("10.0.0.5", "255.0.0.0", DuplicateCheck::Discover), &start);
    EXPECT_FALSE(start.sent);
    EXPECT_EQ(taken.result, SetResult::Taken);
    EXPECT_EQ(taken.holder, "020000000002");
    EXPECT_EQ(device.requests(CommandDiscover), 1);
    EXPECT_EQ(device.requests(CommandSet), 0);

    std::vector<std::string> steps;
    const SetOutcome confirmed = Set(SetOf("10.0.0.6", "255.0.0.0", DuplicateCheck::Discover), &start, &steps);
    EXPECT_FALSE(start.sent);
    EXPECT_EQ(steps, (std::vector<std::string>{"sent", "accepted", "done"}));
    EXPECT_EQ(confirmed.result, SetResult::Confirmed);
    EXPECT_EQ(confirmed.heldIp, "10.0.0.6");
    EXPECT_EQ(device.requests(CommandDiscover), 2);
    EXPECT_EQ(device.requests(CommandSet), 1);
    EXPECT_EQ(device.requests(CommandGet), 1);
}

// After "Set OK !" the address is read back: each row is a device that answers the set and the
// get in its own way.
TEST_F(DevicesTest, TheReadBackSaysWhatTheDeviceHolds)
{
    using Answers = std::vector<HandMadeDevice::Answer>;
    const Answers setOk{{0, Target, {}}};
    const Answers oldValues{{0, Target, HandMadeDevice::AddressRecords({10, 0, 0, 1}, {255, 255, 255, 0})}};
    const Answers newValues{{0, Target, HandMadeDevice::AddressRecords({10, 0, 0, 9}, {255, 0, 0, 0})}};
    const struct {
        const char* name;
        Answers set;
        Answers get;
        SetResult result;
        int code;
        std::string message;
        int gets;
    } rows[] = {
        {"it takes the address", setOk, newValues, SetResult::Confirmed, ResultOk,
         "020000000001 : read back 10.0.0.9 255.0.0.0", 1},
        {"Set OK ! but it keeps its old address", setOk, oldValues, SetResult::NotConfirmed, ResultNotConfirmed,
         "Read-back shows other values! (020000000001 holds 10.0.0.1 255.255.255.0, not 10.0.0.9 255.0.0.0)", 1},
        {"the read-back is not answered", setOk, {}, SetResult::NoReadBack, ResultNoReadBack,
         "No answer to the read-back! (020000000001 said Set OK ! but did not answer the read-back: Timeout!)", 1},
        {"the read-back is refused", setOk, {{1, Target, {}}}, SetResult::NoReadBack, ResultNoReadBack,
         "No answer to the read-back! (020000000001 said Set OK ! but did not answer the read-back: Password Error!)",
         1},
        {"two answers to the set disagree", {{0, Target, {}}, {1, Target, {}}}, newValues, SetResult::Conflicting,
         ResultConflict,
         "Conflicting answers! (020000000001 answered more than once, differently: Ok! / Password Error!; two "
         "devices may share its MAC address)",
         0},
        {"two answers to the read-back disagree", setOk,
         {newValues[0], {0, Target, HandMadeDevice::AddressRecords({10, 0, 0, 8}, {255, 0, 0, 0})}},
         SetResult::Conflicting, ResultConflict,
         "Conflicting answers! (020000000001 answered more than once, differently: Ok! / Ok!; two devices may "
         "share its MAC address)",
         1},
    };
    int gets = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        device.answerFor = [&](const MessageHeader& request) { return request.command == CommandSet ? row.set : row.get; };
        std::vector<std::string> steps;
        const SetOutcome outcome = Set(SetOf("10.0.0.9", "255.0.0.0"), nullptr, &steps);
        EXPECT_EQ(outcome.result, row.result);
        EXPECT_EQ(outcome.code, row.code);
        EXPECT_EQ(outcome.message, row.message);
        EXPECT_EQ(steps.front(), row.result == SetResult::Conflicting && row.gets == 0 ? "done" : "accepted");
        if (row.result == SetResult::NotConfirmed) {
            EXPECT_EQ(outcome.heldIp, "10.0.0.1");
            EXPECT_EQ(outcome.heldNetmask, "255.255.255.0");
        }
        gets += row.gets;
        device.Drain();
        EXPECT_EQ(device.requests(CommandGet), gets);
        EXPECT_EQ(control->Outstanding(), 0);
    }
}

TEST_F(DevicesTest, AGetReportsItsValuesOrWhyNot)
{
    device.answers = {{0, Target, HandMadeDevice::AddressRecords({172, 16, 0, 9}, {255, 255, 0, 0})}};
    std::optional<GetOutcome> got;
    bool inside = true;
    operations->GetAddress({"02-00-00-00-00-01", "pw", std::chrono::milliseconds(AnswerWindow), {}, {}}, [&](const GetOutcome& outcome) {
        EXPECT_FALSE(inside);
        got = outcome;
    });
    inside = false;
    ASSERT_TRUE(WaitUntil([&] { return got.has_value(); }, GenerousMs));
    EXPECT_EQ(got->code, ResultOk);
    EXPECT_EQ(got->mac, "020000000001");
    EXPECT_EQ(got->ip, "172.16.0.9");
    EXPECT_EQ(got->netmask, "255.255.0.0");
    EXPECT_EQ(got->link, "lo");

    got.reset();
    inside = true;
    operations->GetAddress({"0200000000", "pw", std::chrono::milliseconds(AnswerWindow), {}, {}}, [&](const GetOutcome& outcome) {
        EXPECT_FALSE(inside) << "a refusal is reported from the event loop";
        got = outcome;
    });
    inside = false;
    ASSERT_TRUE(WaitUntil([&] { return got.has_value(); }, GenerousMs));
    EXPECT_EQ(got->code, ResultBadValue);
    EXPECT_EQ(device.requests(CommandGet), 1);
}

TEST_F(DevicesTest, ACancelledSetIsNeverSentNorReported)
{
    device.answerFor = [](const MessageHeader&) { return std::vector<HandMadeDevice::Answer>{}; };
    bool called = false;
    const SetStart start = operations->SetAddress(SetOf("10.0.0.6", "255.0.0.0", DuplicateCheck::Discover),
                                                  {[&](const SetOutcome&) { called = true; },
                                                   [&](const SetOutcome&) { called = true; },
                                                   [&](const SetOutcome&) { called = true; }});
    ASSERT_FALSE(start.sent);
    operations->Cancel(start.id);
    // The look's discovery stays with the control until it expires: its end is what would send
    // the set, so once nothing is pending nothing more can go out.
    ASSERT_TRUE(WaitUntil([&] { return control->Pending().empty(); }, GenerousMs));
    EXPECT_FALSE(called);
    device.Drain();
    EXPECT_EQ(device.requests(CommandDiscover), 1);
    EXPECT_EQ(device.requests(CommandSet), 0);
}

TEST_F(DevicesTest, ACancelledDiscoveryReportsNothingMore)
{
    device.answers = {{0, Other, HandMadeDevice::DiscoveryRecords("PUMP", Other, {10, 0, 0, 5}, {255, 0, 0, 0})}};
    int reports = 0;
    DiscoveryHandlers handlers;
    handlers.device = [&](const DeviceReport&) { ++reports; };
    handlers.end = [&](const DiscoveryEnd&) { ++reports; };
    const DiscoveryStart start = operations->Discover({std::chrono::milliseconds(300), {}}, handlers);
    ASSERT_TRUE(start.started());
    operations->Cancel(start.id);
    // Its answer came, and its expiry: the control has reported all it will.
    ASSERT_TRUE(WaitUntil([&] { return control->Pending().empty(); }, GenerousMs));
    EXPECT_EQ(reports, 0);
    device.Drain();
    EXPECT_EQ(device.requests(CommandDiscover), 1);
}

// A device answers each broadcast once: a MAC that answers one broadcast again with other values is
// a second device with that MAC. It is reported once as Conflicting, with both sets of values; the
// device listed keeps its first values and shares no address through the second's.
TEST_F(DevicesTest, TwoAnswersOfOneMacToOneBroadcastThatDisagreeAreAConflict)
{
    device.answerFor = [&](const MessageHeader&) -> std::vector<HandMadeDevice::Answer> {
        return {{0, Other, HandMadeDevice::DiscoveryRecords("PUMP", Other, {10, 0, 0, 5}, {255, 0, 0, 0})},
                {0, Target, HandMadeDevice::DiscoveryRecords("VALVE", Target, {10, 0, 0, 6}, {255, 0, 0, 0})},
                {0, Target, HandMadeDevice::DiscoveryRecords("VALVE", Target, {10, 0, 0, 6}, {255, 0, 0, 0})},
                {0, Target, HandMadeDevice::DiscoveryRecords("VALVE", Target, {10, 0, 0, 5}, {255, 0, 0, 0})},
                {0, Target, HandMadeDevice::DiscoveryRecords("VALVE", Target, {10, 0, 0, 5}, {255, 0, 0, 0})}};
    };
    // The fourth answer gives the third report; the fifth, a copy of it, none.
    const Discovered seen = DiscoverUntil(*operations, {std::chrono::milliseconds(AnswerWindow), {}}, clock,
                                          [](const Discovered& sofar) { return sofar.devices.size() >= 3; });
    ASSERT_TRUE(seen.end.has_value());
    const std::vector<DeviceReport>& reports = seen.devices;
    ASSERT_EQ(reports.size(), 3u); // the copies are not reported
    EXPECT_EQ(reports[1].change, DeviceChange::New);
    EXPECT_EQ(reports[2].change, DeviceChange::Conflicting);
    EXPECT_EQ(reports[2].device.ip, "10.0.0.5");
    ASSERT_EQ(reports[2].sameMac.size(), 2u);
    EXPECT_EQ(reports[2].sameMac[0].ip, "10.0.0.6");
    EXPECT_EQ(reports[2].sameMac[1].ip, "10.0.0.5");
    EXPECT_TRUE(reports[2].sharesAddressWith.empty());
    EXPECT_EQ(seen.end->devices, 2u);
}

// The look before a set hears the target's MAC from two devices: the set is refused before it is
// sent, unless forced.
TEST_F(DevicesTest, ASetToAMacTwoDevicesAnswerForIsRefusedUnlessForced)
{
    device.answerFor = [&](const MessageHeader& request) -> std::vector<HandMadeDevice::Answer> {
        if (request.command != CommandDiscover)
            return {};
        return {{0, Target, HandMadeDevice::DiscoveryRecords("VALVE", Target, {10, 0, 0, 6}, {255, 0, 0, 0})},
                {0, Target, HandMadeDevice::DiscoveryRecords("VALVE", Target, {10, 0, 0, 7}, {255, 0, 0, 0})}};
    };
    const SetOutcome refused = Set(SetOf("10.0.0.9", "255.0.0.0", DuplicateCheck::Discover));
    EXPECT_EQ(refused.result, SetResult::Conflicting);
    EXPECT_EQ(refused.code, ResultConflict);
    EXPECT_TRUE(refused.overridable);
    EXPECT_EQ(refused.message, "Conflicting answers! (020000000001 answered with different values: 10.0.0.6 "
                               "255.0.0.0 (VALVE) and 10.0.0.7 255.0.0.0 (VALVE); two devices may share its MAC "
                               "address)");
    device.Drain();
    EXPECT_EQ(device.requests(CommandSet), 0);

    SetRequest forced = SetOf("10.0.0.9", "255.0.0.0", DuplicateCheck::Discover);
    forced.force = true;
    EXPECT_EQ(Set(forced).result, SetResult::NoAnswer);
    device.Drain();
    EXPECT_EQ(device.requests(CommandSet), 1);
}

// The operations going while a set waits for its answer: the answer reaches no handler.
TEST_F(DevicesTest, OperationsDestroyedWhileASetIsPending)
{
    device.answerFor = [](const MessageHeader&) { return std::vector<HandMadeDevice::Answer>{{0, Target, {}}}; };
    bool called = false;
    const long long sentBefore = UdpDatagramsSent();
    const SetStart start =
        operations->SetAddress(SetOf("10.0.0.6", "255.0.0.0"), {{}, {}, [&](const SetOutcome&) { called = true; }});
    // The set went out at once (no link here holds 10.0.0.6: there is nothing to probe).
    ASSERT_TRUE(start.sent);
    EXPECT_EQ(UdpDatagramsSent() - sentBefore, 1);
    EXPECT_EQ(control->Outstanding(), 1);
    operations.reset();
    // Answered, lingered, reported: to no handler.
    ASSERT_TRUE(WaitUntil([&] { return control->Pending().empty(); }, GenerousMs));
    EXPECT_FALSE(called);
    EXPECT_EQ(control->Outstanding(), 0);
    device.Drain();
    EXPECT_EQ(device.requests(CommandSet), 1);
}

// With no route at all, a send fails: the reason is the system's.
TEST_F(DevicesTest, ASendThatFailsSaysWhy)
{
    ASSERT_TRUE(Ip({"route", "del", "default"}));
    const DiscoveryStart start = operations->Discover({std::chrono::milliseconds(300), {}}, {});
    const SetOutcome outcome = Set(SetOf("10.0.0.6", "255.0.0.0"));
    ASSERT_TRUE(Ip({"route", "add", "default", "dev", "lo"}));
    EXPECT_FALSE(start.started());
    EXPECT_EQ(start.code, ResultSocketError);
    EXPECT_EQ(start.message, "Socket: Read/Write Error! (Network is unreachable)");
    EXPECT_EQ(outcome.result, SetResult::Failed);
    EXPECT_EQ(outcome.message, "Socket: Read/Write Error! (Network is unreachable)");
}

// ---- On links ------------------------------------------------------------------------------------

// Two veth links made in the test's namespace: dvt0 (10.79.0.1/24, up; its peer 10.79.0.2 in
// the same namespace, so what goes out on it comes back in here) and dvt1 (down).
class DevicesOnLinksTest : public DevicesTest {
protected:
    static void SetUpTestSuite()
    {
        made = Ip({"link", "add", "dvt0", "type", "veth", "peer", "name", "dvt0p"})
            && Ip({"addr", "add", "10.79.0.1/24", "brd", "+", "dev", "dvt0"})
            && Ip({"addr", "add", "10.79.0.2/24", "brd", "+", "dev", "dvt0p"}) && Ip({"link", "set", "dvt0", "up"})
            && Ip({"link", "set", "dvt0p", "up"}) && Ip({"link", "add", "dvt1", "type", "veth", "peer", "name", "dvt1p"})
            && Ip({"addr", "add", "10.79.1.1/24", "brd", "+", "dev", "dvt1"});
    }
    static void TearDownTestSuite()
    {
        Ip({"link", "del", "dvt0"});
        Ip({"link", "del", "dvt1"});
    }
    void SetUp() override
    {
        ASSERT_TRUE(made) << "the test's links could not be made";
        DevicesTest::SetUp();
        operations->SetNeighbourLookup([this](const QHostAddress& address, const NetworkLink& link,
                                              std::function<void(const NeighbourAnswer&)> onAnswer) {
            lookups.push_back(address.toString().toStdString() + " on " + link.name);
            QTimer::singleShot(0, [answer = neighbour, onAnswer] { onAnswer(answer); });
        });
    }

    inline static bool made = false;
    NeighbourAnswer neighbour; // what the stand-in probe answers
    std::vector<std::string> lookups;
};

TEST_F(DevicesOnLinksTest, TheLinkRule)
{
    const struct {
        const char* answered;
        const char* chosen;
        const char* link;
        const char* refusal;
    } rows[] = {
        {"", "", "", ""},                     // every link
        {"lo", "", "", ""},                   // a device on this host: every link
        {"", "dvt0", "dvt0", ""},             // not known: the chosen one
        {"lo", "dvt0", "dvt0", ""},
        {"dvt0", "", "dvt0", ""},             // where it answered, whatever is chosen
        {"dvt0", "dvt1", "dvt0", ""},
        {"dvt1", "", "dvt1", "link dvt1 is down"},
        {"", "dvt1", "dvt1", "link dvt1 is down"},
        {"gone9", "dvt0", "gone9", "there is no interface named gone9"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.answered) + " / " + row.chosen);
        const LinkDecision decision = DeviceOperations::ChooseLink(row.answered, row.chosen);
        EXPECT_EQ(decision.name, row.link);
        EXPECT_EQ(decision.refusal, row.refusal);
    }
}

// A link that has gone refuses the set as it refuses a discovery, naming the link and its state.
TEST_F(DevicesOnLinksTest, ALinkThatCannotBeUsedRefusesSetAndDiscover)
{
    const long long sentBefore = UdpDatagramsSent();
    SetRequest request = SetOf("10.0.0.6", "255.0.0.0");
    request.answeredLink = "dvt1";
    const SetOutcome outcome = Set(request);
    EXPECT_EQ(outcome.result, SetResult::Refused);
    EXPECT_EQ(outcome.code, ResultSocketNotReady);
    EXPECT_EQ(outcome.message, "Socket Not Ready! Please check if the network is ready. (link dvt1 is down)");

    const DiscoveryStart start = operations->Discover({std::chrono::milliseconds(300), "dvt1"}, {});
    EXPECT_FALSE(start.started());
    EXPECT_EQ(start.message, "Socket Not Ready! Please check if the network is ready. (link dvt1 is down)");
    // Both refused before anything was sent: the namespace counts every datagram sent.
    EXPECT_EQ(UdpDatagramsSent(), sentBefore);
    device.Drain();
    EXPECT_EQ(device.requests(), 0);

    // The link the device answered on is the one used.
    request.answeredLink = "dvt0";
    request.chosenLink = "dvt1";
    EXPECT_EQ(Set(request).result, SetResult::NoAnswer);
    EXPECT_EQ(control->Link(), "dvt0");
}

// Where the new address lies in the subnet of the link the set goes out on, the neighbour probe
// is asked; a host that answers for the address refuses the set, naming it.
TEST_F(DevicesOnLinksTest, TheNeighbourProbeDecidesWhetherTheAddressIsTaken)
{
    using State = NeighbourAnswer::State;
    const struct {
        const char* name;
        NeighbourAnswer answer;
        SetResult result;
        std::string message;
        std::string caution = {};
    } rows[] = {
        {"free", {State::Free, "", false, ""}, SetResult::NoAnswer, "Timeout!"},
        // Neither a holder nor a free address: the set goes on, and says so.
        {"not known", {State::Unknown, "", false, "no netlink"}, SetResult::NoAnswer, "Timeout!",
         "whether 10.79.0.50 is held by another host could not be told on link dvt0: no netlink"},
        {"a host holds it", {State::Taken, "0A0B0C0D0E0F", false, ""}, SetResult::Taken,
         "Address already in use! (10.79.0.50 is held by 0A0B0C0D0E0F on link dvt0)"},
        {"a host whose hardware address is not known", {State::Taken, "", false, ""}, SetResult::Taken,
         "Address already in use! (10.79.0.50 is held by a host on link dvt0)"},
        {"this host", {State::Taken, "", true, ""}, SetResult::Taken,
         "Address already in use! (10.79.0.50 is an address of this host)"},
        {"the device itself", {State::Taken, "020000000001", false, ""}, SetResult::NoAnswer, "Timeout!"},
    };
    // Chosen, since the peer end of the link, with its address in the same namespace, is a usable
    // link too.
    auto onDvt0 = [](const char* ip, DuplicateCheck check) {
        SetRequest request = SetOf(ip, "255.255.255.0", check);
        request.chosenLink = "dvt0";
        return request;
    };
    int sets = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        lookups.clear();
        neighbour = row.answer;
        const SetOutcome outcome = Set(onDvt0("10.79.0.50", DuplicateCheck::Listed));
        EXPECT_EQ(lookups, std::vector<std::string>{"10.79.0.50 on dvt0"});
        EXPECT_EQ(outcome.result, row.result);
        EXPECT_EQ(outcome.message, row.message);
        EXPECT_EQ(outcome.caution, row.caution);
        if (row.result == SetResult::Taken) {
            EXPECT_EQ(outcome.code, ResultAddressTaken);
            EXPECT_EQ(outcome.holder, row.answer.hardwareAddress);
            EXPECT_TRUE(outcome.overridable);
        } else {
            ++sets;
        }
        device.Drain();
        EXPECT_EQ(device.requests(CommandSet), sets);
    }

    // No probe for an address outside the link's subnet, none with force, none without a look.
    neighbour = {State::Taken, "0A0B0C0D0E0F", false, ""};
    lookups.clear();
    EXPECT_EQ(Set(onDvt0("10.80.0.50", DuplicateCheck::Listed)).result, SetResult::NoAnswer);
    SetRequest forced = onDvt0("10.79.0.50", DuplicateCheck::Listed);
    forced.force = true;
    EXPECT_EQ(Set(forced).result, SetResult::NoAnswer);
    EXPECT_EQ(Set(onDvt0("10.79.0.50", DuplicateCheck::None)).result, SetResult::NoAnswer);
    EXPECT_TRUE(lookups.empty());

    // On every link, each link whose subnet holds the address is asked.
    neighbour = {State::Free, "", false, ""};
    EXPECT_EQ(Set(SetOf("10.79.0.50", "255.255.255.0", DuplicateCheck::Listed)).result, SetResult::NoAnswer);
    std::sort(lookups.begin(), lookups.end());
    EXPECT_EQ(lookups, (std::vector<std::string>{"10.79.0.50 on dvt0", "10.79.0.50 on dvt0p"}));
}

} // namespace
} // namespace morv::test
