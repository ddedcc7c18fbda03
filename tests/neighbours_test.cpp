// SPDX-License-Identifier: Apache-2.0
// The neighbour probe on a host with three links, each to a namespace of its own: an address that
// a neighbour holds is taken, with the neighbour's MAC, whether the probe asks on the link or goes
// the unprivileged way; a free one is free, whether the wait ends or the kernel gives up first; an
// address whose host has just gone, its entry still in the kernel's table, is never taken from
// that entry; the host's own addresses are its own; a probe that cannot be made says why; a
// cancelled or replaced probe never answers.
#include "platform/neighbours.h"

#include "tests/support/link_topology.h"
#include "tests/support/wait.h"

#include <QFile>
#include <QScopeGuard>
#include <QNetworkInterface>

#include <gtest/gtest.h>

#include <net/if.h>

#include <optional>
#include <string>

namespace morv::test {
namespace {

const std::vector<LinkSpec> Links = {
    {"mnb1", "10.77.1.1/24", "10.77.1.2/24"},
    {"mnb2", "10.77.2.1/24", "10.77.2.2/24"},
    {"mnb3", "10.77.3.1/24", "10.77.3.2/24"}, // resolves no addresses (arp off)
};

// Beyond the probe's own wait, what a busy machine may need to deliver its answer.
constexpr int Slack = 15000;

class NeighbourProbeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        net = new LinkTopology(Links, QString()); // no simulated devices: the neighbours are hosts
        if (!net->Ready())
            return;
        // Known MACs for the neighbours, and a second address on the first one.
        net->Run(0, "ip", {"link", "set", "eth0", "address", "02:77:00:00:01:02"});
        net->Run(0, "ip", {"addr", "add", "10.77.1.50/24", "dev", "eth0"});
        net->Run(1, "ip", {"link", "set", "eth0", "address", "02:77:00:00:02:02"});
        net->Run(-1, "ip", {"link", "set", "mnb3", "arp", "off"});
        // An entry set by hand, for a host that answers for nobody here.
        net->Run(-1, "ip", {"neigh", "add", "10.77.1.60", "lladdr", "02:77:00:00:01:60", "dev", "mnb1", "nud", "permanent"});
        // On the second link the kernel gives an address up after one unanswered request, a tenth
        // of a second, instead of three a second apart.
        WriteSetting("/proc/sys/net/ipv4/neigh/mnb2/mcast_solicit", "1");
        WriteSetting("/proc/sys/net/ipv4/neigh/mnb2/retrans_time_ms", "100");
        // Unprivileged probes may ask by echo (a ping socket) from any group.
        WriteSetting(PingGroups, "0 2147483647");
    }
    static void TearDownTestSuite()
    {
        delete net;
        net = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(net->Ready() && net->Error().isEmpty()) << net->Error().toStdString();
        ASSERT_TRUE(settingErrors.isEmpty()) << settingErrors.toStdString();
        ASSERT_TRUE(OnlyTopologyVisible(Links));
    }

    static void WriteSetting(const QString& path, const QByteArray& value)
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(value) != value.size())
            settingErrors += QStringLiteral("cannot write %1: %2\n").arg(path, file.errorString());
    }

    static constexpr const char* PingGroups = "/proc/sys/net/ipv4/ping_group_range";

    static int Index(const char* name) { return QNetworkInterface::interfaceIndexFromName(QString::fromLatin1(name)); }

    // The neighbour entry of `address` on `link` as `ip neigh` shows it ("" when there is none).
    static QString NeighbourEntry(const char* address, const char* link)
    {
        QString out;
        net->Run(-1, "ip", {"neigh", "show", address, "dev", link}, &out);
        return out.trimmed();
    }

    // Probes and waits for the answer, which must come once and never from inside Start.
    static NeighbourAnswer Probe(const QHostAddress& address, int index, int waitMs, int limitMs = -1,
                                 bool askOnLink = true)
    {
        NeighbourProbe probe;
        probe.SetAskOnLink(askOnLink);
        int answers = 0;
        NeighbourAnswer answer;
        probe.Start(address, index, waitMs, [&](const NeighbourAnswer& given) {
            ++answers;
            answer = given;
        });
        EXPECT_EQ(answers, 0) << "answered from inside Start";
        EXPECT_TRUE(WaitUntil([&] { return answers > 0; }, limitMs >= 0 ? limitMs : waitMs + Slack));
        // The probe is over: nothing it left running may answer again.
        RunEventsFor(100);
        EXPECT_EQ(answers, 1);
        return answer;
    }

    inline static LinkTopology* net = nullptr;
    inline static QString settingErrors;
};

using State = NeighbourAnswer::State;

// The two ways of asking: on the link (this test runs with CAP_NET_RAW in its namespace), and the
// unprivileged way through the kernel's table and echo requests.
const struct {
    const char* name;
    bool onLink;
} Means[] = {{"asking on the link", true}, {"unprivileged", false}};

TEST_F(NeighbourProbeTest, AnAddressANeighbourHoldsIsTakenWithItsMac)
{
    const struct {
        const char* name;
        const char* address;
        const char* link;
        const char* mac;
    } rows[] = {
        {"the neighbour's address", "10.77.1.2", "mnb1", "027700000102"},
        {"a second address of the neighbour", "10.77.1.50", "mnb1", "027700000102"},
        {"the neighbour on another link", "10.77.2.2", "mnb2", "027700000202"},
        {"an entry set by hand", "10.77.1.60", "mnb1", "027700000160"},
    };
    for (const auto& means : Means) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.name) + ", " + means.name);
            const NeighbourAnswer answer = Probe(QHostAddress(row.address), Index(row.link),
                                                 NeighbourProbe::RecommendedWaitMs, -1, means.onLink);
            EXPECT_EQ(answer.state, State::Taken) << answer.reason;
            EXPECT_EQ(answer.hardwareAddress, row.mac);
            EXPECT_FALSE(answer.ownAddress);
            EXPECT_EQ(answer.reason, "");
        }
    }
}

TEST_F(NeighbourProbeTest, AnAddressNobodyHoldsIsFree)
{
    // The wait ends while the kernel still asks.
    NeighbourAnswer answer = Probe(QHostAddress("10.77.1.99"), Index("mnb1"), 300, -1, false);
    EXPECT_EQ(answer.state, State::Free) << answer.reason;
    EXPECT_EQ(answer.hardwareAddress, "");
    EXPECT_FALSE(answer.ownAddress);
    EXPECT_EQ(answer.reason, "");
    // The datagram went out on that link: the kernel has asked for the address there.
    EXPECT_TRUE(NeighbourEntry("10.77.1.99", "mnb1").startsWith("10.77.1.99 "));

    // Asking on the link: three requests over the wait, no answer.
    answer = Probe(QHostAddress("10.77.1.96"), Index("mnb1"), 300, -1, true);
    EXPECT_EQ(answer.state, State::Free) << answer.reason;
    EXPECT_EQ(answer.hardwareAddress, "");

    // The kernel gives up (a tenth of a second on this link) long before the wait would end: the
    // answer comes from its verdict, and the limit here stays far below the wait.
    answer = Probe(QHostAddress("10.77.2.99"), Index("mnb2"), 600000, Slack, false);
    EXPECT_EQ(answer.state, State::Free) << answer.reason;
    EXPECT_EQ(answer.hardwareAddress, "");
    EXPECT_EQ(answer.reason, "");
    // The kernel's table agrees, unless its collector has already removed the failed entry.
    const QString entry = NeighbourEntry("10.77.2.99", "mnb2");
    EXPECT_TRUE(entry.isEmpty() || entry == "10.77.2.99 FAILED") << entry.toStdString();
}

// A host held 10.77.1.70 and has just left it: the kernel's entry for it remains, in whatever
// state the kernel keeps it. Asked on the link, nobody answers: free. The unprivileged way cannot
// confirm the entry, and says so; never taken from the entry's age.
TEST_F(NeighbourProbeTest, AnAddressWhoseHostHasGoneIsNeverTakenFromItsEntry)
{
    ASSERT_TRUE(net->Run(0, "ip", {"addr", "add", "10.77.1.70/24", "dev", "eth0"}));
    // While the host holds it, both ways find it, and the kernel has a confirmed entry.
    for (const auto& means : Means) {
        SCOPED_TRACE(means.name);
        const NeighbourAnswer answer = Probe(QHostAddress("10.77.1.70"), Index("mnb1"), 500, -1, means.onLink);
        EXPECT_EQ(answer.state, State::Taken) << answer.reason;
        EXPECT_EQ(answer.hardwareAddress, "027700000102");
    }
    ASSERT_TRUE(NeighbourEntry("10.77.1.70", "mnb1").endsWith("REACHABLE")) << NeighbourEntry("10.77.1.70", "mnb1").toStdString();
    ASSERT_TRUE(net->Run(0, "ip", {"addr", "del", "10.77.1.70/24", "dev", "eth0"}));

    const struct {
        const char* name;
        const char* state; // as `ip neigh` sets and shows it; nullptr: as the host left it
    } rows[] = {
        {"reachable, as the host left it", nullptr},
        {"stale", "stale"},
        {"delay", "delay"},
        {"probe", "probe"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.state) {
            ASSERT_TRUE(net->Run(-1, "ip", {"neigh", "replace", "10.77.1.70", "lladdr", "02:77:00:00:01:02", "nud",
                                            row.state, "dev", "mnb1"}));
        }
        const QString entry = NeighbourEntry("10.77.1.70", "mnb1");
        ASSERT_TRUE(entry.endsWith(QString::fromLatin1(row.state ? row.state : "reachable"), Qt::CaseInsensitive))
            << entry.toStdString();

        NeighbourAnswer answer = Probe(QHostAddress("10.77.1.70"), Index("mnb1"), 500, -1, false);
        EXPECT_EQ(answer.state, State::Unknown) << answer.reason;
        EXPECT_EQ(answer.hardwareAddress, "");
        EXPECT_NE(answer.reason.find("the kernel's entry for 10.77.1.70 (027700000102, "), std::string::npos)
            << answer.reason;
        EXPECT_NE(answer.reason.find(") is older than the probe, and nothing confirmed it within 500 ms: asking on the "
                                     "link is turned off; "),
                  std::string::npos)
            << answer.reason;
        EXPECT_NE(answer.reason.find("the address answered no echo request"), std::string::npos) << answer.reason;

        answer = Probe(QHostAddress("10.77.1.70"), Index("mnb1"), 500, -1, true);
        EXPECT_EQ(answer.state, State::Free) << answer.reason;
        EXPECT_EQ(answer.hardwareAddress, "");
        EXPECT_EQ(answer.reason, "");
    }

    // Where no echo request may be sent, the reason says why.
    WriteSetting(PingGroups, "1 0");
    const NeighbourAnswer answer = Probe(QHostAddress("10.77.1.70"), Index("mnb1"), 500, -1, false);
    WriteSetting(PingGroups, "0 2147483647");
    ASSERT_TRUE(settingErrors.isEmpty()) << settingErrors.toStdString();
    EXPECT_EQ(answer.state, State::Unknown) << answer.reason;
    EXPECT_NE(answer.reason.find("no echo request may be sent (net.ipv4.ping_group_range)"), std::string::npos)
        << answer.reason;
}

// A host that ignores echo requests but answers ARP: asked on the link, it is found with its MAC.
// The unprivileged way finds it when the kernel resolves it afresh, and cannot tell from an entry
// the kernel already had.
TEST_F(NeighbourProbeTest, AHostSilentToEchoesIsFoundByArp)
{
    ASSERT_TRUE(net->Run(1, "sysctl", {"-qw", "net.ipv4.icmp_echo_ignore_all=1"}));
    auto restore = qScopeGuard([] { net->Run(1, "sysctl", {"-qw", "net.ipv4.icmp_echo_ignore_all=0"}); });
    const QHostAddress address("10.77.2.2");

    // An entry from before, not confirmed since.
    ASSERT_TRUE(net->Run(-1, "ip", {"neigh", "replace", "10.77.2.2", "lladdr", "02:77:00:00:02:02", "nud", "stale", "dev", "mnb2"}));
    NeighbourAnswer answer = Probe(address, Index("mnb2"), 500, -1, true);
    EXPECT_EQ(answer.state, State::Taken) << answer.reason;
    EXPECT_EQ(answer.hardwareAddress, "027700000202");
    answer = Probe(address, Index("mnb2"), 500, -1, false);
    EXPECT_EQ(answer.state, State::Unknown) << answer.reason;
    EXPECT_NE(answer.reason.find("the address answered no echo request"), std::string::npos) << answer.reason;

    // No entry: the datagram makes the kernel ask, and the host's answer is fresh.
    ASSERT_TRUE(net->Run(-1, "ip", {"neigh", "del", "10.77.2.2", "dev", "mnb2"}));
    answer = Probe(address, Index("mnb2"), 500, -1, false);
    EXPECT_EQ(answer.state, State::Taken) << answer.reason;
    EXPECT_EQ(answer.hardwareAddress, "027700000202");

    // The same host answering echoes again: its old entry counts once it echoes.
    restore.dismiss();
    ASSERT_TRUE(net->Run(1, "sysctl", {"-qw", "net.ipv4.icmp_echo_ignore_all=0"}));
    ASSERT_TRUE(net->Run(-1, "ip", {"neigh", "replace", "10.77.2.2", "lladdr", "02:77:00:00:02:02", "nud", "stale", "dev", "mnb2"}));
    answer = Probe(address, Index("mnb2"), 500, -1, false);
    EXPECT_EQ(answer.state, State::Taken) << answer.reason;
    EXPECT_EQ(answer.hardwareAddress, "027700000202");
}

TEST_F(NeighbourProbeTest, TheHostsOwnAddressesAreTakenByItself)
{
    const struct {
        const char* name;
        const char* address;
    } rows[] = {
        {"its address on the probed link", "10.77.1.1"},
        {"its address on another link", "10.77.2.1"},
        {"loopback", "127.0.0.1"},
        {"any address of loopback's subnet", "127.0.0.9"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const NeighbourAnswer answer = Probe(QHostAddress(row.address), Index("mnb1"), NeighbourProbe::RecommendedWaitMs);
        EXPECT_EQ(answer.state, State::Taken) << answer.reason;
        EXPECT_TRUE(answer.ownAddress);
        EXPECT_EQ(answer.hardwareAddress, "");
        EXPECT_EQ(answer.reason, "");
    }
}

TEST_F(NeighbourProbeTest, AProbeThatCannotBeMadeSaysWhy)
{
    constexpr int NoSuchIndex = 99999;
    char name[IF_NAMESIZE];
    ASSERT_EQ(if_indextoname(NoSuchIndex, name), nullptr) << "the test needs an index no interface has";
    const struct {
        const char* name;
        QHostAddress address;
        int index;
        const char* reason;
    } rows[] = {
        {"no such interface", QHostAddress("10.77.1.99"), NoSuchIndex, "no network interface has index 99999"},
        {"an address off the link", QHostAddress("10.77.2.99"), Index("mnb1"), "10.77.2.99 lies in no IPv4 subnet of mnb1"},
        {"an IPv6 address", QHostAddress("fe80::1"), Index("mnb1"), "fe80::1 is not an IPv4 address"},
        {"the link's broadcast address", QHostAddress("10.77.1.255"), Index("mnb1"),
         "10.77.1.255 is the broadcast address of a subnet of mnb1: no host answers for it alone"},
        {"a link that resolves no addresses", QHostAddress("10.77.3.99"), Index("mnb3"),
         "mnb3 resolves no addresses (its neighbours are NOARP): whether 10.77.3.99 is taken cannot be told"},
    };
    for (const auto& means : Means) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.name) + ", " + means.name);
            const NeighbourAnswer answer =
                Probe(row.address, row.index, NeighbourProbe::RecommendedWaitMs, -1, means.onLink);
            EXPECT_EQ(answer.state, State::Unknown);
            EXPECT_EQ(answer.reason, row.reason);
            EXPECT_EQ(answer.hardwareAddress, "");
            EXPECT_FALSE(answer.ownAddress);
        }
    }
}

// A probe that is cancelled, replaced by another Start, or destroyed never answers. What it would
// have answered by is bounded by a second probe on another object, started after it with the
// same address and wait: once that one answers, the first would have too.
TEST_F(NeighbourProbeTest, ACancelledOrReplacedProbeNeverAnswers)
{
    const struct {
        const char* name;
        const char* address; // answered from the table (free) or at once (own)
        int waitMs;
    } rows[] = {
        {"a free address", "10.77.1.98", 300},
        {"an own address", "10.77.1.1", 300},
        {"an address off the link", "10.77.9.9", 300},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QHostAddress address(row.address);
        int stale = 0;
        auto count = [&](const NeighbourAnswer&) { ++stale; };

        NeighbourProbe cancelled;
        cancelled.Start(address, Index("mnb1"), row.waitMs, count);
        cancelled.Cancel();

        // Replaced by a probe whose answer comes last (a free address), so that whatever the first
        // left behind would come first.
        NeighbourProbe replaced;
        replaced.Start(address, Index("mnb1"), row.waitMs, count);
        std::optional<NeighbourAnswer> second;
        replaced.Start(QHostAddress("10.77.1.97"), Index("mnb1"), row.waitMs,
                       [&](const NeighbourAnswer& answer) { second = answer; });

        {
            NeighbourProbe destroyed;
            destroyed.Start(address, Index("mnb1"), row.waitMs, count);
        }

        std::optional<NeighbourAnswer> bound;
        NeighbourProbe bounding;
        bounding.Start(address, Index("mnb1"), row.waitMs, [&](const NeighbourAnswer& answer) { bound = answer; });
        EXPECT_TRUE(WaitUntil([&] { return bound && second; }, row.waitMs + Slack));
        EXPECT_EQ(stale, 0);
        ASSERT_TRUE(second);
        EXPECT_EQ(second->state, State::Free) << second->reason;
        EXPECT_FALSE(second->ownAddress);
    }
}

// The handler may start the next probe on the same object, or delete the object.
TEST_F(NeighbourProbeTest, TheHandlerMayStartAgainOrDeleteTheProbe)
{
    NeighbourProbe probe;
    std::vector<NeighbourAnswer> answers;
    probe.Start(QHostAddress("10.77.1.2"), Index("mnb1"), NeighbourProbe::RecommendedWaitMs,
                [&](const NeighbourAnswer& first) {
                    answers.push_back(first);
                    probe.Start(QHostAddress("10.77.1.1"), Index("mnb1"), NeighbourProbe::RecommendedWaitMs,
                                [&](const NeighbourAnswer& second) { answers.push_back(second); });
                });
    ASSERT_TRUE(WaitUntil([&] { return answers.size() == 2; }, NeighbourProbe::RecommendedWaitMs * 2 + Slack));
    EXPECT_EQ(answers[0].state, State::Taken);
    EXPECT_EQ(answers[0].hardwareAddress, "027700000102");
    EXPECT_EQ(answers[1].state, State::Taken);
    EXPECT_TRUE(answers[1].ownAddress);

    // Deleted from inside its answer: given at once (own address), and from the table.
    for (const char* address : {"10.77.1.1", "10.77.1.2"}) {
        SCOPED_TRACE(address);
        auto* doomed = new NeighbourProbe;
        std::optional<NeighbourAnswer> answer;
        doomed->Start(QHostAddress(address), Index("mnb1"), NeighbourProbe::RecommendedWaitMs,
                      [&](const NeighbourAnswer& given) {
                          answer = given;
                          delete doomed;
                      });
        ASSERT_TRUE(WaitUntil([&] { return answer.has_value(); }, NeighbourProbe::RecommendedWaitMs + Slack));
        EXPECT_EQ(answer->state, State::Taken);
        RunEventsFor(100); // whatever the deleted probe left would run now
    }
}

} // namespace
} // namespace morv::test
