// RkMorvControl against morv-sim: several devices, passwords, addresses that a set changes, and
// the simulator's faults; and the simulator's own command line.
#include "protocol/control_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>

namespace morv::test {
namespace {

// Runs a control against morv-sim child processes and compares the reports it hands to the
// recorder with what the simulator was started to answer. A fixture test starts its simulators,
// sets timeout, password and target, sends a request with the recorder's handler and waits for
// reports. A set or get ends with one report; a discovery may report many answers and failures and
// ends with ResultTimeout, which the tests use as its end mark. DiscoveryTable and AddressTable
// live outside the fixture, so texts put there stay until something overwrites them. The command
// line test at the end needs no control and runs the program to its exit.
class ControlSimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        control = std::make_unique<RkMorvControl>(nullptr, nullptr);
        // A fatal failure here keeps the test body from running, so no test sends on a control
        // without a socket.
        ASSERT_TRUE(control->SocketReady());
        control->RegisterTable(DiscoveryTable);
        control->RegisterTable(AddressTable);
    }
    // The recorder is declared after the control and would be destroyed before it. Resetting here
    // ends the control while the recorder that its handlers write to still exists.
    void TearDown() override { control.reset(); }

    std::unique_ptr<ScopedSim> StartSim(const QStringList& arguments)
    {
        auto sim = std::make_unique<ScopedSim>(arguments);
        // EXPECT and not ASSERT, because a function that returns a value cannot use the fatal
        // form; the test goes on and fails at its missing answers too.
        EXPECT_TRUE(sim->Listening())
            << "morv-sim did not start: " << ProgramPath(QStringLiteral("morv-sim")).toStdString();
        return sim;
    }
    // Returns what SendRequest gave: the sequence number of the discovery, or a negative value
    // when it was not sent.
    int Discover(uint32_t timeout)
    {
        EXPECT_EQ(control->SetTimeout(timeout), ResultOk);
        control->SetTarget("000000000000", "");
        return control->SendRequest(DiscoveryTable, CommandDiscover, recorder.Handler());
    }
    // Sends a set or get to `mac` under `password` and waits for its one report.
    const Report& Address(uint8_t command, const char* mac, const char* password,
                          const char* ip = nullptr, const char* netmask = nullptr)
    {
        // A null ip or netmask leaves the table's text as an earlier request left it.
        if (ip)
            AddressTable[0].value = ip;
        if (netmask)
            AddressTable[1].value = netmask;
        control->SetTarget(mac, password);
        // Counted before the send, so that older reports cannot satisfy the wait and one delivered
        // during the send is not missed.
        const size_t before = recorder.reports.size();
        EXPECT_GE(control->SendRequest(AddressTable, command, recorder.Handler()), 0);
        // Without a report there is nothing to return a reference to; the exception fails this
        // test only.
        if (!WaitUntil([&] { return recorder.reports.size() > before; }, 5000))
            throw std::runtime_error("no report");
        // The reference points into the recorder's vector, which may move its elements when
        // another report is added. Check it before the next request is sent.
        return recorder.reports.back();
    }
    // Looks at the newest report only, which fits a discovery because its timeout comes last,
    // after the answers.
    bool WaitForTimeoutReport(int limitMs = 5000)
    {
        return WaitUntil(
            [&] {
                return !recorder.reports.empty() && recorder.reports.back().code == ResultTimeout;
            },
            limitMs);
    }

    std::unique_ptr<RkMorvControl> control;
    Recorder recorder;
};

TEST_F(ControlSimTest, ThreeDevicesAnswerADiscovery)
{
    // The start values lie two below an octet boundary, so the third device needs a carry: FE, FF,
    // then 01 00 in the MAC, and 2.254, 2.255, then 3.0 in the address.
    auto sim = StartSim({"--devices", "3", "--mac", "00A0C90000FE", "--ip", "10.1.2.254",
                         "--netmask", "255.255.0.0", "--module", "TESTMOD"});
    const int sequence = Discover(300);
    ASSERT_GE(sequence, 0);
    ASSERT_TRUE(WaitForTimeoutReport());

    // Three answers and the closing timeout.
    ASSERT_EQ(recorder.reports.size(), 4u);
    // A set, since the order of the answers does not matter. Duplicates would collapse, so
    // equality with three expected entries also shows that each device answered once.
    std::set<std::vector<std::string>> seen;
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(recorder.reports[i].code, ResultOk);
        seen.insert(recorder.reports[i].values);
    }
    // Each report finds its own device's values in the table; addresses count up across octets.
    const std::set<std::vector<std::string>> expected = {
        {"TESTMOD", "00A0C90000FE", "10.1.2.254", "255.255.0.0"},
        {"TESTMOD", "00A0C90000FF", "10.1.2.255", "255.255.0.0"},
        {"TESTMOD", "00A0C9000100", "10.1.3.0", "255.255.0.0"},
    };
    EXPECT_EQ(seen, expected);
    for (const Report& report : recorder.reports) {
        EXPECT_EQ(report.macText, "000000000000");
        EXPECT_EQ(report.sequence, sequence);
    }
    // The simulator's output comes from another process and may arrive after the reports, so it is
    // waited for.
    ASSERT_TRUE(WaitUntil([&] { return !sim->OutputLines().isEmpty(); }, 2000));
    EXPECT_TRUE(sim->OutputLines().first().startsWith(QStringLiteral("discover #%1: 3 answers").arg(sequence)))
        << sim->OutputLines().first().toStdString();
}

TEST_F(ControlSimTest, NoDeviceGivesOnlyTheTimeout)
{
    ASSERT_GE(Discover(30), 0);
    ASSERT_TRUE(WaitForTimeoutReport());
    // Two more timeout lengths pass, so that a second report for the same request would be
    // recorded before the count is checked.
    RunEventsFor(60);
    ASSERT_EQ(recorder.reports.size(), 1u);
    EXPECT_EQ(recorder.reports[0].code, ResultTimeout);
    EXPECT_EQ(recorder.reports[0].macText, "000000000000");
    EXPECT_TRUE(control->Pending().empty());
}

TEST_F(ControlSimTest, SetChangesTheAddressThatAGetReturns)
{
    auto sim = StartSim({"--devices", "3", "--mac", "020000000001", "--ip", "192.168.7.1",
                         "--password", "secret"});
    ASSERT_EQ(control->SetTimeout(2000), ResultOk);
    // Goes to the middle one of three devices, so that a set reaching the wrong device would show
    // in the gets that follow.
    const Report& set = Address(CommandSet, "020000000002", "secret", "10.9.8.7", "255.0.0.0");
    EXPECT_EQ(set.code, ResultOk);
    EXPECT_EQ(set.macText, "020000000002");
    EXPECT_EQ(control->Outstanding(), 0);

    // The texts that the set sent are replaced, so what the next get reports must come from the
    // device's answer.
    AddressTable[0].value = "";
    AddressTable[1].value = "";
    const Report& changed = Address(CommandGet, "020000000002", "secret");
    EXPECT_EQ(changed.code, ResultOk);
    EXPECT_EQ(changed.values, (std::vector<std::string>{"10.9.8.7", "255.0.0.0"}));
    const Report& other = Address(CommandGet, "020000000003", "secret");
    EXPECT_EQ(other.code, ResultOk);
    EXPECT_EQ(other.values, (std::vector<std::string>{"192.168.7.3", "255.255.255.0"}));

    const QStringList lines = sim->OutputLines();
    ASSERT_GE(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(QLatin1String("to 020000000002: status 0, ip 10.9.8.7 netmask 255.0.0.0")))
        << lines[0].toStdString();
}

TEST_F(ControlSimTest, WrongPasswordIsReportedOnceAndChangesNothing)
{
    auto sim = StartSim({"--devices", "1", "--mac", "020000000001", "--ip", "192.168.7.1",
                         "--password", "secret"});
    // Long enough that the unanswered set below does not time out and add its own report while the
    // others are checked.
    ASSERT_EQ(control->SetTimeout(5000), ResultOk);
    // Another set, to no device, stays outstanding meanwhile.
    AddressTable[0].value = "10.0.0.1";
    AddressTable[1].value = "255.0.0.0";
    control->SetTarget("0200000000AA", "secret");
    ASSERT_GE(control->SendRequest(AddressTable, CommandSet, recorder.Handler()), 0);
    ASSERT_EQ(control->Outstanding(), 1);

    // Differs from the device's password only in the case of one letter.
    const Report& wrong = Address(CommandSet, "020000000001", "Secret", "10.9.8.7", "255.0.0.0");
    EXPECT_EQ(wrong.code, ResultPasswordError);
    EXPECT_EQ(wrong.message, "Password Error!");
    // The refusal ended its own request and left the one to the absent device outstanding.
    EXPECT_EQ(control->Outstanding(), 1);
    ASSERT_EQ(control->Pending().size(), 1u);
    EXPECT_EQ(MacToText(control->Pending().front().Mac), "0200000000AA");

    const Report& unchanged = Address(CommandGet, "020000000001", "secret");
    EXPECT_EQ(unchanged.code, ResultOk);
    EXPECT_EQ(unchanged.values, (std::vector<std::string>{"192.168.7.1", "255.255.255.0"}));
}

TEST_F(ControlSimTest, AllTwentyCharactersOfThePasswordCount)
{
    const char* password = "abcdefghijklmnopqrst";
    auto sim = StartSim({"--mac", "020000000001", "--password", password});
    ASSERT_EQ(control->SetTimeout(2000), ResultOk);
    // The first 19 characters alone must be refused, and so must 20 that differ only in the last.
    // A comparison that stopped after 19 would accept both.
    EXPECT_EQ(Address(CommandSet, "020000000001", "abcdefghijklmnopqrs", "10.0.0.2", "255.0.0.0").code,
              ResultPasswordError);
    EXPECT_EQ(Address(CommandSet, "020000000001", "abcdefghijklmnopqrsT", "10.0.0.2", "255.0.0.0").code,
              ResultPasswordError);
    EXPECT_EQ(Address(CommandSet, "020000000001", password, "10.0.0.2", "255.0.0.0").code, ResultOk);
}

TEST_F(ControlSimTest, FaultsOfTheDevicesAreReportedOrDropped)
{
    struct Row {
        const char* name;
        QStringList fault;
        uint8_t command;
        std::vector<int> codes; // every report, in order
    };
    // An answer that is dropped leaves only the timeout. A bad answer to a get ends it with that
    // one code, while a discovery reports the code and runs on to its timeout. The second copy of
    // a set answer finds its request already ended and gives no report; a discovery is still open
    // and reports both copies.
    const Row rows[] = {
        {"answer from another port", {"--fault", "other-port"}, CommandDiscover, {ResultTimeout}},
        {"wrong length", {"--fault", "wrong-length"}, CommandDiscover, {ResultTimeout}},
        {"bad record in a discovery", {"--fault", "bad-record"}, CommandDiscover,
         {ResultBadPacket, ResultTimeout}},
        {"bad record in a get", {"--fault", "bad-record"}, CommandGet, {ResultBadPacket}},
        {"bad record in a set answer is not read", {"--fault", "bad-record"}, CommandSet, {ResultOk}},
        {"status 2", {"--fault", "status=2"}, CommandSet, {ResultNotDone}},
        {"status 3", {"--fault", "status=3"}, CommandGet, {ResultBadRequestType}},
        {"status 15", {"--fault", "status=15"}, CommandDiscover, {ResultUnknown, ResultTimeout}},
        {"duplicate set answer", {"--fault", "duplicate"}, CommandSet, {ResultOk}},
        {"duplicate discovery answer", {"--fault", "duplicate"}, CommandDiscover,
         {ResultOk, ResultOk, ResultTimeout}},
        {"other port on a set", {"--fault", "other-port"}, CommandSet, {ResultTimeout}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        recorder.reports.clear();
        // Lives for one row only: a simulator left over from the row before would answer on the
        // same port with the wrong fault.
        auto sim = StartSim(QStringList{"--mac", "020000000001"} + row.fault);
        ASSERT_EQ(control->SetTimeout(600), ResultOk);
        control->SetTarget(row.command == CommandDiscover ? "000000000000" : "020000000001", "");
        AddressTable[0].value = "10.0.0.2";
        AddressTable[1].value = "255.0.0.0";
        AttributeEntry* table = row.command == CommandDiscover ? DiscoveryTable : AddressTable;
        ASSERT_GE(control->SendRequest(table, row.command, recorder.Handler()), 0);
        // Waits for the request to end and not for a first report, because some rows expect
        // several.
        ASSERT_TRUE(WaitUntil([&] { return control->Pending().empty(); }, 5000));
        RunEventsFor(40); // nothing may follow the final report
        std::vector<int> codes;
        for (const Report& report : recorder.reports)
            codes.push_back(report.code);
        EXPECT_EQ(codes, row.codes);
        EXPECT_EQ(control->Outstanding(), 0);
        // The simulator saw and answered the request in every row.
        EXPECT_TRUE(WaitUntil([&] { return sim->OutputLines().size() == 1; }, 2000));
    }
}

TEST_F(ControlSimTest, DiscoveryFailureOfOneDeviceDoesNotEndTheDiscovery)
{
    // Two simulators share the port: one device refuses with status 1, two answer a little later.
    auto refusing = StartSim({"--mac", "0200000000A1", "--fault", "status=1"});
    auto answering = StartSim({"--devices", "2", "--mac", "0200000000B1", "--delay", "300"});
    // Stays empty when the handler never saw the failure, which a plain count of 0 could not tell
    // from a discovery that had ended.
    std::optional<size_t> pendingAtFailure;
    control->SetTarget("000000000000", "");
    ASSERT_EQ(control->SetTimeout(1000), ResultOk);
    // The pending requests are counted inside the handler, at the moment of the failure; after the
    // timeout the discovery would be gone either way.
    ASSERT_GE(control->SendRequest(DiscoveryTable, CommandDiscover,
                                   recorder.Handler([&](const Report& report) {
                                       if (report.code == ResultPasswordError)
                                           pendingAtFailure = control->Pending().size();
                                   })),
              0);
    ASSERT_TRUE(WaitForTimeoutReport());
    std::vector<int> codes;
    for (const Report& report : recorder.reports)
        codes.push_back(report.code);
    // The order is fixed by the 300 ms delay: the refusal comes first, then both answers, well
    // before the timeout at 1000 ms.
    EXPECT_EQ(codes, (std::vector<int>{ResultPasswordError, ResultOk, ResultOk, ResultTimeout}));
    ASSERT_TRUE(pendingAtFailure);
    EXPECT_EQ(*pendingAtFailure, 1u);
}

TEST_F(ControlSimTest, DelayedAndJitteredAnswersAllArrive)
{
    // Even 30 ms of delay with 60 ms of jitter stays far below the timeout of 1000 ms, so a
    // missing answer was lost and not late.
    auto sim = StartSim({"--devices", "20", "--delay", "30", "--jitter", "60"});
    ASSERT_GE(Discover(1000), 0);
    ASSERT_TRUE(WaitForTimeoutReport(5000));
    std::set<std::string> macs;
    for (const Report& report : recorder.reports) {
        if (report.code == ResultOk)
            macs.insert(report.values[1]);
    }
    EXPECT_EQ(macs.size(), 20u);
    // Twenty answers and the timeout; with 20 distinct MACs above, no device was reported twice.
    EXPECT_EQ(recorder.reports.size(), 21u);
}

TEST_F(ControlSimTest, TenThousandDevicesAreAllReported)
{
    // Paced at 5000 answers a second, so that a slow (sanitizer) build on a busy machine keeps up
    // with its receive buffer; the default pace is faster.
    auto sim = StartSim({"--devices", "10000", "--rate", "5000"});
    // At 5000 a second the 10000 answers take about 2 seconds, so the timeout of 4000 ms leaves as
    // much again for a slow machine.
    ASSERT_GE(Discover(4000), 0);
    ASSERT_TRUE(WaitForTimeoutReport(10000));
    std::set<std::string> macs;
    for (const Report& report : recorder.reports) {
        if (report.code == ResultOk)
            macs.insert(report.values[1]);
    }
    EXPECT_EQ(macs.size(), 10000u);
    EXPECT_EQ(recorder.reports.size(), 10001u);
}

TEST(MorvSimCommandLine, HelpAndBadOptions)
{
    const ProgramRun help = RunToEnd(ProgramPath(QStringLiteral("morv-sim")), {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.startsWith(QLatin1String("Usage: morv-sim")));

    // Covers values out of range, malformed or not numbers, a MAC of 11 digits and one with a
    // letter that is not hexadecimal, an unknown option, an option without its value and an
    // argument that belongs to none. Status 16 is the first that does not fit the four status bits
    // of an answer.
    const QStringList bad[] = {
        {"--devices", "0"},       {"--devices", "many"},     {"--mac", "00A0C912345"},
        {"--mac", "00A0C912345G"}, {"--ip", "300.1.1.1"},    {"--netmask", "255.255.0"},
        {"--delay", "-1"},        {"--fault", "nonsense"},   {"--fault", "status=16"},
        {"--bogus"},              {"--delay"},               {"stray"},
    };
    for (const QStringList& arguments : bad) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const ProgramRun run = RunToEnd(ProgramPath(QStringLiteral("morv-sim")), arguments);
        EXPECT_EQ(run.exitCode, 64);
        EXPECT_TRUE(run.err.startsWith(QLatin1String("morv-sim: "))) << run.err.toStdString();
        // One line end means that the whole complaint is a single line, with no usage text after
        // it.
        EXPECT_EQ(run.err.count(QLatin1Char('\n')), 1) << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty());
    }
}

} // namespace
} // namespace morv::test
