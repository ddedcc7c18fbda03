// SPDX-License-Identifier: Apache-2.0
// RkMorvControl against hand-made datagrams from a plain socket on port 64512: what it sends, which
// answers it accepts, how it reports them, and how requests expire.
//
// The tick stands still (TestClock) and moves only when a test steps it: a request expires when the
// test says, never because the machine was too busy to hand it its answer in time.
#include "protocol/control_test_support.h"
#include "tests/support/test_clock.h"

#include "platform/tick.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace morv::test {
namespace {

// The two addresses share their first three bytes and differ only in the last three, so a check
// that looked at the first half alone could not tell one device from the other.
const MacAddress DeviceA = Mac("00A0C9123456");
const MacAddress DeviceB = Mac("00A0C9ABCDEF");

// Each test gets its own control, device, clock and recorder. The control sends to the device, the
// device answers the port the request came from, the recorder keeps what the handlers are told,
// and the clock alone decides what is due. Reports arrive only while events run, so a test must
// wait for them before it looks at the recorder.
class ControlAnswerTest : public ::testing::Test {
protected:
    // The tables are not members of the fixture, so values decoded or set by an earlier test can
    // still be in them. Both address values are written afresh here, which gives a set request
    // something known to encode. A failed assertion here keeps the test body from running.
    void SetUp() override
    {
        control = std::make_unique<RkMorvControl>(nullptr, nullptr);
        ASSERT_TRUE(control->SocketReady());
        ASSERT_TRUE(control->ExpiryTimerActive());
        control->RegisterTable(DiscoveryTable);
        control->RegisterTable(AddressTable);
        AddressTable[0].value = "10.0.0.5";
        AddressTable[1].value = "255.255.255.0";
    }
    // Ends the control while the recorder is still alive. Left to the destructors, the recorder
    // would go first, because members are destroyed in reverse order of declaration. A test that
    // has already reset the control loses nothing, since resetting an empty pointer does nothing.
    void TearDown() override { control.reset(); }

    // Sends a set request to `mac` and returns it as the device received it.
    TestDevice::Request SendSet(const MacAddress& mac)
    {
        // The target and password stay set in the control after this helper returns, so a later
        // SendRequest without a new SetTarget goes to the same device.
        control->SetTarget(MacToText(mac), "pw");
        const int sequence = control->SendRequest(AddressTable, CommandSet, recorder.Handler());
        EXPECT_GE(sequence, 0);
        auto request = device.Receive();
        EXPECT_TRUE(request);
        // The helper returns a value, so a fatal ASSERT, which needs a void function, cannot be
        // used. The exception ends the test body instead, before an empty optional is read.
        if (!request)
            throw std::runtime_error("the device got no request");
        // SendRequest returns the number that travels in the datagram, which lets a test build the
        // matching answer from either one.
        EXPECT_EQ(request->sequence(), sequence);
        return *request;
    }
    // Sends a discovery for the address of twelve zeros with no password. It leaves that target in
    // the control, so a set that follows needs its own SetTarget, as SendSet does.
    TestDevice::Request SendDiscovery()
    {
        control->SetTarget("000000000000", "");
        const int sequence = control->SendRequest(DiscoveryTable, CommandDiscover, recorder.Handler());
        EXPECT_GE(sequence, 0);
        auto request = device.Receive();
        if (!request)
            throw std::runtime_error("the device got no request");
        return *request;
    }
    // Waits until `count` reports have come. Nothing expires meanwhile; a set or get whose first
    // answer was taken is let to the end of its linger (the wait for an answer that disagrees), which
    // a still tick would never reach, and no further.
    bool WaitForReports(size_t count)
    {
        // The condition does two jobs each time it is evaluated: it moves the clock for answered
        // requests, then counts. It is satisfied by `count` reports or more, so a test that must
        // rule out an extra one lets the expiry timer run and then checks the exact size.
        return WaitUntil(
            [&] {
                // A set or get that has taken its answer stays in the list until its linger is
                // over, which is why the flags are looked at here and not just the size. StepPast
                // ends one millisecond after its argument, so the tick comes to rest on LingerEnd
                // itself.
                for (const PendingRequest& request : control->Pending()) {
                    if (request.Answered && !request.Finished)
                        clock.StepPast(request.LingerEnd - 1);
                }
                return recorder.reports.size() >= count;
            },
            GenerousMs);
    }
    // Lets the expiry timer check a few times at the tick as it stands: what would expire or be
    // reported now has been.
    void LetTheExpiryTimerRun() { ASSERT_TRUE(clock.WaitForReadings(3)); }

    // Declared first, so the still tick is in place before the control exists and remains until
    // after the control has gone.
    TestClock clock;
    TestDevice device;
    std::unique_ptr<RkMorvControl> control;
    Recorder recorder;
};

TEST_F(ControlAnswerTest, RequestGoesToTheLimitedBroadcastFromAnEphemeralPort)
{
    const auto request = SendSet(DeviceA);
    EXPECT_EQ(ntohl(request.to.s_addr), 0xFFFFFFFFu);
    EXPECT_EQ(ntohs(request.from.sin_port), control->LocalPort());
    EXPECT_NE(control->LocalPort(), DevicePort);
    // A header of 36 bytes and two records, each with a 3-byte head and a 4-byte IPv4 address: 2 *
    // (3 + 4) = 14.
    ASSERT_EQ(request.bytes.size(), 36u + 14u);
    EXPECT_TRUE(VerifyDigest(request.bytes, "pw"));
    EXPECT_EQ(request.bytes[4], CommandSet);
    // The target address sits at offset 28 of the header, the command at offset 4.
    EXPECT_TRUE(std::equal(DeviceA.begin(), DeviceA.end(), request.bytes.begin() + 28));
}

TEST(ControlDestination, AnotherDestinationAddressReplacesTheBroadcast)
{
    TestDevice device;
    RkMorvControl control(nullptr, nullptr, QHostAddress(QStringLiteral("127.0.0.1")));
    control.RegisterTable(DiscoveryTable);
    EXPECT_EQ(control.Destination(), QHostAddress(QStringLiteral("127.0.0.1")));
    // An empty handler is accepted; this test looks only at the datagram that leaves.
    ASSERT_GE(control.SendRequest(DiscoveryTable, CommandDiscover, {}), 0);
    const auto request = device.Receive();
    ASSERT_TRUE(request);
    EXPECT_EQ(ntohl(request->to.s_addr), 0x7F000001u);
    // A discovery asks with the header alone. Unlike a get, it sends no record heads for the
    // entries of its table.
    EXPECT_EQ(request->bytes.size(), 36u);
}

TEST(ControlDestination, SendFailureIsReportedAndNothingIsRecorded)
{
    // An IPv6 destination cannot be reached from the IPv4 socket: the send itself fails.
    RkMorvControl control(nullptr, nullptr, QHostAddress(QStringLiteral("::1")));
    control.RegisterTable(DiscoveryTable);
    control.RegisterTable(AddressTable);
    // The values are filled in so that encoding succeeds and the failure can come only from the
    // send.
    AddressTable[0].value = "10.0.0.5";
    AddressTable[1].value = "255.255.255.0";
    Recorder recorder;
    // The error comes back as the return value, and the handler is not called for it as well. A
    // caller must therefore check the result of SendRequest and not wait for a report.
    EXPECT_EQ(control.SendRequest(AddressTable, CommandSet, recorder.Handler()), ResultSocketError);
    EXPECT_EQ(control.SendRequest(DiscoveryTable, CommandDiscover, recorder.Handler()), ResultSocketError);
    EXPECT_EQ(control.Outstanding(), 0);
    EXPECT_TRUE(control.Pending().empty());
    // Gives a report that might have been queued the chance to arrive before the recorder is found
    // empty.
    RunEventsFor(60);
    EXPECT_TRUE(recorder.reports.empty());
}

TEST_F(ControlAnswerTest, RefusedEncodingSendsNothingAndKeepsTheSequence)
{
    // The table is valid here, so the command value 2 alone is the reason for the refusal.
    EXPECT_EQ(control->SendRequest(AddressTable, 2, recorder.Handler()), ResultBadRequestType);
    // The entry has a value to send, so it is its type that cannot be encoded. The refusal comes
    // before anything is sent or a sequence number is used up.
    AttributeEntry typeless[] = {{"Typeless", 9, 0, afSet, nullptr, nullptr, std::string("1")},
                                 {nullptr, 0, 0, 0, nullptr, nullptr, std::nullopt}};
    EXPECT_EQ(control->SendRequest(typeless, CommandSet, recorder.Handler()), ResultBadValueType);
    // Nothing is expected, so the wait is cut to 100 ms.
    EXPECT_FALSE(device.Receive(100));
    EXPECT_EQ(control->Outstanding(), 0);
    EXPECT_TRUE(control->Pending().empty());
    // The next request still gets sequence number 0.
    EXPECT_EQ(SendDiscovery().sequence(), 0);
    RunEventsFor(40);
    EXPECT_TRUE(recorder.reports.empty());
}

TEST_F(ControlAnswerTest, SetTargetKeepsTheAddressForATextOfAnotherLength)
{
    // Lower-case hex digits give the same address as upper-case ones.
    control->SetTarget("00a0c9123456", "first");
    EXPECT_EQ(control->TargetMac(), DeviceA);
    control->SetTarget("00A0C912345", "second"); // 11 characters
    EXPECT_EQ(control->TargetMac(), DeviceA);
    // The two arguments are taken independently: a text of the wrong length leaves the address
    // alone, yet the password is still replaced.
    EXPECT_EQ(control->Password(), "second");
}

// Every row is a datagram that one acceptance test must drop. It carries status 2, so if it were
// accepted the set request would be reported with -4; the correct answer that follows gives 0.
TEST_F(ControlAnswerTest, EachAcceptanceTestDropsItsDatagram)
{
    // `make` is a function because the sequence number is known only after the request has gone
    // out. `otherPort` has the datagram sent from a different source port, with contents that
    // would otherwise be accepted.
    struct Row {
        const char* name;
        std::function<Bytes(uint8_t sequence)> make;
        bool otherPort = false;
    };
    // Each datagram is wrong in one respect only. "Length one more" is 36 bytes stating 37, and
    // "length one less" is 36 + 2 = 38 bytes stating 37, so the stated length must match exactly
    // in both directions.
    const Row rows[] = {
        {"from another port", [](uint8_t s) { return MakeAnswer(s, 0x12, DeviceA); }, true},
        {"empty", [](uint8_t) { return Bytes{}; }},
        {"35 bytes saying 35",
         [](uint8_t s) {
             // The length field is made to say 35 as well. With 36 in it the length comparison
             // would drop the datagram, and the minimum size would go untested.
             Bytes b = MakeAnswer(s, 0x12, DeviceA, {}, 35);
             b.resize(35);
             return b;
         }},
        {"wrong signature",
         [](uint8_t s) {
             Bytes b = MakeAnswer(s, 0x12, DeviceA);
             b[3] = 0x39;
             return b;
         }},
        {"length one more", [](uint8_t s) { return MakeAnswer(s, 0x12, DeviceA, {}, 37); }},
        {"length one less",
         [](uint8_t s) { return MakeAnswer(s, 0x12, DeviceA, Bytes{0, 0}, 37); }},
        {"no pending request with the sequence",
         [](uint8_t s) { return MakeAnswer(static_cast<uint8_t>(s + 1), 0x12, DeviceA); }},
        {"another MAC address", [](uint8_t s) { return MakeAnswer(s, 0x12, DeviceB); }},
        {"8913 bytes, too large for the answer buffer",
         [](uint8_t s) { return MakeAnswer(s, 0x12, DeviceA, Bytes(8913 - 36, 0)); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The control is kept from row to row and only the reports are cleared, so each row also
        // relies on the one before having left no request pending.
        recorder.reports.clear();
        const auto request = SendSet(DeviceA);
        // The order matters: the bad datagram goes first, while the request is still open. The
        // good answer after it shows that a dropped datagram neither completes nor cancels the
        // request.
        device.Answer(request, row.make(request.sequence()), row.otherPort);
        device.Answer(request, MakeAnswer(request.sequence(), 0x10, DeviceA));
        ASSERT_TRUE(WaitForReports(1));
        LetTheExpiryTimerRun(); // a second report would come now
        ASSERT_EQ(recorder.reports.size(), 1u);
        EXPECT_EQ(recorder.reports[0].code, ResultOk);
        EXPECT_EQ(recorder.reports[0].message, "Ok!");
        EXPECT_EQ(control->Outstanding(), 0);
        EXPECT_TRUE(control->Pending().empty());
    }
}

TEST_F(ControlAnswerTest, LargestAnswerThatFitsIsAccepted)
{
    const auto request = SendSet(DeviceA);
    // 36 + 8876 gives exactly 8912 bytes, one less than the row above that is dropped as too
    // large. The filler does not form records for the address table and the result is still Ok, so
    // the contents of a set answer do not affect its result.
    device.Answer(request, MakeAnswer(request.sequence(), 0x10, DeviceA, Bytes(8912 - 36, 0xAA)));
    ASSERT_TRUE(WaitForReports(1));
    EXPECT_EQ(recorder.reports[0].code, ResultOk);
}

TEST_F(ControlAnswerTest, StatusGivesTheResultCode)
{
    struct Row {
        uint8_t byte10;
        int code;
        const char* message;
    };
    // The result depends on the value modulo 16: 0xF1 and 0x11 both give 1, a password error,
    // while 0x14 gives 4 and 0x1F gives 15, which have no code of their own and become
    // ResultUnknown.
    const Row rows[] = {
        {0x10, ResultOk, "Ok!"},
        {0x00, ResultOk, "Ok!"},
        {0x11, ResultPasswordError, "Password Error!"},
        {0xF1, ResultPasswordError, "Password Error!"}, // only the low four bits count
        {0x12, ResultNotDone, "Not Done!"},
        {0x13, ResultBadRequestType, "Bad Request Type!"},
        {0x14, ResultUnknown, "Unknown Error!"},
        {0x1F, ResultUnknown, "Unknown Error!"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.byte10);
        recorder.reports.clear();
        const auto request = SendSet(DeviceA);
        // The set counts as outstanding from the moment it is sent until its result is reported.
        EXPECT_EQ(control->Outstanding(), 1);
        device.Answer(request, MakeAnswer(request.sequence(), row.byte10, DeviceA));
        ASSERT_TRUE(WaitForReports(1));
        const Report& report = recorder.reports[0];
        EXPECT_EQ(report.code, row.code);
        EXPECT_EQ(report.message, row.message);
        EXPECT_EQ(report.command, CommandSet);
        EXPECT_EQ(report.sequence, request.sequence());
        EXPECT_EQ(report.macText, "00A0C9123456");
        EXPECT_EQ(control->Outstanding(), 0);
        EXPECT_TRUE(control->Pending().empty());
    }
}

TEST_F(ControlAnswerTest, OnErrorTextSuppliesTheMessages)
{
    std::vector<int> asked;
    // The lambda refers to a local vector, so no text may be asked for after the body has ended.
    // The one request here is finished by then.
    control->OnErrorText = [&](RkMorvError& record, std::string& text) {
        asked.push_back(record.Code);
        EXPECT_TRUE(record.MacText.empty()); // only Code is filled in when the text is asked for
        text = "custom " + std::to_string(record.Code);
    };
    const auto request = SendSet(DeviceA);
    device.Answer(request, MakeAnswer(request.sequence(), 0x12, DeviceA));
    ASSERT_TRUE(WaitForReports(1));
    EXPECT_EQ(recorder.reports[0].message, "custom -4");
    // The text is asked for once per report: status 2 becomes -4, and "custom -4" is what the
    // handler sees.
    EXPECT_EQ(asked, std::vector<int>{ResultNotDone});
}

TEST_F(ControlAnswerTest, MessageTextPicksTheTextAsReportsDo)
{
    EXPECT_EQ(control->MessageText(ResultSocketNotReady),
              "Socket Not Ready! Please check if the network is ready.");
    EXPECT_EQ(control->MessageText(ResultBadTimeout), "Bad timeout value.It should be more than 30 !");
    // A code that has no text of its own falls back to the unknown error text and is not refused.
    EXPECT_EQ(control->MessageText(-99), "Unknown Error!");
    std::vector<int> asked;
    control->OnErrorText = [&](RkMorvError& record, std::string& text) {
        asked.push_back(record.Code);
        EXPECT_TRUE(record.Message.empty() && record.MacText.empty()); // only Code is filled in
        text = "custom " + std::to_string(record.Code);
    };
    EXPECT_EQ(control->MessageText(ResultSocketError), "custom -8");
    EXPECT_EQ(asked, std::vector<int>{ResultSocketError});
    // Without a callback the built-in texts are back at once, because the choice is made on each
    // call.
    control->OnErrorText = nullptr;
    EXPECT_EQ(control->MessageText(ResultSocketError), "Socket: Read/Write Error!");
}

TEST_F(ControlAnswerTest, SetAnsweredFromAnotherMacExpires)
{
    // The timeout has to be set before the send: a request gets its deadline when it is sent and
    // keeps it through later changes.
    ASSERT_EQ(control->SetTimeout(60), ResultOk);
    const auto request = SendSet(DeviceA);
    device.Answer(request, MakeAnswer(request.sequence(), 0x10, DeviceB));
    // It does not matter whether the control reads the foreign answer before or after this step,
    // since the request ends in a timeout either way.
    clock.StepPast(control->Pending().front().Deadline);
    ASSERT_TRUE(WaitForReports(1));
    LetTheExpiryTimerRun();
    ASSERT_EQ(recorder.reports.size(), 1u);
    EXPECT_EQ(recorder.reports[0].code, ResultTimeout);
    EXPECT_EQ(recorder.reports[0].message, "Timeout!");
    // The report names the address the request was sent to, not the one that answered.
    EXPECT_EQ(recorder.reports[0].macText, "00A0C9123456");
    EXPECT_EQ(control->Outstanding(), 0);
}

TEST_F(ControlAnswerTest, SecondCopyOfASetAnswerIsDropped)
{
    ASSERT_EQ(control->SetTimeout(200), ResultOk);
    const auto request = SendSet(DeviceA);
    const Bytes answer = MakeAnswer(request.sequence(), 0x10, DeviceA);
    // Copied now, because the entry has left the pending list by the time the value is needed.
    const uint32_t deadline = control->Pending().front().Deadline;
    device.Answer(request, answer);
    device.Answer(request, answer);
    ASSERT_TRUE(WaitForReports(1));
    // Past the deadline: neither a second answer nor an expiry is reported.
    clock.StepPast(deadline + 100);
    LetTheExpiryTimerRun();
    ASSERT_EQ(recorder.reports.size(), 1u);
    EXPECT_EQ(recorder.reports[0].code, ResultOk);
    EXPECT_EQ(control->Outstanding(), 0);
}

TEST_F(ControlAnswerTest, DiscoveryStatusOneIsReportedAndTheRequestStaysPending)
{
    ASSERT_EQ(control->SetTimeout(600), ResultOk);
    control->SetTarget("000000000000", "");
    std::optional<size_t> pendingAtFirstReport;
    const int sequence = control->SendRequest(
        DiscoveryTable, CommandDiscover, recorder.Handler([&](const Report&) {
            // Looks at the list from inside the first report, the only moment that shows whether
            // the request was removed before its handler ran.
            if (!pendingAtFirstReport)
                pendingAtFirstReport = control->Pending().size();
        }));
    ASSERT_GE(sequence, 0);
    const auto request = device.Receive();
    ASSERT_TRUE(request);
    const uint8_t s = static_cast<uint8_t>(sequence);
    // For a set, status 1 would be the final result. A discovery may hear from many devices, so
    // one refusal is reported and the others can still answer.
    device.Answer(*request, MakeAnswer(s, 0x11, DeviceA, {}, std::nullopt, CommandDiscover));
    device.Answer(*request, MakeAnswer(s, 0x10, DeviceA,
                                       DiscoveryRecords("ONE", DeviceA, {10, 0, 0, 1}, {255, 0, 0, 0}),
                                       std::nullopt, CommandDiscover));
    device.Answer(*request, MakeAnswer(s, 0x10, DeviceB,
                                       DiscoveryRecords("TWO", DeviceB, {10, 0, 0, 2}, {255, 255, 0, 0}),
                                       std::nullopt, CommandDiscover));
    ASSERT_TRUE(WaitForReports(3));
    LetTheExpiryTimerRun();
    EXPECT_EQ(recorder.reports.size(), 3u) << "the discovery ended before its deadline";
    // A discovery is ended by its deadline and not by an answer, so a Timeout report is its normal
    // last report, even after devices were found.
    clock.StepPast(control->Pending().front().Deadline);
    ASSERT_TRUE(WaitForReports(4));

    ASSERT_TRUE(pendingAtFirstReport);
    EXPECT_EQ(*pendingAtFirstReport, 1u);
    ASSERT_EQ(recorder.reports.size(), 4u);
    const std::vector<int> codes = {recorder.reports[0].code, recorder.reports[1].code,
                                    recorder.reports[2].code, recorder.reports[3].code};
    EXPECT_EQ(codes, (std::vector<int>{ResultPasswordError, ResultOk, ResultOk, ResultTimeout}));
    EXPECT_EQ(recorder.reports[0].message, "Password Error!");
    // The values follow the order of the table: name, MAC address, IP address, netmask.
    EXPECT_EQ(recorder.reports[1].values,
              (std::vector<std::string>{"ONE", "00A0C9123456", "10.0.0.1", "255.0.0.0"}));
    EXPECT_EQ(recorder.reports[2].values,
              (std::vector<std::string>{"TWO", "00A0C9ABCDEF", "10.0.0.2", "255.255.0.0"}));
    for (const Report& report : recorder.reports) {
        // The report repeats the target text of the request, the same for all devices. Which
        // device answered can be read only from the MAC address among the values.
        EXPECT_EQ(report.macText, "000000000000");
        EXPECT_EQ(report.sequence, s);
        EXPECT_EQ(report.command, CommandDiscover);
        EXPECT_EQ(report.table, DiscoveryTable);
    }
    EXPECT_EQ(control->Outstanding(), 0);
    EXPECT_TRUE(control->Pending().empty());
}

TEST_F(ControlAnswerTest, MismatchedRecordsGiveBadPacketAndKeepWhatWasDecoded)
{
    ASSERT_EQ(control->SetTimeout(300), ResultOk);
    const auto request = SendDiscovery();
    // The MAC address record is one byte short.
    Bytes records = Record(1, Bytes{'N', 'E', 'W'});
    // The address record after the short one is well formed, yet its value stays empty below:
    // decoding stops at the first record that does not fit and keeps only what came before it.
    for (const Bytes& record : {Record(2, Bytes{1, 2, 3, 4, 5}), Record(3, Bytes{1, 2, 3, 4})})
        records.insert(records.end(), record.begin(), record.end());
    device.Answer(request, MakeAnswer(request.sequence(), 0x10, DeviceA, records, std::nullopt,
                                      CommandDiscover));
    ASSERT_TRUE(WaitForReports(1));
    // The bad packet did not end the discovery, so its entry is still at the front of the list and
    // goes on to expire.
    clock.StepPast(control->Pending().front().Deadline);
    ASSERT_TRUE(WaitForReports(2));
    EXPECT_EQ(recorder.reports[0].code, ResultBadPacket);
    EXPECT_EQ(recorder.reports[0].message, "Bad Packet!");
    EXPECT_EQ(recorder.reports[0].values, (std::vector<std::string>{"NEW", "", "", ""}));
    EXPECT_EQ(recorder.reports[1].code, ResultTimeout);
}

TEST_F(ControlAnswerTest, GetAnswerIsDecodedIntoTheTable)
{
    control->SetTarget("00A0C9123456", "pw");
    ASSERT_GE(control->SendRequest(AddressTable, CommandGet, recorder.Handler()), 0);
    const auto request = device.Receive();
    ASSERT_TRUE(request);
    // A get request asks with bare record heads.
    EXPECT_EQ(Bytes(request->bytes.begin() + 36, request->bytes.end()),
              (Bytes{3, 0, 3, 4, 0, 3}));
    Bytes records = Record(3, Bytes{172, 16, 1, 2});
    const Bytes netmask = Record(4, Bytes{255, 255, 240, 0});
    records.insert(records.end(), netmask.begin(), netmask.end());
    device.Answer(*request, MakeAnswer(request->sequence(), 0x10, DeviceA, records, std::nullopt,
                                       CommandGet));
    ASSERT_TRUE(WaitForReports(1));
    EXPECT_EQ(recorder.reports[0].code, ResultOk);
    EXPECT_EQ(recorder.reports[0].values, (std::vector<std::string>{"172.16.1.2", "255.255.240.0"}));
    EXPECT_EQ(control->Outstanding(), 0);
}

TEST_F(ControlAnswerTest, TimeoutBelowThirtyIsRefused)
{
    EXPECT_EQ(control->Timeout(), 1000u);
    EXPECT_EQ(control->SetTimeout(29), ResultBadTimeout);
    // A refused value leaves the earlier timeout in force.
    EXPECT_EQ(control->Timeout(), 1000u);
    EXPECT_EQ(control->SetTimeout(30), ResultOk);
    EXPECT_EQ(control->Timeout(), 30u);

    const uint32_t sent = clock.Now();
    SendSet(DeviceA);
    ASSERT_EQ(control->Pending().size(), 1u);
    const uint32_t deadline = control->Pending().front().Deadline;
    EXPECT_EQ(deadline, sent + 30);
    // At its deadline it is still pending; one millisecond later it has expired.
    clock.StepPast(deadline - 1);
    LetTheExpiryTimerRun();
    EXPECT_TRUE(recorder.reports.empty());
    clock.Step(1);
    ASSERT_TRUE(WaitForReports(1));
    EXPECT_EQ(recorder.reports[0].code, ResultTimeout);
    // The exact tick can be checked because the clock has not moved since the step, however long
    // the timer took to look.
    EXPECT_EQ(recorder.reports[0].tick, deadline + 1);
}

TEST_F(ControlAnswerTest, DefaultTimeoutIsOneSecond)
{
    const uint32_t sent = clock.Now();
    SendDiscovery();
    const uint32_t deadline = control->Pending().front().Deadline;
    EXPECT_EQ(deadline, sent + 1000);
    // Halfway through the second, at sent + 500, nothing may have expired.
    clock.StepPast(sent + 499);
    LetTheExpiryTimerRun();
    EXPECT_TRUE(recorder.reports.empty());
    clock.StepPast(deadline - 1);
    LetTheExpiryTimerRun();
    EXPECT_TRUE(recorder.reports.empty()) << "expired at its deadline, not after it";
    clock.Step(1);
    ASSERT_TRUE(WaitForReports(1));
    EXPECT_EQ(recorder.reports[0].code, ResultTimeout);
    EXPECT_EQ(recorder.reports[0].tick, deadline + 1);
}

TEST_F(ControlAnswerTest, LongestTimeoutDoesNotExpireAtOnce)
{
    // Deadlines are compared by signed difference; a timeout of 2^31 ms or more would otherwise
    // lie "before" the current tick.
    ASSERT_EQ(control->SetTimeout(0xFFFFFFFFu), ResultOk);
    const uint32_t sent = clock.Now();
    SendSet(DeviceA);
    // SetTimeout accepts the huge value, but the deadline is set no further ahead than
    // LongestTimeout, which keeps the signed difference positive at the moment of sending.
    EXPECT_EQ(control->Pending().front().Deadline, sent + RkMorvControl::LongestTimeout);
    for (const uint32_t later : {0u, 100u, 86400000u}) { // now, a moment later and a day later
        SCOPED_TRACE(later);
        // The -1 makes the tick land on sent + later. For 0 that is the tick of the send itself,
        // where an overflowing deadline would show at once.
        clock.StepPast(sent + later - 1);
        LetTheExpiryTimerRun();
        EXPECT_TRUE(recorder.reports.empty());
        EXPECT_EQ(control->Pending().size(), 1u);
    }
}

TEST_F(ControlAnswerTest, TwoRequestsExpireOnConsecutiveTicksOlderFirst)
{
    ASSERT_EQ(control->SetTimeout(50), ResultOk);
    std::optional<size_t> pendingAfterFirstTick;
    auto handler = recorder.Handler([&](const Report&) {
        // Only the first report starts the check. The list is read from a zero timer because,
        // inside the handler, the expiry run that made the report is still in progress.
        if (recorder.reports.size() == 1) {
            // Runs after the timer's handler has returned, before its next tick.
            QTimer::singleShot(0, [&] { pendingAfterFirstTick = control->Pending().size(); });
        }
    });
    control->SetTarget("00A0C9123456", "pw");
    ASSERT_GE(control->SendRequest(AddressTable, CommandSet, handler), 0);
    control->SetTarget("000000000000", "");
    ASSERT_GE(control->SendRequest(DiscoveryTable, CommandDiscover, handler), 0);

    // Both requests were sent on the same still tick with the same timeout, so they fall due
    // together. They are nevertheless reported one per timer run, the older first.
    clock.StepPast(control->Pending().back().Deadline);
    ASSERT_TRUE(WaitForReports(2));
    EXPECT_EQ(recorder.reports[0].command, CommandSet);
    EXPECT_EQ(recorder.reports[0].code, ResultTimeout);
    EXPECT_EQ(recorder.reports[1].command, CommandDiscover);
    EXPECT_EQ(recorder.reports[1].code, ResultTimeout);
    ASSERT_TRUE(pendingAfterFirstTick);
    // One request left after the first run shows that the second was not expired along with it.
    EXPECT_EQ(*pendingAfterFirstTick, 1u);
}

TEST_F(ControlAnswerTest, SequenceNumbersRepeatAfter255AndTheOldestWins)
{
    ASSERT_EQ(control->SetTimeout(20000), ResultOk);
    control->SetTarget("00A0C9123456", "pw");
    // Uses up all the numbers from 0 to 255, so the next request must take 0 again while the first
    // 0 is still pending.
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(control->SendRequest(AddressTable, CommandSet, recorder.Handler()), i);
    control->SetTarget("00A0C9ABCDEF", "pw");
    ASSERT_EQ(control->SendRequest(AddressTable, CommandSet, recorder.Handler()), 0);
    // Two pending requests may share a number. Each is counted separately: 256 to A and one to B.
    EXPECT_EQ(control->Outstanding(), 257);

    const auto request = device.Receive(); // the first request tells where to answer
    ASSERT_TRUE(request);
    // The oldest request with number 0 went to A: B's answer is dropped, A's completes it.
    device.Answer(*request, MakeAnswer(0, 0x10, DeviceB));
    // Only the oldest request with the number is compared with the answer, so an answer meant for
    // a younger one is dropped and not passed on to it.
    device.Answer(*request, MakeAnswer(0, 0x10, DeviceA));
    ASSERT_TRUE(WaitForReports(1));
    LetTheExpiryTimerRun();
    ASSERT_EQ(recorder.reports.size(), 1u);
    EXPECT_EQ(recorder.reports[0].macText, "00A0C9123456");
    // Now the oldest with number 0 is the one to B.
    device.Answer(*request, MakeAnswer(0, 0x10, DeviceA));
    // A's second answer is dropped now, because A's request has gone and the number leads to the
    // request sent to B.
    device.Answer(*request, MakeAnswer(0, 0x10, DeviceB));
    ASSERT_TRUE(WaitForReports(2));
    LetTheExpiryTimerRun();
    ASSERT_EQ(recorder.reports.size(), 2u);
    EXPECT_EQ(recorder.reports[1].macText, "00A0C9ABCDEF");
    EXPECT_EQ(recorder.reports[1].sequence, 0);
    // 257 sent less the two that were answered.
    EXPECT_EQ(control->Outstanding(), 255);

    // Destroying the control drops the rest without a report.
    control.reset();
    RunEventsFor(60);
    EXPECT_EQ(recorder.reports.size(), 2u);
}

TEST_F(ControlAnswerTest, ExpiryRemovesTheExpiredRequestNotAnOlderOneWithItsNumber)
{
    ASSERT_EQ(control->SetTimeout(20000), ResultOk);
    const auto first = SendSet(DeviceA); // number 0, long timeout
    // The discoveries serve only to move the number on from 1 to 255, so that the next set shares
    // number 0 with the first request.
    for (int i = 1; i < 256; ++i)
        ASSERT_EQ(control->SendRequest(DiscoveryTable, CommandDiscover, recorder.Handler()), i);
    ASSERT_EQ(control->SetTimeout(30), ResultOk);
    control->SetTarget("00A0C9ABCDEF", "pw");
    ASSERT_EQ(control->SendRequest(AddressTable, CommandSet, recorder.Handler()), 0);

    // The request just sent is last in the list. Its 30 ms are over long before the 20 s of the
    // others, so the younger of the two with number 0 expires first.
    clock.StepPast(control->Pending().back().Deadline); // the others have 20 s still
    ASSERT_TRUE(WaitForReports(1));
    EXPECT_EQ(recorder.reports[0].code, ResultTimeout);
    EXPECT_EQ(recorder.reports[0].macText, "00A0C9ABCDEF");
    ASSERT_EQ(control->Pending().size(), 256u);
    // Looking up the expired request by its number would have found A's request and removed that
    // one.
    EXPECT_EQ(control->Pending().front().Mac, DeviceA);
    // 256 requests are pending but only one is outstanding: discoveries are not counted, as no
    // single answer completes them.
    EXPECT_EQ(control->Outstanding(), 1);

    // The older request with number 0 is still there to be answered.
    device.Answer(first, MakeAnswer(0, 0x10, DeviceA));
    ASSERT_TRUE(WaitForReports(2));
    EXPECT_EQ(recorder.reports[1].code, ResultOk);
    EXPECT_EQ(recorder.reports[1].macText, "00A0C9123456");
    EXPECT_EQ(control->Outstanding(), 0);
}

TEST_F(ControlAnswerTest, DeadlinesSurviveTheWrapOfTheTick)
{
    // 60 ms before the 32-bit tick wraps.
    clock.Step(0u - 60u - clock.Now());
    ASSERT_EQ(GetTickCount(), 0xFFFFFFC4u);
    ASSERT_EQ(control->SetTimeout(2000), ResultOk);
    const auto set = SendSet(DeviceA);
    ASSERT_EQ(control->SetTimeout(400), ResultOk);
    SendDiscovery();
    // The deadlines wrap to small numbers: -60 + 2000 = 1940 for the set and -60 + 400 = 340 for
    // the discovery. Compared as plain unsigned values, both would already lie behind the current
    // tick 0xFFFFFFC4.
    const uint32_t setDeadline = control->Pending()[0].Deadline;
    const uint32_t discoveryDeadline = control->Pending()[1].Deadline;
    EXPECT_LT(setDeadline, 0x10000u); // the deadline lies past the wrap
    EXPECT_LT(discoveryDeadline, 0x10000u);

    // Past the wrap, with several expiry checks run: nothing has expired.
    clock.Step(100);
    ASSERT_EQ(GetTickCount(), 40u);
    LetTheExpiryTimerRun();
    EXPECT_TRUE(recorder.reports.empty());
    // The discovery expires after its deadline, the set is still answered.
    clock.StepPast(discoveryDeadline);
    ASSERT_TRUE(WaitForReports(1));
    EXPECT_EQ(recorder.reports[0].command, CommandDiscover);
    EXPECT_EQ(recorder.reports[0].code, ResultTimeout);
    // Ticks are compared with TickBefore, which keeps the order right across the wrap where a
    // plain less-than would not.
    EXPECT_FALSE(TickBefore(recorder.reports[0].tick, discoveryDeadline));
    device.Answer(set, MakeAnswer(set.sequence(), 0x10, DeviceA));
    ASSERT_TRUE(WaitForReports(2));
    EXPECT_EQ(recorder.reports[1].command, CommandSet);
    EXPECT_EQ(recorder.reports[1].code, ResultOk);
}

TEST_F(ControlAnswerTest, HandlerMaySendAndProcessEventsWhileAnswersArrive)
{
    ASSERT_EQ(control->SetTimeout(800), ResultOk);
    control->SetTarget("000000000000", "");
    bool sentFromHandler = false;
    const int sequence = control->SendRequest(
        DiscoveryTable, CommandDiscover, recorder.Handler([&](const Report& report) {
            // Only the first report sends and waits. The reports that arrive during the wait run
            // the same handler but skip this part, so the nesting goes no deeper.
            if (recorder.reports.size() == 1 && report.code == ResultOk) {
                control->SetTarget("00A0C9123456", "pw");
                sentFromHandler =
                    control->SendRequest(AddressTable, CommandSet, recorder.Handler()) >= 0;
                // Further answers are read and reported inside this handler.
                WaitUntil([&] { return recorder.reports.size() >= 3; }, GenerousMs);
            }
        }));
    ASSERT_GE(sequence, 0);
    const auto request = device.Receive();
    ASSERT_TRUE(request);
    // All three answers are sent before the control runs its events again, so two of them are
    // still to be read when the first is reported.
    for (const MacAddress& mac : {DeviceA, DeviceB, Mac("00A0C9000003")})
        device.Answer(*request, MakeAnswer(static_cast<uint8_t>(sequence), 0x10, mac,
                                           DiscoveryRecords("M", mac, {1, 2, 3, 4}, {255, 0, 0, 0}),
                                           std::nullopt, CommandDiscover));
    ASSERT_TRUE(WaitForReports(3)); // the three answers
    EXPECT_TRUE(sentFromHandler);
    // Depth 1 is the first report, depth 2 the ones delivered while its handler waits.
    EXPECT_EQ(recorder.maxDepth, 2);
    // Reports made inside the handler keep the order in which the answers were sent.
    EXPECT_EQ(recorder.reports[1].values[1], "00A0C9ABCDEF");
    EXPECT_EQ(recorder.reports[2].values[1], "00A0C9000003");
    // The discovery expires, and the set sent from the handler too.
    clock.StepPast(control->Pending().back().Deadline);
    ASSERT_TRUE(WaitForReports(5));
    EXPECT_EQ(recorder.reports[3].command, CommandDiscover);
    EXPECT_EQ(recorder.reports[3].code, ResultTimeout);
    EXPECT_EQ(recorder.reports[4].command, CommandSet);
    EXPECT_EQ(recorder.reports[4].code, ResultTimeout);
    EXPECT_EQ(control->Outstanding(), 0);
}

} // namespace
} // namespace morv::test
