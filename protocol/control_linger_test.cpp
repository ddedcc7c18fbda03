// A set or get keeps listening for a short while after its first answer: a second answer that
// disagrees (a cloned MAC address, a host that answers for others) turns the outcome into
// ResultConflict; identical copies change nothing. Hand-made answers from a plain socket.
#include "protocol/control_test_support.h"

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
    bool WaitForReports(size_t count) { return WaitUntil([&] { return recorder.reports.size() >= count; }, 3000); }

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
        std::vector<int> answerCodes;
        std::vector<std::string> values; // the address table's texts at the report (get)
    };
    const Row rows[] = {
        {"set: Set OK ! twice", CommandSet, {{0x10, {}}, {0x10, {}}}, ResultOk, {}, {}},
        {"set: Set OK ! and Password Error!", CommandSet, {{0x10, {}}, {0x11, {}}}, ResultConflict,
         {ResultOk, ResultPasswordError}, {}},
        {"set: Password Error! and Set OK !", CommandSet, {{0x11, {}}, {0x10, {}}}, ResultConflict,
         {ResultPasswordError, ResultOk}, {}},
        {"set: two failures alike", CommandSet, {{0x12, {}}, {0x12, {}}}, ResultNotDone, {}, {}},
        // Only the status counts for a set: its answer's records are never read.
        {"set: same status, other records", CommandSet, {{0x10, {}}, {0x10, Record(9, {1})}}, ResultOk, {}, {}},
        {"get: the same values twice", CommandGet,
         {{0x10, AddressRecords(ipA, mask)}, {0x10, AddressRecords(ipA, mask)}}, ResultOk, {},
         {"10.0.0.1", "255.255.255.0"}},
        {"get: two addresses", CommandGet,
         {{0x10, AddressRecords(ipA, mask)}, {0x10, AddressRecords(ipB, mask)}, {0x10, AddressRecords(ipA, mask)}},
         ResultConflict, {ResultOk, ResultOk}, {"10.0.0.1", "255.255.255.0"}},
        {"get: values and Password Error!", CommandGet, {{0x10, AddressRecords(ipB, mask)}, {0x11, {}}},
         ResultConflict, {ResultOk, ResultPasswordError}, {"10.0.0.2", "255.255.255.0"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        recorder.reports.clear();
        AddressTable[0].value = "10.0.0.5";
        AddressTable[1].value = "255.255.255.0";
        const auto request = Send(row.command);
        for (const auto& [byte10, records] : row.answers)
            device.Answer(request, MakeAnswer(request.sequence(), byte10, DeviceA, records, std::nullopt, row.command));
        ASSERT_TRUE(WaitForReports(1));
        RunEventsFor(3 * RkMorvControl::ExpiryInterval); // a second report would come now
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
    ASSERT_TRUE(WaitUntil([&] { return !codes.empty(); }, 3000));
    EXPECT_EQ(codes, (std::vector<int>{ResultOk, ResultBadRequestType}));
}

// An answer from another MAC address during the linger is no further answer: the set is reported
// as answered, and the stray answer changes nothing.
TEST_F(ControlLingerTest, AnAnswerFromAnotherMacDuringTheLingerIsNoConflict)
{
    const auto request = Send(CommandSet);
    device.Answer(request, MakeAnswer(request.sequence(), 0x10, DeviceA));
    device.Answer(request, MakeAnswer(request.sequence(), 0x11, DeviceB));
    ASSERT_TRUE(WaitForReports(1));
    EXPECT_EQ(recorder.reports[0].code, ResultOk);
}

// With 256 requests pending the numbers repeat: a lingering request takes only its own device's
// answers, and a newer request with its number still gets its own.
TEST_F(ControlLingerTest, ALingeringRequestLeavesANewerOneWithItsNumberItsAnswer)
{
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
    ASSERT_TRUE(WaitForReports(2));
    RunEventsFor(3 * RkMorvControl::ExpiryInterval);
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
