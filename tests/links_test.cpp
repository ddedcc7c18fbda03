// SPDX-License-Identifier: Apache-2.0
// A host with three links, built inside the test's private namespace: the default route on the
// first, two devices on the second, and on the third a device whose own address lies outside the
// host's subnets and which answers by limited broadcast. Requests go out on every link (or on the
// one chosen), answers name the link they arrived on, and set and get reach devices on links
// without the default route and outside the host's subnets: through the control and through
// morvctl.
#include "platform/links.h"
#include "protocol/RkMorv.h"
#include "tests/support/link_topology.h"
#include "tests/support/operations.h"
#include "tests/support/private_network.h"
#include "tests/support/programs.h"
#include "tests/support/wait.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace morv::test {
namespace {

const std::vector<LinkSpec>& Links = ThreeLinks;

// MAC text -> the link its device sits on.
const std::map<std::string, std::string> DeviceLinks = {
    {"02AA00000101", "mlk1"},
    {"02AA00000201", "mlk2"},
    {"02AA00000202", "mlk2"},
    {"02AA00000301", "mlk3"},
};

class LinksTest : public ThreeLinkTest {
protected:
    static void SetUpTestSuite() { SetUpBench({"--password", "pw"}); }

    // MAC -> link of every device that answered one discovery; every device answers once (a
    // request sent twice on a link would be answered twice).
    static std::map<std::string, std::string> Discover(DeviceOperations& operations, const std::string& link = {})
    {
        const Discovered discovered = DiscoverToEnd(operations, {std::chrono::milliseconds(1500), link}, 3000);
        EXPECT_TRUE(discovered.start.started()) << discovered.start.message;
        std::map<std::string, std::string> seen;
        for (const DeviceReport& report : discovered.devices) {
            EXPECT_EQ(report.change, DeviceChange::New) << report.device.mac << " answered on two links";
            seen[report.device.mac] = report.device.link;
        }
        if (discovered.end) {
            EXPECT_EQ(discovered.end->answers, seen.size()) << "a device answered more than once";
            EXPECT_EQ(discovered.end->failures, 0u);
        }
        return seen;
    }

    using Outcome = ProgramOutput;
    static Outcome Morvctl(const QStringList& arguments, const QByteArray& input = {})
    {
        return RunProgram(ProgramPath(QStringLiteral("morvctl")), arguments, input);
    }
};

TEST_F(LinksTest, UsableLinksAreTheThreeVethsWithTheirAddresses)
{
    const std::vector<NetworkLink> links = UsableLinks();
    ASSERT_EQ(links.size(), 3u);
    for (size_t i = 0; i < links.size(); ++i) {
        SCOPED_TRACE(links[i].name);
        const NetworkLink* link = FindLink(links, Links[i].name.toStdString());
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->address.toString(), Links[i].hostAddress.section(u'/', 0, 0));
        EXPECT_EQ(link->prefix, 24);
        EXPECT_EQ(link->broadcast.toString(), QStringLiteral("10.77.%1.255").arg(i + 1));
        EXPECT_EQ(InterfaceName(link->index), link->name);
        EXPECT_EQ(LinkLabel(*link), QStringLiteral("mlk%1 10.77.%1.1/24").arg(i + 1).toStdString());
    }
    EXPECT_EQ(FindLink(links, "lo"), nullptr) << "loopback is no link to broadcast on";
}

// Every device answers once, whichever link it is on, and each answer names its link: on both
// socket paths, and again at a second discovery of the same control (the links are read again).
TEST_F(LinksTest, DiscoveryFindsEveryDeviceOnEveryLinkWithItsLink)
{
    for (const auto path : {LinkSocket::Path::Best, LinkSocket::Path::Portable}) {
        SCOPED_TRACE(path == LinkSocket::Path::Best ? "system path" : "portable path");
        TestOperations test(path);
        EXPECT_EQ(Discover(*test.operations), DeviceLinks);
        EXPECT_EQ(Discover(*test.operations), DeviceLinks);
    }
}

TEST_F(LinksTest, OneLinkOnlyReachesOnlyItsDevices)
{
    TestOperations test;
    const struct {
        const char* link;
        std::map<std::string, std::string> devices;
    } rows[] = {
        {"mlk1", {{"02AA00000101", "mlk1"}}},
        {"mlk2", {{"02AA00000201", "mlk2"}, {"02AA00000202", "mlk2"}}},
        {"mlk3", {{"02AA00000301", "mlk3"}}},
        {"", DeviceLinks},
    };
    DeviceTransport& control = *test.control;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.link);
        EXPECT_EQ(Discover(*test.operations, row.link), row.devices);
        EXPECT_EQ(control.Link(), row.link);
    }
    // A name that is no usable link is refused with its state, and nothing is sent.
    const struct {
        const char* name;
        const char* reason;
    } refused[] = {
        {"mlk9", "Socket Not Ready! Please check if the network is ready. (there is no interface named mlk9)"},
        {"lo", "Socket Not Ready! Please check if the network is ready. (lo is the loopback interface)"},
        {"eth0", "Socket Not Ready! Please check if the network is ready. (there is no interface named eth0)"},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.name);
        const DiscoveryStart start = test.operations->Discover({std::chrono::milliseconds(1500), row.name}, {});
        EXPECT_FALSE(start.started());
        EXPECT_EQ(start.code, ResultSocketNotReady);
        EXPECT_EQ(start.message, row.reason);
        EXPECT_TRUE(control.Pending().empty());
    }
    // The table control's own restriction: a name that is no usable link leaves the choice as it was.
    RkMorvControl tables(nullptr, nullptr);
    ASSERT_EQ(tables.SetLink("mlk2"), ResultOk);
    for (const char* name : {"mlk9", "lo", "eth0"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(tables.SetLink(name), ResultSocketNotReady);
        EXPECT_EQ(tables.Link(), "mlk2");
    }
}

// The device on a link without the default route, and the one outside every subnet of the host
// (which answers by broadcast), take a new address and are read back. The look before the set
// finds where each device is, and the set goes out on that link alone.
TEST_F(LinksTest, SetAndGetReachDevicesOffTheDefaultRouteAndOutsideTheSubnets)
{
    TestOperations test;
    const struct {
        const char* mac;
        const char* link;
        const char* ip;
    } rows[] = {
        {"02AA00000202", "mlk2", "10.77.2.42"},
        {"02AA00000301", "mlk3", "10.77.3.50"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mac);
        SetRequest request;
        request.mac = row.mac;
        request.ip = row.ip;
        request.netmask = "255.255.255.0";
        request.password = "pw";
        request.timeout = std::chrono::milliseconds(1000);
        request.check = DuplicateCheck::Discover;
        const std::optional<SetOutcome> outcome = SetToEnd(*test.operations, request);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->result, SetResult::Confirmed) << outcome->message;
        EXPECT_EQ(outcome->link, row.link);
        EXPECT_EQ(outcome->heldIp, row.ip);
        EXPECT_EQ(outcome->heldNetmask, "255.255.255.0");
        EXPECT_EQ(test.control->Link(), row.link);
    }
    // Sent on another link, the request never reaches the device: it expires.
    const std::optional<GetOutcome> got = GetToEnd(*test.operations, {"02AA00000301", "pw", std::chrono::milliseconds(1000), {}, "mlk1"});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->code, ResultTimeout);
    EXPECT_EQ(test.control->Link(), "mlk1");
}

TEST_F(LinksTest, MorvctlListsTheLinks)
{
    const Outcome plain = Morvctl({"links"});
    EXPECT_EQ(plain.exitCode, 0) << plain.err.toStdString();
    EXPECT_TRUE(plain.err.isEmpty()) << plain.err.toStdString();
    EXPECT_EQ(plain.out, "mlk1              10.77.1.1/24        10.77.1.255\n"
                         "mlk2              10.77.2.1/24        10.77.2.255\n"
                         "mlk3              10.77.3.1/24        10.77.3.255\n");
    const Outcome json = Morvctl({"links", "--json"});
    EXPECT_EQ(json.exitCode, 0) << json.err.toStdString();
    const QList<QByteArray> lines = json.out.split('\n');
    ASSERT_EQ(lines.size(), 4); // three lines and the empty rest after the last newline
    for (int i = 0; i < 3; ++i) {
        const QJsonObject object = QJsonDocument::fromJson(lines[i]).object();
        EXPECT_EQ(object.keys(), (QStringList{"address", "broadcast", "name", "prefix"}));
        EXPECT_EQ(object.value("name").toString(), QStringLiteral("mlk%1").arg(i + 1));
        EXPECT_EQ(object.value("address").toString(), QStringLiteral("10.77.%1.1").arg(i + 1));
        EXPECT_EQ(object.value("prefix").toInt(), 24);
        EXPECT_EQ(object.value("broadcast").toString(), QStringLiteral("10.77.%1.255").arg(i + 1));
    }
}

// The fifth column names the link; --interface restricts discovery, set and get to one.
TEST_F(LinksTest, MorvctlDiscoversSetsAndGetsOnEveryLinkOrOne)
{
    {
        SCOPED_TRACE("every link");
        const Outcome outcome = Morvctl({"discover", "--timeout", "1500"});
        EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
        std::map<std::string, std::string> seen;
        for (const QByteArray& line : outcome.out.split('\n')) {
            const QList<QByteArray> columns = line.simplified().split(' ');
            if (columns.size() == 5)
                seen[columns[0].toStdString()] = columns[4].toStdString();
            else
                EXPECT_TRUE(line.isEmpty()) << line.toStdString();
        }
        EXPECT_EQ(seen, DeviceLinks);
    }
    {
        SCOPED_TRACE("one link, as JSON");
        const Outcome outcome = Morvctl({"discover", "--timeout", "1500", "--json", "--interface", "mlk3"});
        EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
        const QJsonObject object = QJsonDocument::fromJson(outcome.out.trimmed()).object();
        EXPECT_EQ(object.value("mac").toString(), QStringLiteral("02AA00000301"));
        EXPECT_EQ(object.value("link").toString(), QStringLiteral("mlk3"));
    }
    {
        SCOPED_TRACE("set and get on the link outside the default route");
        const Outcome set = Morvctl({"set", "02AA00000201", "10.77.2.77", "255.255.255.0", "--password-stdin",
                                     "--interface", "mlk2", "--timeout", "1000"},
                                    "pw\n");
        EXPECT_EQ(set.exitCode, 0) << set.err.toStdString();
        EXPECT_EQ(set.out, "02AA00000201 : Set OK !\n02AA00000201 : read back 10.77.2.77 255.255.255.0\n");
        const Outcome get = Morvctl({"get", "02AA00000201", "--password-stdin", "--timeout", "1000"}, "pw\n");
        EXPECT_EQ(get.exitCode, 0) << get.err.toStdString();
        EXPECT_EQ(get.out, "10.77.2.77       255.255.255.0\n");
    }
    {
        SCOPED_TRACE("a link with no device of that MAC: the request expires");
        const Outcome get = Morvctl({"get", "02AA00000201", "--interface", "mlk1", "--timeout", "300"});
        EXPECT_EQ(get.exitCode, 9) << get.err.toStdString();
    }
    {
        SCOPED_TRACE("a name that is no usable link: refused, nothing sent");
        const Outcome outcome = Morvctl({"discover", "--interface", "lo"});
        EXPECT_EQ(outcome.exitCode, 64);
        EXPECT_EQ(outcome.out, QByteArray());
        EXPECT_EQ(outcome.err.count('\n'), 1);
        EXPECT_TRUE(outcome.err.contains("no usable link")) << outcome.err.toStdString();
        EXPECT_TRUE(outcome.err.contains("lo is the loopback interface")) << outcome.err.toStdString();
    }
}

// The look for a host that holds an address, as morvctl set makes it on a link: a host that holds
// it now is found by ARP although it ignores echo requests (14, with its MAC); one that has left it,
// its entry still in the kernel's table, refuses nothing. Without the right to ask on the link the
// set goes on with a warning, since that entry tells nothing.
TEST_F(LinksTest, MorvctlRefusesAnAddressHeldNowAndNotOneLeft)
{
    ASSERT_TRUE(net->Run(1, "sysctl", {"-qw", "net.ipv4.icmp_echo_ignore_all=1"}));
    ASSERT_TRUE(net->Run(1, "ip", {"addr", "add", "10.77.2.80/24", "dev", "eth0"}));
    auto restore = qScopeGuard([] {
        net->Run(1, "ip", {"addr", "del", "10.77.2.80/24", "dev", "eth0"});
        net->Run(1, "sysctl", {"-qw", "net.ipv4.icmp_echo_ignore_all=0"});
    });
    QString link; // "eth0@ifN  UP  aa:bb:cc:dd:ee:ff  <...>"
    ASSERT_TRUE(net->Run(1, "ip", {"-br", "link", "show", "dev", "eth0"}, &link));
    const QString mac = link.simplified().section(' ', 2, 2);
    ASSERT_EQ(mac.size(), 17) << link.toStdString();
    const QByteArray holder = QString(mac).remove(':').toUpper().toLatin1();
    const QStringList set = {"set", "02AA00000201", "10.77.2.80", "255.255.255.0", "--password-stdin",
                             "--interface", "mlk2", "--timeout", "1000"};
    {
        SCOPED_TRACE("held now, silent to echoes");
        const Outcome outcome = Morvctl(set, "pw\n");
        EXPECT_EQ(outcome.exitCode, 14) << outcome.err.toStdString();
        EXPECT_EQ(outcome.err.toStdString(), ("Address already in use! (10.77.2.80 is held by " + holder
                                              + " on link mlk2) Use --force to send it anyway.\n")
                                                 .toStdString());
        EXPECT_EQ(outcome.out, QByteArray());
    }

    // The host leaves the address; the kernel's entry for it stays, as fresh as the kernel keeps one.
    ASSERT_TRUE(net->Run(1, "ip", {"addr", "del", "10.77.2.80/24", "dev", "eth0"}));
    ASSERT_TRUE(net->Run(-1, "ip", {"neigh", "replace", "10.77.2.80", "lladdr", mac, "nud", "reachable", "dev",
                                    "mlk2"}));
    {
        SCOPED_TRACE("left, its entry still there");
        const Outcome outcome = Morvctl(set, "pw\n");
        EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
        EXPECT_EQ(outcome.out.toStdString(), "02AA00000201 : Set OK !\n02AA00000201 : read back 10.77.2.80 255.255.255.0\n");
        EXPECT_EQ(outcome.err.toStdString(), "");
    }
    {
        SCOPED_TRACE("left, asked without the right to send link frames");
        QString entry;
        net->Run(-1, "ip", {"neigh", "show", "10.77.2.80", "dev", "mlk2"}, &entry);
        ASSERT_FALSE(entry.trimmed().isEmpty());
        const ProgramOutput outcome =
            RunProgram(QStringLiteral("setpriv"),
                       QStringList{"--bounding-set", "-net_raw", "--inh-caps", "-net_raw", "--",
                                   ProgramPath(QStringLiteral("morvctl"))}
                           + QStringList{"set", "02AA00000201", "10.77.2.81", "255.255.255.0", "--password-stdin",
                                         "--interface", "mlk2", "--timeout", "1000"},
                       "pw\n");
        // 10.77.2.81 has no entry: the kernel asks and nobody answers, so it is free, no warning.
        EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
        EXPECT_EQ(outcome.err.toStdString(), "");
        const ProgramOutput left = RunProgram(QStringLiteral("setpriv"),
                                              QStringList{"--bounding-set", "-net_raw", "--inh-caps", "-net_raw", "--",
                                                          ProgramPath(QStringLiteral("morvctl"))}
                                                  + set,
                                              "pw\n");
        EXPECT_EQ(left.exitCode, 0) << left.err.toStdString();
        EXPECT_EQ(left.out.toStdString(), "02AA00000201 : Set OK !\n02AA00000201 : read back 10.77.2.80 255.255.255.0\n");
        EXPECT_TRUE(left.err.startsWith("morvctl: warning: whether 10.77.2.80 is held by another host could not be told "
                                        "on link mlk2: the kernel's entry for 10.77.2.80 ("
                                        + holder + ", "))
            << left.err.toStdString();
        EXPECT_TRUE(left.err.contains("this process may not ask on the link itself (it lacks CAP_NET_RAW)"))
            << left.err.toStdString();
        EXPECT_EQ(left.err.count('\n'), 1) << left.err.toStdString();
    }
}

} // namespace
} // namespace morv::test
