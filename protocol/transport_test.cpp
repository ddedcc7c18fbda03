// SPDX-License-Identifier: Apache-2.0
// DeviceTransport against hand-made datagrams from a plain socket on port 64512: requests given as
// values reach the device as the protocol composes them, and each outcome comes back as a value
// (decoded attributes, status, link, sender), with the sequence numbers kept inside.
//
// The tick stands still (TestClock) and moves only when a test steps it.
#include "protocol/transport.h"
#include "tests/support/test_clock.h"
#include "tests/support/test_device.h"
#include "tests/support/wait.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace morv::test {
namespace {

const MacAddress DeviceA = Mac("00A0C9123456");
const MacAddress DeviceB = Mac("00A0C9ABCDEF");

class TransportTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(transport.SocketReady()); }

    // Sends `request` and returns it as the device received it.
    TestDevice::Request SendAndReceive(TransportRequest request)
    {
        const int sequence = transport.Send(std::move(request), [this](const TransportOutcome& outcome) {
            outcomes.push_back(outcome);
            outcomes.back().records = {}; // valid only during the call
        });
        EXPECT_GE(sequence, 0);
        auto received = device.Receive();
        if (!received)
            throw std::runtime_error("the device got no request");
        EXPECT_EQ(received->sequence(), sequence);
        return *received;
    }
    // Waits for `count` outcomes; a set or get whose first answer was taken is let to the end of
    // its linger, and no further.
    bool WaitForOutcomes(size_t count)
    {
        return WaitUntil(
            [&] {
                for (const PendingRequest& request : transport.Pending()) {
                    if (request.Answered && !request.Finished)
                        clock.StepPast(request.LingerEnd - 1);
                }
                return outcomes.size() >= count;
            },
            GenerousMs);
    }

    TestClock clock;
    TestDevice device;
    DeviceTransport transport;
    std::vector<TransportOutcome> outcomes;
};

Bytes AddressRecords(const Bytes& ip, const Bytes& netmask)
{
    Bytes records = Record(IpAddressId, ip);
    const Bytes second = Record(IpNetmaskId, netmask);
    records.insert(records.end(), second.begin(), second.end());
    return records;
}

// A set carries its values by the constant description, digested with the password; a get asks
// with bare record heads and its answer's values come back decoded, with status and sender.
TEST_F(TransportTest, ValuesTravelInTheRequestAndBackInTheOutcome)
{
    TransportRequest set;
    set.command = CommandSet;
    set.target = DeviceA;
    set.password = "pw";
    set.timeout = std::chrono::seconds(5);
    set.attributes = AddressAttributes;
    set.values = {{IpNetmaskId, "255.255.255.0"}, {IpAddressId, "10.0.0.5"}}; // any order
    const auto setRequest = SendAndReceive(set);
    EXPECT_TRUE(VerifyDigest(setRequest.bytes, "pw"));
    EXPECT_EQ(Bytes(setRequest.bytes.begin() + HeaderSize, setRequest.bytes.end()),
              AddressRecords({10, 0, 0, 5}, {255, 255, 255, 0}));
    EXPECT_EQ(transport.Outstanding(), 1);
    device.Answer(setRequest, MakeAnswer(setRequest.sequence(), 0x10, DeviceA, {}, std::nullopt, CommandSet));
    ASSERT_TRUE(WaitForOutcomes(1));
    EXPECT_EQ(outcomes[0].code, ResultOk);
    EXPECT_EQ(outcomes[0].command, CommandSet);
    EXPECT_EQ(outcomes[0].target, DeviceA);
    EXPECT_EQ(outcomes[0].sender, DeviceA);
    EXPECT_TRUE(outcomes[0].attributes.empty()); // a set answer's records are not read
    EXPECT_TRUE(outcomes[0].final());

    TransportRequest get;
    get.command = CommandGet;
    get.target = DeviceA;
    get.timeout = std::chrono::seconds(5);
    get.attributes = AddressAttributes;
    const auto getRequest = SendAndReceive(get);
    EXPECT_EQ(Bytes(getRequest.bytes.begin() + HeaderSize, getRequest.bytes.end()), (Bytes{3, 0, 3, 4, 0, 3}));
    device.Answer(getRequest, MakeAnswer(getRequest.sequence(), 0x10, DeviceA,
                                         AddressRecords({172, 16, 1, 2}, {255, 255, 240, 0}), std::nullopt, CommandGet));
    ASSERT_TRUE(WaitForOutcomes(2));
    EXPECT_EQ(outcomes[1].code, ResultOk);
    EXPECT_EQ(ValueOf(outcomes[1].attributes, IpAddressId), "172.16.1.2");
    EXPECT_EQ(ValueOf(outcomes[1].attributes, IpNetmaskId), "255.255.240.0");
    EXPECT_EQ(transport.Outstanding(), 0);
    EXPECT_TRUE(transport.Pending().empty());
}

// Each discovery answer is an outcome of its own, the device's four values decoded; a failure
// answer names its sender and status; the expiry ends it.
TEST_F(TransportTest, DiscoveryAnswersComeAsDevicesThenTheExpiry)
{
    TransportRequest discover;
    discover.timeout = std::chrono::seconds(5);
    discover.attributes = DiscoveryAttributes;
    const auto request = SendAndReceive(discover);
    EXPECT_EQ(request.bytes.size(), HeaderSize);
    Bytes records;
    AppendDiscoveryRecords(records, "Hall", DeviceB, Bytes{10, 1, 2, 3}, Bytes{255, 255, 0, 0});
    device.Answer(request, MakeAnswer(request.sequence(), 0x10, DeviceB, records));
    device.Answer(request, MakeAnswer(request.sequence(), 0x13, DeviceA));
    ASSERT_TRUE(WaitForOutcomes(2));
    const DiscoveredDevice found = DeviceFromValues(outcomes[0].attributes);
    EXPECT_EQ(found.mac, "00A0C9ABCDEF");
    EXPECT_EQ(found.module, "Hall");
    EXPECT_EQ(found.ip, "10.1.2.3");
    EXPECT_EQ(found.netmask, "255.255.0.0");
    EXPECT_FALSE(outcomes[0].final());
    EXPECT_EQ(outcomes[1].code, StatusToResult(3));
    EXPECT_EQ(outcomes[1].status, 3);
    EXPECT_EQ(outcomes[1].sender, DeviceA);
    EXPECT_TRUE(outcomes[1].attributes.empty());

    clock.StepPast(transport.Pending().front().Deadline);
    ASSERT_TRUE(WaitForOutcomes(3));
    EXPECT_EQ(outcomes[2].code, ResultTimeout);
    EXPECT_FALSE(outcomes[2].sender.has_value());
    EXPECT_TRUE(outcomes[2].final());
    EXPECT_TRUE(transport.Pending().empty());
}

// The transport says itself whether a request may go out without taking a number that a pending
// request holds: the numbers held are those from the next one on that pending requests hold.
TEST_F(TransportTest, HasRoomWhileNoPendingRequestHoldsTheNumbersAhead)
{
    EXPECT_TRUE(transport.HasRoom(256));
    TransportRequest discover;
    discover.timeout = std::chrono::seconds(5);
    discover.attributes = DiscoveryAttributes;
    ASSERT_EQ(transport.Send(discover, {}), 0);
    // Number 0 is held; the next is 1, so 0 comes round after 255 more.
    EXPECT_TRUE(transport.HasRoom(255));
    EXPECT_FALSE(transport.HasRoom(256));
    for (int sequence = 1; sequence < 250; ++sequence)
        ASSERT_EQ(transport.Send(discover, {}), sequence);
    EXPECT_TRUE(transport.HasRoom(6));
    EXPECT_FALSE(transport.HasRoom(7));
    clock.StepPast(transport.Pending().back().Deadline);
    ASSERT_TRUE(WaitUntil([&] { return transport.Pending().empty(); }, GenerousMs));
    EXPECT_TRUE(transport.HasRoom(256));
}

// A request that cannot go out says why at once and leaves nothing pending.
TEST_F(TransportTest, RequestsThatCannotGoOutAreRefusedAtOnce)
{
    const struct {
        const char* name;
        TransportRequest request;
        int code;
    } rows[] = {
        {"a timeout below the shortest", {CommandDiscover, {}, {}, {}, std::chrono::milliseconds(MinimumTimeout - 1)},
         ResultBadTimeout},
        {"an unknown command", {2, DeviceA, {}, {}, std::chrono::seconds(1), AddressAttributes}, ResultBadRequestType},
        {"an address that is not one",
         {CommandSet, DeviceA, {}, {}, std::chrono::seconds(1), AddressAttributes, {{IpAddressId, "10.0.0"}}},
         ResultBadValue},
        {"a link that is no usable link", {CommandDiscover, {}, {}, "lo", std::chrono::seconds(1)},
         ResultSocketNotReady},
        {"a password that leaves no room", {CommandGet, DeviceA, std::string(ComposeBufferSize, 'p'), {},
                                            std::chrono::seconds(1), AddressAttributes},
         ResultNoMemory},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        bool called = false;
        EXPECT_EQ(transport.Send(row.request, [&](const TransportOutcome&) { called = true; }), row.code);
        EXPECT_TRUE(transport.Pending().empty());
        EXPECT_EQ(transport.Outstanding(), 0);
        QCoreApplication::processEvents();
        EXPECT_FALSE(called);
    }
}

} // namespace
} // namespace morv::test
