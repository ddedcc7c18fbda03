// SPDX-License-Identifier: Apache-2.0
// The device operations against morv-sim: discovery of several devices, sets that the devices
// take and read back, passwords, and the simulator's faults; and the simulator's own command line.
//
// Answers that must come are given long timeouts; the tick (TestClock, running) is stepped past a
// deadline once what was awaited has come, or once nothing more can.
#include "tests/support/operations.h"
#include "tests/support/sim.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace morv::test {
namespace {

using Values = std::vector<std::string>; // mac, module, ip, netmask

// The time a request gives the simulated devices to answer in, where they must.
constexpr uint32_t AnswerWindow = 30000;

std::set<Values> ValuesOf(const Discovered& seen)
{
    std::set<Values> all;
    for (const DeviceReport& report : seen.devices)
        all.insert({report.device.mac, report.device.module, report.device.ip, report.device.netmask});
    return all;
}

class DevicesSimTest : public ::testing::Test {
protected:
    std::unique_ptr<ScopedSim> StartSim(const QStringList& arguments)
    {
        auto sim = std::make_unique<ScopedSim>(arguments);
        EXPECT_TRUE(sim->Listening()) << "morv-sim did not start: " << sim->Errors().toStdString();
        return sim;
    }

    Discovered Discover(uint32_t timeout)
    {
        Discovered seen = DiscoverToEnd(*operations, {std::chrono::milliseconds(timeout), {}});
        EXPECT_TRUE(seen.start.started()) << seen.start.message;
        return seen;
    }
    // A discovery that ends once `devices` devices (and `failures` failure answers) have been
    // reported.
    Discovered DiscoverDevices(size_t devices, size_t failures = 0)
    {
        Discovered seen = DiscoverUntil(*operations, {std::chrono::milliseconds(AnswerWindow), {}}, clock, [&](const Discovered& sofar) {
            return sofar.devices.size() >= devices && sofar.failures.size() >= failures;
        });
        EXPECT_TRUE(seen.start.started()) << seen.start.message;
        return seen;
    }
    SetOutcome Set(const SetRequest& request)
    {
        const std::optional<SetOutcome> outcome = SetToEnd(*operations, request);
        if (!outcome)
            throw std::runtime_error("no outcome of the set");
        return *outcome;
    }
    static SetRequest SetOf(const char* mac, const char* ip, const char* netmask, const char* password)
    {
        SetRequest request;
        request.mac = mac;
        request.ip = ip;
        request.netmask = netmask;
        request.password = password;
        request.check = DuplicateCheck::None;
        return request;
    }
    GetOutcome Get(const char* mac, const char* password, uint32_t timeout = 3000)
    {
        const std::optional<GetOutcome> outcome = GetToEnd(*operations, {mac, password, std::chrono::milliseconds(timeout), {}, {}});
        if (!outcome)
            throw std::runtime_error("no outcome of the get");
        return *outcome;
    }

    TestClock clock{TestClock::Mode::Running};
    TestOperations test;
    DeviceTransport* control = test.control.get();
    DeviceOperations* operations = test.operations.get();
};

TEST_F(DevicesSimTest, ThreeDevicesAnswerADiscovery)
{
    auto sim = StartSim({"--devices", "3", "--mac", "00A0C90000FE", "--ip", "10.1.2.254", "--netmask",
                         "255.255.0.0", "--module", "TESTMOD"});
    const Discovered seen = DiscoverDevices(3);
    // Each report carries its own device's values; addresses count up across octets.
    const std::set<Values> expected = {
        {"00A0C90000FE", "TESTMOD", "10.1.2.254", "255.255.0.0"},
        {"00A0C90000FF", "TESTMOD", "10.1.2.255", "255.255.0.0"},
        {"00A0C9000100", "TESTMOD", "10.1.3.0", "255.255.0.0"},
    };
    EXPECT_EQ(ValuesOf(seen), expected);
    ASSERT_EQ(seen.devices.size(), 3u);
    for (const DeviceReport& report : seen.devices) {
        EXPECT_EQ(report.change, DeviceChange::New);
        EXPECT_EQ(report.device.link, "lo"); // the devices share this host
        EXPECT_TRUE(report.sharesAddressWith.empty());
    }
    ASSERT_TRUE(seen.end);
    EXPECT_EQ(seen.end->devices, 3u);
    EXPECT_EQ(seen.end->answers, 3u);
    EXPECT_EQ(seen.end->failures, 0u);
    ASSERT_TRUE(WaitUntil([&] { return !sim->OutputLines().isEmpty(); }, GenerousMs));
    EXPECT_TRUE(sim->OutputLines().first().contains(QLatin1String(": 3 answers"))) << sim->OutputLines().first().toStdString();
}

TEST_F(DevicesSimTest, NoDeviceGivesOnlyTheEnd)
{
    const Discovered seen = Discover(30);
    EXPECT_TRUE(seen.devices.empty());
    EXPECT_TRUE(seen.failures.empty());
    ASSERT_TRUE(seen.end);
    EXPECT_EQ(seen.end->devices, 0u);
    RunEventsFor(60);
    EXPECT_TRUE(control->Pending().empty());
}

// Two devices with one address, as forty factory-fresh devices would have: the second to answer
// is reported with the first, whichever of the two simulators that is.
TEST_F(DevicesSimTest, DevicesThatShareAnAddressAreReportedSo)
{
    auto one = StartSim({"--mac", "020000000001", "--ip", "10.5.0.9"});
    auto another = StartSim({"--mac", "020000000002", "--ip", "10.5.0.9"});
    auto other = StartSim({"--mac", "020000000003", "--ip", "10.5.0.10"});
    const Discovered seen = DiscoverDevices(3);
    ASSERT_EQ(seen.devices.size(), 3u);
    std::vector<const DeviceReport*> shared; // in the order they were reported
    for (const DeviceReport& report : seen.devices) {
        SCOPED_TRACE(report.device.mac);
        EXPECT_EQ(report.change, DeviceChange::New);
        if (report.device.ip == "10.5.0.9")
            shared.push_back(&report);
        else
            EXPECT_TRUE(report.sharesAddressWith.empty());
    }
    ASSERT_EQ(shared.size(), 2u);
    EXPECT_TRUE(shared[0]->sharesAddressWith.empty());
    EXPECT_EQ(shared[1]->sharesAddressWith, std::vector<std::string>{shared[0]->device.mac});
    const std::set<std::string> macs{shared[0]->device.mac, shared[1]->device.mac};
    EXPECT_EQ(macs, (std::set<std::string>{"020000000001", "020000000002"}));
}

TEST_F(DevicesSimTest, ASetIsReadBackAndAGetReturnsTheNewValues)
{
    auto sim = StartSim({"--devices", "3", "--mac", "020000000001", "--ip", "192.168.7.1", "--password", "secret"});
    std::vector<std::string> steps;
    std::optional<SetOutcome> outcome;
    SetRequest request = SetOf("02:00:00:00:00:02", "10.9.8.7", "255.0.0.0", "secret");
    const SetStart start = operations->SetAddress(
        request, {[&](const SetOutcome&) { steps.push_back("sent"); },
                  [&](const SetOutcome& accepted) { steps.push_back("accepted " + accepted.mac); },
                  [&](const SetOutcome& done) {
                      steps.push_back("done");
                      outcome = done;
                  }});
    EXPECT_TRUE(start.sent); // no look had to wait
    EXPECT_TRUE(steps.empty()) << "a handler ran inside SetAddress";
    ASSERT_TRUE(WaitUntil([&] { return outcome.has_value(); }, GenerousMs));
    EXPECT_EQ(steps, (std::vector<std::string>{"accepted 020000000002", "done"}));
    EXPECT_EQ(outcome->result, SetResult::Confirmed);
    EXPECT_EQ(outcome->code, ResultOk);
    EXPECT_EQ(outcome->mac, "020000000002");
    EXPECT_EQ(outcome->heldIp, "10.9.8.7");
    EXPECT_EQ(outcome->heldNetmask, "255.0.0.0");
    EXPECT_EQ(outcome->message, "020000000002 : read back 10.9.8.7 255.0.0.0");
    EXPECT_EQ(outcome->link, "lo");
    EXPECT_EQ(control->Outstanding(), 0);

    const GetOutcome changed = Get("020000000002", "secret");
    EXPECT_EQ(changed.code, ResultOk);
    EXPECT_EQ(changed.ip, "10.9.8.7");
    EXPECT_EQ(changed.netmask, "255.0.0.0");
    const GetOutcome other = Get("020000000003", "secret");
    EXPECT_EQ(other.code, ResultOk);
    EXPECT_EQ(other.ip, "192.168.7.3");
    EXPECT_EQ(other.netmask, "255.255.255.0");

    // The device saw the set, then the get that read it back.
    const QStringList lines = sim->OutputLines();
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines[0].contains(QLatin1String("to 020000000002: status 0, ip 10.9.8.7 netmask 255.0.0.0")))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith(QLatin1String("get #"))) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains(QLatin1String("to 020000000002: status 0, ip 10.9.8.7 netmask 255.0.0.0")))
        << lines[1].toStdString();
}

TEST_F(DevicesSimTest, WithoutVerifyNothingIsReadBack)
{
    auto sim = StartSim({"--mac", "020000000001", "--password", "pw", "--stats"});
    SetRequest request = SetOf("020000000001", "10.9.8.1", "255.0.0.0", "pw");
    request.verify = false;
    const SetOutcome outcome = Set(request);
    EXPECT_EQ(outcome.result, SetResult::Sent);
    EXPECT_EQ(outcome.message, "020000000001 : Set OK !");
    // What the device was sent, counted by itself once it has ended.
    const std::map<std::string, uint64_t> stats = SimStats(*sim);
    EXPECT_EQ(stats.at("set"), 1u);
    EXPECT_EQ(stats.at("get"), 0u);
}

TEST_F(DevicesSimTest, AWrongPasswordIsReportedAndChangesNothing)
{
    auto sim = StartSim({"--mac", "020000000001", "--ip", "192.168.7.1", "--password", "secret"});
    const SetOutcome wrong = Set(SetOf("020000000001", "10.9.8.7", "255.0.0.0", "Secret"));
    EXPECT_EQ(wrong.result, SetResult::Failed);
    EXPECT_EQ(wrong.code, ResultPasswordError);
    EXPECT_EQ(wrong.message, "Password Error!");
    EXPECT_EQ(control->Outstanding(), 0);
    const GetOutcome unchanged = Get("020000000001", "secret");
    EXPECT_EQ(unchanged.ip, "192.168.7.1");
}

TEST_F(DevicesSimTest, AllTwentyCharactersOfThePasswordCount)
{
    const char* password = "abcdefghijklmnopqrst";
    auto sim = StartSim({"--mac", "020000000001", "--password", password});
    EXPECT_EQ(Set(SetOf("020000000001", "10.0.0.2", "255.0.0.0", "abcdefghijklmnopqrs")).code, ResultPasswordError);
    EXPECT_EQ(Set(SetOf("020000000001", "10.0.0.2", "255.0.0.0", "abcdefghijklmnopqrsT")).code, ResultPasswordError);
    EXPECT_EQ(Set(SetOf("020000000001", "10.0.0.2", "255.0.0.0", password)).result, SetResult::Confirmed);
}

TEST_F(DevicesSimTest, FaultsOfTheDevicesAreReportedOrDropped)
{
    enum class Operation { Discover, Set, Get };
    struct Row {
        const char* name;
        QStringList fault;
        Operation operation;
        std::vector<int> codes; // discovery: each failure's code; set, get: the outcome's code
        size_t devices = 0;     // discovery: the devices listed
    };
    const Row rows[] = {
        {"answer from another port", {"--fault", "other-port"}, Operation::Discover, {}, 0},
        {"wrong length", {"--fault", "wrong-length"}, Operation::Discover, {}, 0},
        {"bad record in a discovery", {"--fault", "bad-record"}, Operation::Discover, {ResultBadPacket}, 0},
        {"bad record in a get", {"--fault", "bad-record"}, Operation::Get, {ResultBadPacket}},
        {"bad record in a set answer is not read", {"--fault", "bad-record"}, Operation::Set, {ResultOk}},
        {"status 2", {"--fault", "status=2"}, Operation::Set, {ResultNotDone}},
        {"status 3", {"--fault", "status=3"}, Operation::Get, {ResultBadRequestType}},
        {"status 15", {"--fault", "status=15"}, Operation::Discover, {ResultUnknown}, 0},
        // Copies of one answer agree: no conflict.
        {"duplicate set answer", {"--fault", "duplicate"}, Operation::Set, {ResultOk}},
        {"duplicate get answer", {"--fault", "duplicate"}, Operation::Get, {ResultOk}},
        {"duplicate discovery answer", {"--fault", "duplicate"}, Operation::Discover, {}, 1}, // two answers
        {"other port on a set", {"--fault", "other-port"}, Operation::Set, {ResultTimeout}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto sim = StartSim(QStringList{"--mac", "020000000001"} + row.fault);
        const bool answerExpected = row.codes.empty() || row.codes[0] != ResultTimeout;
        if (row.operation == Operation::Discover) {
            // Some answers are dropped, and a copy is not reported: nothing shows that all have
            // come, so the discovery lasts its time, seconds.
            const Discovered seen = Discover(3000);
            std::vector<int> codes;
            for (const DiscoveryFailure& failure : seen.failures)
                codes.push_back(failure.code);
            EXPECT_EQ(codes, row.codes);
            EXPECT_EQ(seen.devices.size(), row.devices);
            ASSERT_TRUE(seen.end);
            EXPECT_EQ(seen.end->answers, row.fault.contains(QLatin1String("duplicate")) ? 2u : row.devices);
        } else {
            // A request that the device's answer cannot complete ends once the device has answered:
            // the tick is stepped past its deadline then.
            QTimer ender;
            QObject::connect(&ender, &QTimer::timeout, [&] {
                if (!answerExpected && !sim->OutputLines().isEmpty()) {
                    clock.Step(AnswerWindow + 1);
                    ender.stop();
                }
            });
            ender.start(10);
            if (row.operation == Operation::Set) {
                SetRequest request = SetOf("020000000001", "10.0.0.2", "255.0.0.0", "");
                request.timeout = std::chrono::milliseconds(AnswerWindow);
                request.verify = false;
                EXPECT_EQ(Set(request).code, row.codes[0]);
            } else {
                EXPECT_EQ(Get("020000000001", "", AnswerWindow).code, row.codes[0]);
            }
        }
        EXPECT_EQ(control->Outstanding(), 0);
        ASSERT_TRUE(WaitUntil([&] { return control->Pending().empty(); }, GenerousMs));
        // The simulator saw and answered the request in every row.
        EXPECT_TRUE(WaitUntil([&] { return sim->OutputLines().size() == 1; }, GenerousMs));
    }
}

TEST_F(DevicesSimTest, DiscoveryFailureOfOneDeviceDoesNotEndTheDiscovery)
{
    // Two simulators share the port: one device refuses with status 1, two answer a little later.
    auto refusing = StartSim({"--mac", "0200000000A1", "--fault", "status=1"});
    auto answering = StartSim({"--devices", "2", "--mac", "0200000000B1", "--delay", "300"});
    const Discovered seen = DiscoverDevices(2, 1);
    ASSERT_EQ(seen.failures.size(), 1u);
    EXPECT_EQ(seen.failures[0].code, ResultPasswordError);
    EXPECT_EQ(seen.failures[0].message, "Password Error!");
    EXPECT_EQ(seen.devices.size(), 2u);
    ASSERT_TRUE(seen.end);
    EXPECT_EQ(seen.end->failures, 1u);
    EXPECT_EQ(seen.end->devices, 2u);
}

TEST_F(DevicesSimTest, DelayedAndJitteredAnswersAllArrive)
{
    auto sim = StartSim({"--devices", "20", "--delay", "30", "--jitter", "60"});
    const Discovered seen = DiscoverDevices(20);
    EXPECT_EQ(ValuesOf(seen).size(), 20u);
    EXPECT_EQ(seen.devices.size(), 20u);
}

TEST_F(DevicesSimTest, TenThousandDevicesAreAllReported)
{
    // Paced at 5000 answers a second, so that a slow (sanitizer) build on a busy machine keeps up
    // with its receive buffer; the default pace is faster.
    auto sim = StartSim({"--devices", "10000", "--rate", "5000"});
    const Discovered seen = DiscoverDevices(10000);
    std::set<std::string> macs;
    for (const DeviceReport& report : seen.devices)
        macs.insert(report.device.mac);
    EXPECT_EQ(macs.size(), 10000u);
    EXPECT_EQ(seen.devices.size(), 10000u);
}

TEST(MorvSimCommandLine, HelpAndBadOptions)
{
    const ProgramRun help = RunToEnd(ProgramPath(QStringLiteral("morv-sim")), {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.startsWith(QLatin1String("Usage: morv-sim")));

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
        EXPECT_EQ(run.err.count(QLatin1Char('\n')), 1) << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty());
    }
}

} // namespace
} // namespace morv::test
