// SPDX-License-Identifier: Apache-2.0
// A set or get keeps listening for a short while after its first answer: a second answer that
// disagrees (a cloned MAC address, a host that answers for others) turns the outcome into
// ResultConflict; identical copies change nothing. Hand-made answers from a plain socket.
//
// Where the answers must come within the linger, the tick stands still (TestClock) until the
// control has taken them; the test then ends the linger. A busy machine only makes it wait longer.
#include "protocol/control_test_support.h"
#include "tests/support/test_clock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <memory>

namespace morv::test {
namespace {

const MacAddress DeviceA = Mac("00A0C9123456");
const MacAddress DeviceB = Mac("00A0C9ABCDEF");

Bytes AddressRecords(const Bytes& ip, const Bytes& netmask)
{
    Bytes records = Record(3, ip);
    const Bytes second = Record(4, netmask);
    records.insert(records.end(), second.begin(), second.end());
    return records;
}

class ControlLingerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        control = OpenControl(form);
        ASSERT_TRUE(control);
        ASSERT_EQ(control->SetTimeout(3000), ResultOk);
    }
    void TearDown() override { control.reset(); }

    TestDevice::Request Send(uint8_t command, const MacAddress& mac = DeviceA)
    {
        control->SetTarget(MacToText(mac), "pw");
        const int sequence = control->SendRequest(AddressTable, command, recorder.Handler());
        EXPECT_GE(sequence, 0);
        auto request = device.Receive();
        if (!request)
            throw std::runtime_error("the device got no request");
        return *request;
    }
    bool WaitForReports(size_t count) { return WaitUntil([&] { return recorder.reports.size() >= count; }, GenerousMs); }
    // The codes of the answers the lingering request to `mac` has taken so far: its first answer's,
    // then the first that disagreed; empty while it has none.
    std::vector<int> TakenCodes(const MacAddress& mac = DeviceA) const
    {
        for (const PendingRequest& request : control->Pending()) {
            if (request.Answered && !request.Finished && request.Mac == mac)
                return request.AnswerCodes;
        }
        return {};
    }
    // Runs the event loop until the lingering request to `mac` has taken answers with `codes`, then
    // moves the still tick to the end of its linger.
    void EndTheLingerOnce(TestClock& clock, const std::vector<int>& codes, const MacAddress& mac = DeviceA)
    {
        ASSERT_TRUE(WaitUntil([&] { return TakenCodes(mac) == codes; }, GenerousMs))
            << "the answers were not taken; codes so far: " << TakenCodes(mac).size();
        for (const PendingRequest& request : control->Pending()) {
            if (request.Answered && !request.Finished && request.Mac == mac)
                clock.StepPast(request.LingerEnd - 1);
        }
    }

    StubForm form;
    TestDevice device;
    std::unique_ptr<RkMorvControl> control;
    Recorder recorder;
};

// Each row: the answers a device (or two devices with one MAC address) send, in order, and the
// one report they give.
TEST_F(ControlLingerTest, DisagreeingAnswersGiveConflictAndCopiesDoNot)
{
    const Bytes ipA{10, 0, 0, 1};
    const Bytes ipB{10, 0, 0, 2};
    const Bytes mask{255, 255, 255, 0};
    struct Row {
        const char* name;
        uint8_t command;
        std::vector<std::pair<uint8_t, Bytes>> answers; // byte 10, records
        int code;
        std::vector<int> answerCodes;    // reported with a conflict
        std::vector<int> takenCodes;     // what the request has taken once every answer that counts was read
        std::vector<std::string> values; // the address table's texts at the report (get)
    };
    // A copy changes nothing whether it comes within the linger or after the report: only the
    // answers that disagree are waited for.
    const Row rows[] = {
        {"set: Set OK ! twice", CommandSet, {{0x10, {}}, {0x10, {}}}, ResultOk, {}, {ResultOk}, {}},
        {"set: Set OK ! and Password Error!", CommandSet, {{0x10, {}}, {0x11, {}}}, ResultConflict,
         {ResultOk, ResultPasswordError}, {ResultOk, ResultPasswordError}, {}},
        {"set: Password Error! and Set OK !", CommandSet, {{0x11, {}}, {0x10, {}}}, ResultConflict,
         {ResultPasswordError, ResultOk}, {ResultPasswordError, ResultOk}, {}},
        {"set: two failures alike", CommandSet, {{0x12, {}}, {0x12, {}}}, ResultNotDone, {}, {ResultNotDone}, {}},
        // Only the status counts for a set: its answer's records are never read.
        {"set: same status, other records", CommandSet, {{0x10, {}}, {0x10, Record(9, {1})}}, ResultOk, {},
         {ResultOk}, {}},
        {"get: the same values twice", CommandGet,
         {{0x10, AddressRecords(ipA, mask)}, {0x10, AddressRecords(ipA, mask)}}, ResultOk, {}, {ResultOk},
         {"10.0.0.1", "255.255.255.0"}},
        {"get: two addresses", CommandGet,
         {{0x10, AddressRecords(ipA, mask)}, {0x10, AddressRecords(ipB, mask)}, {0x10, AddressRecords(ipA, mask)}},
         ResultConflict, {ResultOk, ResultOk}, {ResultOk, ResultOk}, {"10.0.0.1", "255.255.255.0"}},
        {"get: values and Password Error!", CommandGet, {{0x10, AddressRecords(ipB, mask)}, {0x11, {}}},
         ResultConflict, {ResultOk, ResultPasswordError}, {ResultOk, ResultPasswordError}, {"10.0.0.2", "255.255.255.0"}},
    };
    TestClock clock;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        recorder.reports.clear();
        AddressTable[0].value = "10.0.0.5";
        AddressTable[1].value = "255.255.255.0";
        const auto request = Send(row.command);
        for (const auto& [byte10, records] : row.answers)
            device.Answer(request, MakeAnswer(request.sequence(), byte10, DeviceA, records, std::nullopt, row.command));
        EndTheLingerOnce(clock, row.takenCodes);
        ASSERT_TRUE(WaitForReports(1));
        ASSERT_TRUE(clock.WaitForReadings(3)); // a second report would come now
        ASSERT_EQ(recorder.reports.size(), 1u);
        const Report& report = recorder.reports[0];
        EXPECT_EQ(report.code, row.code);
        if (row.code == ResultConflict) {
            EXPECT_EQ(report.message, "Conflicting answers!");
        }
        EXPECT_EQ(report.macText, "00A0C9123456");
        if (!row.values.empty()) {
            EXPECT_EQ(report.values, row.values);
        }
        EXPECT_EQ(control->Outstanding(), 0);
        EXPECT_TRUE(control->Pending().empty());
    }
}

TEST_F(ControlLingerTest, TheAnswerCodesOfAConflictReachTheHandler)
{
    TestClock clock;
    std::vector<int> codes;
    control->SetTarget(MacToText(DeviceA), "pw");
    ASSERT_GE(control->SendRequest(AddressTable, CommandSet,
                                   [&](RkMorvError& record, AttributeEntry*) { codes = record.AnswerCodes; }),
              0);
    const auto request = device.Receive();
    ASSERT_TRUE(request);
    device.Answer(*request, MakeAnswer(request->sequence(), 0x10, DeviceA));
    device.Answer(*request, MakeAnswer(request->sequence(), 0x13, DeviceA));
    device.Answer(*request, MakeAnswer(request->sequence(), 0x11, DeviceA)); // the first disagreement is kept
    EndTheLingerOnce(clock, {ResultOk, ResultBadRequestType});
    ASSERT_TRUE(WaitUntil([&] { return !codes.empty(); }, GenerousMs));
    EXPECT_EQ(codes, (std::vector<int>{ResultOk, ResultBadRequestType}));
}

// An answer from another MAC address during the linger is no further answer: the set is reported
// as answered, and the stray answer changes nothing.
TEST_F(ControlLingerTest, AnAnswerFromAnotherMacDuringTheLingerIsNoConflict)
{
    TestClock clock;
    // A discovery whose answer, sent after the stray one, shows that the stray one has been read:
    // one device's datagrams are read in the order it sent them.
    control->SetTarget("000000000000", "");
    std::vector<int> discovered;
    const int discovery = control->SendRequest(DiscoveryTable, CommandDiscover,
                                               [&](RkMorvError& record, AttributeEntry*) { discovered.push_back(record.Code); });
    ASSERT_GE(discovery, 0);
    ASSERT_TRUE(device.Receive());
    const auto request = Send(CommandSet);
    device.Answer(request, MakeAnswer(request.sequence(), 0x10, DeviceA));
    device.Answer(request, MakeAnswer(request.sequence(), 0x11, DeviceB));
    device.Answer(request, MakeAnswer(static_cast<uint8_t>(discovery), 0x10, DeviceB,
                                      DiscoveryRecords("B", DeviceB, {10, 0, 0, 2}, {255, 0, 0, 0}), std::nullopt,
                                      CommandDiscover));
    ASSERT_TRUE(WaitUntil([&] { return !discovered.empty(); }, GenerousMs));
    EXPECT_TRUE(recorder.reports.empty()) << "reported before its linger ended";
    EndTheLingerOnce(clock, {ResultOk});
    ASSERT_TRUE(WaitForReports(1));
    EXPECT_EQ(recorder.reports[0].code, ResultOk);
}

// With 256 requests pending the numbers repeat: a lingering request takes only its own device's
// answers, and a newer request with its number still gets its own.
TEST_F(ControlLingerTest, ALingeringRequestLeavesANewerOneWithItsNumberItsAnswer)
{
    TestClock clock;
    ASSERT_EQ(control->SetTimeout(20000), ResultOk);
    control->SetTarget(MacToText(DeviceA), "pw");
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(control->SendRequest(AddressTable, CommandSet, recorder.Handler()), i);
    control->SetTarget(MacToText(DeviceB), "pw");
    ASSERT_EQ(control->SendRequest(AddressTable, CommandSet, recorder.Handler()), 0);
    const auto request = device.Receive();
    ASSERT_TRUE(request);
    device.Answer(*request, MakeAnswer(0, 0x10, DeviceA));
    device.Answer(*request, MakeAnswer(0, 0x11, DeviceB));
    // Both were answered at the one tick that stands: their lingers end together.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return TakenCodes(DeviceA) == std::vector<int>{ResultOk}
                && TakenCodes(DeviceB) == std::vector<int>{ResultPasswordError};
        },
        GenerousMs));
    clock.Step(RkMorvControl::AnswerLinger);
    ASSERT_TRUE(WaitForReports(2));
    ASSERT_TRUE(clock.WaitForReadings(3));
    ASSERT_EQ(recorder.reports.size(), 2u);
    std::map<std::string, int> codes;
    for (const Report& report : recorder.reports)
        codes[report.macText] = report.code;
    EXPECT_EQ(codes, (std::map<std::string, int>{{"00A0C9123456", ResultOk}, {"00A0C9ABCDEF", ResultPasswordError}}));
    EXPECT_EQ(control->Outstanding(), 255);
}

// The close wait counts a lingering request as outstanding: it returns once the answer is reported.
TEST_F(ControlLingerTest, TheCloseWaitCoversTheLinger)
{
    const auto request = Send(CommandSet);
    device.Answer(request, MakeAnswer(request.sequence(), 0x10, DeviceA));
    form.Close();
    ASSERT_EQ(recorder.reports.size(), 1u);
    EXPECT_EQ(recorder.reports[0].code, ResultOk);
    EXPECT_EQ(control->Outstanding(), 0);
    EXPECT_FALSE(control->ExpiryTimerActive());
}

// After the close wait nothing ticks any more: an answer is then reported at once, as before,
// rather than lingering for a tick that never comes.
TEST_F(ControlLingerTest, AfterTheCloseWaitAnAnswerIsReportedWithoutLinger)
{
    form.Close();
    ASSERT_FALSE(control->ExpiryTimerActive());
    const auto request = Send(CommandGet);
    device.Answer(request, MakeAnswer(request.sequence(), 0x10, DeviceA,
                                      AddressRecords({172, 16, 0, 9}, {255, 255, 0, 0}), std::nullopt, CommandGet));
    ASSERT_TRUE(WaitForReports(1));
    EXPECT_EQ(recorder.reports[0].code, ResultOk);
    EXPECT_EQ(recorder.reports[0].values, (std::vector<std::string>{"172.16.0.9", "255.255.0.0"}));
}

TEST(ControlSendError, TheSystemsReasonIsKept)
{
    // An IPv6 destination cannot be reached from the IPv4 socket: the send itself fails.
    RkMorvControl control(nullptr, nullptr, QHostAddress(QStringLiteral("::1")));
    ASSERT_TRUE(control.SocketReady());
    EXPECT_EQ(control.LastSendError(), 0);
    control.RegisterTable(DiscoveryTable);
    EXPECT_EQ(control.SendRequest(DiscoveryTable, CommandDiscover, {}), ResultSocketError);
    EXPECT_EQ(control.LastSendError(), EAFNOSUPPORT);
}

} // namespace
} // namespace morv::test
