// SPDX-License-Identifier: Apache-2.0
// A plan applied through the device operations (PlanApplier) against simulated devices (morv-sim)
// and devices made by hand, in a private network namespace: many devices set and read back, again
// unchanged, devices missing or refusing the password, the bound on devices in flight as the
// simulated devices see it, a dry run, moves in order, a silent device that holds its sequence
// number, Cancel, and the neighbour probe asked for every address at once.
#include "protocol/apply.h"
#include "tests/support/hand_made_device.h"
#include "tests/support/operations.h"
#include "tests/support/sim.h"

#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <string>
#include <vector>

namespace morv::test {
namespace {

// What a run reported.
struct PlanRun {
    std::vector<std::optional<ApplyRowOutcome>> rows;
    std::vector<size_t> order; // rows in the order their outcomes came
    std::optional<ApplyEnd> end;
    size_t mostInFlight = 0; // as its progress told it

    size_t Count(ApplyResult result) const
    {
        return static_cast<size_t>(std::count_if(rows.begin(), rows.end(), [&](const auto& row) {
            return row && row->result == result;
        }));
    }
};

PlanRun Apply(DeviceOperations& operations, std::vector<PlanRow> rows, ApplyOptions options,
          const std::function<void(PlanApplier&, const ApplyRowOutcome&)>& onRow = {}, int limitMs = 90000)
{
    PlanRun run;
    run.rows.resize(rows.size());
    PlanApplier* applier = nullptr;
    ApplyHandlers handlers;
    handlers.row = [&](const ApplyRowOutcome& outcome) {
        EXPECT_FALSE(run.rows[outcome.row]) << "row " << outcome.row << " reported twice";
        EXPECT_FALSE(run.end) << "a row after the end";
        run.rows[outcome.row] = outcome;
        run.order.push_back(outcome.row);
        if (onRow)
            onRow(*applier, outcome);
    };
    handlers.progress = [&](const ApplyProgress& progress) {
        run.mostInFlight = std::max(run.mostInFlight, progress.inFlight);
    };
    handlers.end = [&](const ApplyEnd& end) {
        EXPECT_FALSE(run.end) << "two ends";
        run.end = end;
    };
    PlanApplier plan(operations, std::move(rows), std::move(options), std::move(handlers));
    applier = &plan;
    plan.Start();
    if (!WaitUntil([&] { return run.end.has_value(); }, limitMs))
        ADD_FAILURE() << "the plan did not end";
    return run;
}

std::string Mac(uint64_t number)
{
    char text[13];
    std::snprintf(text, sizeof text, "%012llX", static_cast<unsigned long long>(number));
    return text;
}

// `count` devices from the MAC 02000000000N (N = first) to 10.2.0.1, 10.2.0.2, ... in 10.2/16,
// 250 to the third octet.
std::vector<PlanRow> Plan(uint64_t first, size_t count)
{
    std::vector<PlanRow> rows;
    for (size_t i = 0; i < count; ++i) {
        rows.push_back({0, Mac(0x020000000000 + first + i),
                        "10.2." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1), "255.255.0.0", ""});
    }
    return rows;
}

ApplyOptions WithPassword(const char* password)
{
    ApplyOptions options;
    options.password = password;
    return options;
}

class ApplyTest : public ::testing::Test {
protected:
    std::unique_ptr<ScopedSim> StartSim(const QStringList& arguments)
    {
        auto sim = std::make_unique<ScopedSim>(arguments);
        EXPECT_TRUE(sim->Listening()) << "morv-sim did not start: " << sim->Errors().toStdString();
        return sim;
    }

    TestOperations test;
    DeviceOperations& operations = *test.operations;
};

TEST_F(ApplyTest, TwoHundredDevicesAreSetAndReadBackThenUnchanged)
{
    auto sim = StartSim({"--devices", "200", "--mac", "020000000001", "--ip", "10.1.0.1", "--netmask", "255.255.0.0",
                         "--password", "s3cret", "--stats"});
    const std::vector<PlanRow> plan = Plan(1, 200);

    const PlanRun first = Apply(operations, plan, WithPassword("s3cret"));
    ASSERT_TRUE(first.end);
    EXPECT_EQ(first.end->code, ResultOk);
    EXPECT_EQ(first.end->counts[static_cast<size_t>(ApplyResult::Ok)], 200u);
    EXPECT_TRUE(first.end->AllGood());
    for (size_t i = 0; i < plan.size(); ++i) {
        SCOPED_TRACE(plan[i].mac);
        ASSERT_TRUE(first.rows[i]);
        const ApplyRowOutcome& row = *first.rows[i];
        EXPECT_EQ(row.result, ApplyResult::Ok) << row.message;
        EXPECT_EQ(row.heldIp, plan[i].ip);
        EXPECT_EQ(row.heldNetmask, "255.255.0.0");
        EXPECT_EQ(row.message, "read back " + plan[i].ip + " 255.255.0.0");
        EXPECT_EQ(row.link, "lo");
        EXPECT_EQ(row.device.module, "MORV-SIM");
    }
    EXPECT_EQ(first.rows[0]->device.ip, "10.1.0.1"); // as listed before the set
    EXPECT_EQ(first.rows[199]->device.ip, "10.1.0.200");

    const PlanRun again = Apply(operations, plan, WithPassword("s3cret"));
    ASSERT_TRUE(again.end);
    EXPECT_EQ(again.end->counts[static_cast<size_t>(ApplyResult::Unchanged)], 200u);
    EXPECT_TRUE(again.end->AllGood());
    EXPECT_EQ(again.rows[7]->message, "holds 10.2.0.8 255.255.0.0 already");

    const std::map<std::string, uint64_t> stats = SimStats(*sim);
    EXPECT_EQ(stats.at("discover"), 2u);
    EXPECT_EQ(stats.at("set"), 200u);
    EXPECT_EQ(stats.at("get"), 200u);
}

TEST_F(ApplyTest, ADeviceNotFoundIsReportedAndSkipped)
{
    auto sim = StartSim({"--devices", "3", "--mac", "020000000001", "--ip", "10.1.0.1", "--stats"});
    std::vector<PlanRow> plan = Plan(1, 4); // the fourth is not there
    const PlanRun run = Apply(operations, plan, {});
    ASSERT_TRUE(run.end);
    EXPECT_FALSE(run.end->AllGood());
    for (const size_t i : {0u, 1u, 2u})
        EXPECT_EQ(run.rows[i]->result, ApplyResult::Ok) << run.rows[i]->message;
    EXPECT_EQ(run.rows[3]->result, ApplyResult::NotFound);
    EXPECT_EQ(run.rows[3]->message, "did not answer the discovery");
    EXPECT_EQ(run.rows[3]->link, "");
    const std::map<std::string, uint64_t> stats = SimStats(*sim);
    EXPECT_EQ(stats.at("set"), 3u);
}

// Devices of two kinds: one set answers to the password, the other refuses it.
TEST_F(ApplyTest, ADeviceThatRefusesThePasswordFailsAndTheOthersAreSet)
{
    auto ours = StartSim({"--devices", "2", "--mac", "020000000001", "--ip", "10.1.0.1", "--password", "s3cret",
                          "--stats"});
    auto theirs = StartSim({"--devices", "2", "--mac", "020000000003", "--ip", "10.1.0.3", "--password", "other",
                            "--stats"});
    const PlanRun run = Apply(operations, Plan(1, 4), WithPassword("s3cret"));
    ASSERT_TRUE(run.end);
    EXPECT_EQ(run.rows[0]->result, ApplyResult::Ok);
    EXPECT_EQ(run.rows[1]->result, ApplyResult::Ok);
    for (const size_t i : {2u, 3u}) {
        EXPECT_EQ(run.rows[i]->result, ApplyResult::Failed);
        EXPECT_EQ(run.rows[i]->message, "Password Error!");
        EXPECT_EQ(run.rows[i]->heldIp, "");
    }
    EXPECT_EQ(run.end->counts[static_cast<size_t>(ApplyResult::Failed)], 2u);
    const std::map<std::string, uint64_t> refusing = SimStats(*theirs);
    EXPECT_EQ(refusing.at("set"), 2u);
    EXPECT_EQ(refusing.at("get"), 0u); // nothing to read back after a refusal
}

// The simulated devices answer 100 ms late, so every request of the run waits there for a while:
// the most they ever saw waiting at once is the most the run had in flight.
TEST_F(ApplyTest, TheDevicesNeverSeeMoreRequestsAtOnceThanTheBound)
{
    const struct {
        size_t inFlight;
        size_t devices;
    } rows[] = {{1, 4}, {5, 30}, {PlanApplier::MaxInFlight, 200}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.inFlight);
        auto sim = StartSim({"--devices", QString::number(row.devices), "--mac", "020000000001", "--ip", "10.1.0.1",
                             "--netmask", "255.255.0.0", "--delay", "100", "--stats"});
        ApplyOptions options;
        options.inFlight = row.inFlight;
        const PlanRun run = Apply(operations, Plan(1, row.devices), options);
        ASSERT_TRUE(run.end);
        EXPECT_EQ(run.end->counts[static_cast<size_t>(ApplyResult::Ok)], row.devices);
        EXPECT_LE(run.mostInFlight, row.inFlight);
        const std::map<std::string, uint64_t> stats = SimStats(*sim);
        EXPECT_EQ(stats.at("set"), row.devices);
        EXPECT_LE(stats.at("most-waiting"), row.inFlight);
        // And they do run side by side where they may.
        EXPECT_GE(stats.at("most-waiting"), std::min<size_t>(row.inFlight, 2));
    }
}

TEST_F(ApplyTest, ADryRunSendsNoSet)
{
    auto sim = StartSim({"--devices", "3", "--mac", "020000000001", "--ip", "10.1.0.1", "--netmask", "255.255.0.0",
                         "--stats"});
    std::vector<PlanRow> plan = Plan(1, 3);
    plan[1].ip = "10.1.0.2"; // as it is
    ApplyOptions options;
    options.dryRun = true;
    const PlanRun run = Apply(operations, plan, options);
    ASSERT_TRUE(run.end);
    EXPECT_TRUE(run.end->AllGood());
    EXPECT_EQ(run.rows[0]->result, ApplyResult::Ok);
    EXPECT_EQ(run.rows[0]->message, "would set 10.2.0.1 255.255.0.0 (holds 10.1.0.1 255.255.0.0 now)");
    EXPECT_EQ(run.rows[1]->result, ApplyResult::Unchanged);
    EXPECT_EQ(run.rows[2]->message, "would set 10.2.0.3 255.255.0.0 (holds 10.1.0.3 255.255.0.0 now)");
    const std::map<std::string, uint64_t> stats = SimStats(*sim);
    EXPECT_EQ(stats.at("discover"), 1u);
    EXPECT_EQ(stats.at("set"), 0u);
    EXPECT_EQ(stats.at("get"), 0u);
}

// Each device takes the address of the next, the last a free one: set from the free end.
TEST_F(ApplyTest, MovesOntoAddressesOthersLeaveAreSetInOrder)
{
    auto sim = StartSim({"--devices", "3", "--mac", "020000000001", "--ip", "10.0.0.1", "--netmask", "255.0.0.0"});
    const std::vector<PlanRow> plan = {{0, "020000000001", "10.0.0.2", "255.0.0.0", ""},
                                       {0, "020000000002", "10.0.0.3", "255.0.0.0", ""},
                                       {0, "020000000003", "10.0.0.50", "255.0.0.0", ""}};
    const PlanRun run = Apply(operations, plan, {});
    ASSERT_TRUE(run.end);
    EXPECT_TRUE(run.end->AllGood());
    EXPECT_EQ(run.order, (std::vector<size_t>{2, 1, 0}));
    EXPECT_EQ(run.rows[0]->heldIp, "10.0.0.2");
}

// A device that answers the discovery but never a set holds its sequence number for its whole
// timeout. Hundreds of sets go on meanwhile, and the numbers come round to it: were one reused,
// that set's answer would be taken for the silent device's request (and dropped, its MAC being
// another), and the set would fail.
TEST_F(ApplyTest, ASilentDeviceKeepsItsNumberAndNoAnswerIsLost)
{
    const MacAddress silentMac{0x02, 0x00, 0x00, 0x00, 0x0F, 0xFF};
    HandMadeDevice silent(QHostAddress(QHostAddress::AnyIPv4), QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint);
    ASSERT_TRUE(silent.bound());
    // The requests the silent device hears after the set to it: every request is broadcast.
    std::optional<int> afterItsSet;
    silent.answerFor = [&](const MessageHeader& request) -> std::vector<HandMadeDevice::Answer> {
        if (afterItsSet)
            ++*afterItsSet;
        else if (request.command == CommandSet && request.mac == silentMac)
            afterItsSet = 0;
        if (request.command != CommandDiscover)
            return {};
        return {{0, silentMac, HandMadeDevice::DiscoveryRecords("QUIET", silentMac, {10, 1, 15, 255}, {255, 255, 0, 0})}};
    };
    auto sim = StartSim({"--devices", "250", "--mac", "020000000001", "--ip", "10.1.0.1", "--netmask", "255.255.0.0"});
    std::vector<PlanRow> plan = {{0, "020000000FFF", "10.2.9.9", "255.255.0.0", ""}};
    for (PlanRow& row : Plan(1, 250))
        plan.push_back(row);
    ApplyOptions options;
    options.timeout = std::chrono::milliseconds(2000);
    // How many requests went out while the silent device's set was pending: counted when its
    // expiry is reported, after the silent device has read every request sent by then.
    std::optional<int> whileItWaited;
    const PlanRun run = Apply(operations, plan, options, [&](PlanApplier&, const ApplyRowOutcome& outcome) {
        if (outcome.row == 0) {
            silent.Drain();
            whileItWaited = afterItsSet.value_or(-1);
        }
    });
    ASSERT_TRUE(run.end);
    EXPECT_EQ(run.rows[0]->result, ApplyResult::Failed);
    EXPECT_EQ(run.rows[0]->message, "Timeout!");
    EXPECT_EQ(run.end->counts[static_cast<size_t>(ApplyResult::Ok)], 250u);
    // The numbers came round to the silent set's while it waited, the case this row is about: the
    // sets stop once its number lies among the next inFlight + SequenceMargin + 1, which takes that
    // many fewer than 256 requests after it.
    ASSERT_TRUE(whileItWaited);
    const int cameRound = 256 - static_cast<int>(ApplyOptions{}.inFlight + PlanApplier::SequenceMargin + 1);
    EXPECT_GE(*whileItWaited, cameRound) << "the sequence numbers never came round while the silent device's set waited";
}

// Cancel sends nothing more: rows not sent end cancelled, the sets under way finish with their
// read-back. The simulated devices count what they were sent.
TEST_F(ApplyTest, CancelSendsNoFurtherSet)
{
    auto sim = StartSim({"--devices", "40", "--mac", "020000000001", "--ip", "10.1.0.1", "--netmask", "255.255.0.0",
                         "--delay", "150", "--stats"});
    ApplyOptions options;
    options.inFlight = 4;
    bool cancelled = false;
    const PlanRun run = Apply(operations, Plan(1, 40), options, [&](PlanApplier& applier, const ApplyRowOutcome&) {
        if (!cancelled) {
            cancelled = true;
            applier.Cancel();
        }
    });
    ASSERT_TRUE(run.end);
    const size_t ok = run.Count(ApplyResult::Ok);
    const size_t stopped = run.Count(ApplyResult::Cancelled);
    EXPECT_EQ(ok + stopped, 40u);
    EXPECT_GE(ok, 1u);
    EXPECT_LE(ok, 4u); // the first, and those under way with it
    EXPECT_EQ(run.end->counts[static_cast<size_t>(ApplyResult::Cancelled)], stopped);
    for (const auto& row : run.rows) {
        if (row->result == ApplyResult::Cancelled) {
            EXPECT_EQ(row->message, "cancelled before it was sent");
        }
    }
    const std::map<std::string, uint64_t> stats = SimStats(*sim);
    EXPECT_EQ(stats.at("set"), ok);
    EXPECT_EQ(stats.at("get"), ok);
}

// A row handler may destroy the applier, when the row is a set's that just ended and when it ends
// as the rows are decided: nothing of the destroyed object is touched after (a sanitizer build, or
// valgrind, sees any use after it is freed).
TEST_F(ApplyTest, ARowHandlerMayDestroyTheApplierWhenASetEnds)
{
    auto sim = StartSim({"--devices", "3", "--mac", "020000000001", "--ip", "10.1.0.1", "--netmask", "255.255.0.0",
                         "--stats"});
    std::optional<ApplyRowOutcome> first;
    size_t reported = 0;
    std::unique_ptr<PlanApplier> applier;
    ApplyHandlers handlers;
    handlers.row = [&](const ApplyRowOutcome& outcome) {
        ++reported;
        first = outcome;
        applier.reset();
    };
    handlers.end = [&](const ApplyEnd&) { ADD_FAILURE() << "an end after the applier was destroyed"; };
    ApplyOptions options;
    options.inFlight = 1;
    applier = std::make_unique<PlanApplier>(operations, Plan(1, 3), options, std::move(handlers));
    applier->Start();
    ASSERT_TRUE(WaitUntil([&] { return first.has_value(); }, GenerousMs));
    EXPECT_FALSE(applier);
    EXPECT_EQ(reported, 1u);
    // The row came from a set that ended (not from the decisions before any was sent).
    EXPECT_EQ(first->result, ApplyResult::Ok) << first->message;
    // Nothing more went out once it was gone: the one set and its read-back, as the devices count.
    const std::map<std::string, uint64_t> stats = SimStats(*sim);
    EXPECT_EQ(stats.at("set"), 1u);
    EXPECT_EQ(stats.at("get"), 1u);

    // And when the rows end as they are decided, before any set: devices no one has.
    std::optional<ApplyRowOutcome> decided;
    ApplyHandlers early;
    early.row = [&](const ApplyRowOutcome& outcome) {
        EXPECT_FALSE(decided) << "a row after the applier was destroyed";
        decided = outcome;
        applier.reset();
    };
    early.end = [&](const ApplyEnd&) { ADD_FAILURE() << "an end after the applier was destroyed"; };
    applier = std::make_unique<PlanApplier>(operations, Plan(0x900, 3), options, std::move(early));
    applier->Start();
    ASSERT_TRUE(WaitUntil([&] { return decided.has_value(); }, GenerousMs));
    EXPECT_FALSE(applier);
    EXPECT_EQ(decided->result, ApplyResult::NotFound) << decided->message;
}

// ---- On a link: the neighbour probe --------------------------------------------------------------

bool Ip(const QStringList& arguments)
{
    return QProcess::execute(QStringLiteral("ip"), arguments) == 0;
}

// A veth link made in the test's namespace (apl0, 10.78.0.1/24; its peer 10.78.0.2 here too), so
// that the planned addresses lie in a link's subnet and are looked for there. The probe is stood in
// for: it answers only once every address has been asked about, which a run that asked one address
// at a time would never reach.
class ApplyOnALinkTest : public ApplyTest {
protected:
    static void SetUpTestSuite()
    {
        made = Ip({"link", "add", "apl0", "type", "veth", "peer", "name", "apl0p"})
            && Ip({"addr", "add", "10.78.0.1/24", "brd", "+", "dev", "apl0"})
            && Ip({"addr", "add", "10.78.0.2/24", "brd", "+", "dev", "apl0p"}) && Ip({"link", "set", "apl0", "up"})
            && Ip({"link", "set", "apl0p", "up"});
    }
    static void TearDownTestSuite() { Ip({"link", "del", "apl0"}); }
    void SetUp() override { ASSERT_TRUE(made) << "the test's link could not be made"; }

    inline static bool made = false;
};

TEST_F(ApplyOnALinkTest, EveryAddressIsLookedForAtOnceAndADeviceMovingAwayIsNoHolder)
{
    // Four devices made by hand, each taking what it is sent (as the plan says) and answering the
    // read-back with it.
    const std::vector<std::string> macs = {"020000000001", "020000000002", "020000000003", "020000000004"};
    std::map<std::string, std::array<uint8_t, 4>> held = {{macs[0], {10, 78, 0, 10}},
                                                          {macs[1], {10, 78, 0, 11}},
                                                          {macs[2], {10, 78, 0, 12}},
                                                          {macs[3], {10, 78, 0, 13}}};
    const std::vector<PlanRow> plan = {
        {0, macs[0], "10.78.0.11", "255.255.255.0", ""}, // the second device's, which moves away
        {0, macs[1], "10.78.0.50", "255.255.255.0", ""},
        {0, macs[2], "10.78.0.60", "255.255.255.0", ""}, // a host outside the plan answers for it
        {0, macs[3], "10.78.0.70", "255.255.255.0", ""}, // the probe cannot tell: set, with a warning
    };
    std::map<std::string, std::array<uint8_t, 4>> planned;
    for (const PlanRow& row : plan)
        planned[row.mac] = {10, 78, 0, static_cast<uint8_t>(std::stoi(row.ip.substr(row.ip.rfind('.') + 1)))};
    HandMadeDevice devices;
    ASSERT_TRUE(devices.bound());
    devices.answerFor = [&](const MessageHeader& request) -> std::vector<HandMadeDevice::Answer> {
        std::vector<HandMadeDevice::Answer> answers;
        for (const std::string& text : macs) {
            MacAddress mac{};
            TextToMac(text, mac);
            if (request.command == CommandDiscover)
                answers.push_back({0, mac, HandMadeDevice::DiscoveryRecords("HAND", mac, held[text], {255, 255, 255, 0})});
            else if (request.mac != mac)
                continue;
            else if (request.command == CommandSet) {
                held[text] = planned[text];
                answers.push_back({0, mac, {}});
            } else {
                answers.push_back({0, mac, HandMadeDevice::AddressRecords(held[text], {255, 255, 255, 0})});
            }
        }
        return answers;
    };

    // Each address as it is asked about, on each link whose subnet holds it (here both ends of the
    // pair); the answers wait until every planned address has been asked about.
    std::vector<std::pair<std::string, std::string>> asked; // address, link
    std::vector<std::pair<std::string, std::function<void(const NeighbourAnswer&)>>> unanswered;
    std::set<std::string> addresses;
    const auto answerFor = [](const std::string& address) {
        NeighbourAnswer answer;
        answer.state = NeighbourAnswer::State::Free;
        if (address == "10.78.0.11") {
            answer.state = NeighbourAnswer::State::Taken; // the second device, still there
            answer.hardwareAddress = "020000000002";
        } else if (address == "10.78.0.60") {
            answer.state = NeighbourAnswer::State::Taken;
            answer.hardwareAddress = "02BBBBBBBBBB";
        } else if (address == "10.78.0.70") {
            answer.state = NeighbourAnswer::State::Unknown;
            answer.reason = "an old entry";
        }
        return answer;
    };
    operations.SetNeighbourLookup([&](const QHostAddress& address, const NetworkLink& link,
                                      std::function<void(const NeighbourAnswer&)> onAnswer) {
        const std::string text = address.toString().toStdString();
        asked.push_back({text, link.name});
        addresses.insert(text);
        unanswered.push_back({text, std::move(onAnswer)});
        if (addresses.size() < plan.size())
            return;
        QTimer::singleShot(0, [&, answers = std::exchange(unanswered, {})] {
            for (const auto& [asking, onAnswer] : answers)
                onAnswer(answerFor(asking));
        });
    });

    const PlanRun run = Apply(operations, plan, {});
    ASSERT_TRUE(run.end);
    EXPECT_EQ(addresses, (std::set<std::string>{"10.78.0.11", "10.78.0.50", "10.78.0.60", "10.78.0.70"}));
    for (const auto& [address, link] : asked)
        EXPECT_TRUE(link == "apl0" || link == "apl0p") << address << " on " << link;

    EXPECT_EQ(run.rows[0]->result, ApplyResult::Ok) << run.rows[0]->message;
    EXPECT_EQ(run.rows[1]->result, ApplyResult::Ok) << run.rows[1]->message;
    EXPECT_EQ(run.rows[2]->result, ApplyResult::Refused);
    EXPECT_EQ(run.rows[2]->message, "10.78.0.60 is held by 02BBBBBBBBBB on link apl0");
    EXPECT_EQ(run.rows[3]->result, ApplyResult::Ok) << run.rows[3]->message;
    EXPECT_EQ(run.rows[3]->message, "read back 10.78.0.70 255.255.255.0 (warning: whether 10.78.0.70 is held by another "
                                    "host could not be told on link apl0: an old entry)");
    EXPECT_EQ(run.rows[1]->message, "read back 10.78.0.50 255.255.255.0");
    // The first waited for the second to move away.
    const auto at = [&](size_t row) { return std::find(run.order.begin(), run.order.end(), row) - run.order.begin(); };
    EXPECT_LT(at(1), at(0));
}

} // namespace
} // namespace morv::test
