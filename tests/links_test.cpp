// A host with three links, built inside the test's private namespace: the default route on the
// first, two devices on the second, and on the third a device whose own address lies outside the
// host's subnets and which answers by limited broadcast. Requests go out on every link (or on the
// one chosen), answers name the link they arrived on, and set and get reach devices on links
// without the default route and outside the host's subnets: through the control and through
// morvctl.
#include "platform/links.h"
#include "protocol/control_test_support.h"
#include "tests/support/link_topology.h"
#include "tests/support/private_network.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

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

    std::unique_ptr<RkMorvControl> MakeControl(LinkSocket::Path path = LinkSocket::Path::Best)
    {
        auto control = std::make_unique<RkMorvControl>(nullptr, nullptr, QHostAddress(QHostAddress::Broadcast), path);
        EXPECT_TRUE(control->SocketReady());
        control->RegisterTable(DiscoveryTable);
        control->RegisterTable(AddressTable);
        return control;
    }

    // MAC -> link of every answer to one discovery; a MAC that answered twice shows as "twice".
    std::map<std::string, std::string> Discover(RkMorvControl& control)
    {
        Recorder recorder;
        EXPECT_EQ(control.SetTimeout(1500), ResultOk);
        control.SetTarget("000000000000", "");
        EXPECT_GE(control.SendRequest(DiscoveryTable, CommandDiscover, recorder.Handler()), 0);
        EXPECT_TRUE(WaitUntil([&] { return !recorder.reports.empty() && recorder.reports.back().code == ResultTimeout; },
                            3000));
        std::map<std::string, std::string> seen;
        for (const Report& report : recorder.reports) {
            if (report.code == ResultTimeout) {
                EXPECT_EQ(report.link, "") << "an expiry names no link";
                continue;
            }
            EXPECT_EQ(report.code, ResultOk);
            const std::string mac = report.values[1];
            seen[mac] = seen.count(mac) ? "twice" : report.link;
        }
        return seen;
    }

    // Sends a set or get to `mac` and waits for its one report.
    Report Address(RkMorvControl& control, uint8_t command, const char* mac, const char* ip = nullptr,
                   const char* netmask = nullptr)
    {
        if (ip)
            AddressTable[0].value = ip;
        if (netmask)
            AddressTable[1].value = netmask;
        Recorder recorder;
        EXPECT_EQ(control.SetTimeout(1000), ResultOk);
        control.SetTarget(mac, "pw");
        EXPECT_GE(control.SendRequest(AddressTable, command, recorder.Handler()), 0);
        EXPECT_TRUE(WaitUntil([&] { return !recorder.reports.empty(); }, 3000));
        if (recorder.reports.empty()) {
            Report none;
            none.code = 1; // no result code: nothing was reported
            return none;
        }
        return recorder.reports.front();
    }

    struct Outcome {
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };
    static Outcome Morvctl(const QStringList& arguments, const QByteArray& input = {})
    {
        QProcess process;
        process.start(ProgramPath(QStringLiteral("morvctl")), arguments);
        process.write(input);
        process.closeWriteChannel();
        Outcome outcome;
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished();
            return outcome;
        }
        outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        outcome.out = process.readAllStandardOutput();
        outcome.err = process.readAllStandardError();
        return outcome;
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
        auto control = MakeControl(path);
        EXPECT_EQ(Discover(*control), DeviceLinks);
        EXPECT_EQ(Discover(*control), DeviceLinks);
    }
}

TEST_F(LinksTest, OneLinkOnlyReachesOnlyItsDevices)
{
    auto control = MakeControl();
    const struct {
        const char* link;
        std::map<std::string, std::string> devices;
    } rows[] = {
        {"mlk1", {{"02AA00000101", "mlk1"}}},
        {"mlk2", {{"02AA00000201", "mlk2"}, {"02AA00000202", "mlk2"}}},
        {"mlk3", {{"02AA00000301", "mlk3"}}},
        {"", DeviceLinks},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.link);
        ASSERT_EQ(control->SetLink(row.link), ResultOk);
        EXPECT_EQ(control->Link(), row.link);
        EXPECT_EQ(Discover(*control), row.devices);
    }
    // A name that is no usable link leaves the choice as it was.
    ASSERT_EQ(control->SetLink("mlk2"), ResultOk);
    for (const char* name : {"mlk9", "lo", "eth0"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(control->SetLink(name), ResultSocketNotReady);
        EXPECT_EQ(control->Link(), "mlk2");
    }
}

// The device on a link without the default route, and the one outside every subnet of the host
// (which answers by broadcast), take a new address; get reads it back.
TEST_F(LinksTest, SetAndGetReachDevicesOffTheDefaultRouteAndOutsideTheSubnets)
{
    auto control = MakeControl();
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
        const Report set = Address(*control, CommandSet, row.mac, row.ip, "255.255.255.0");
        EXPECT_EQ(set.code, ResultOk) << set.message;
        EXPECT_EQ(set.link, row.link);
        const Report get = Address(*control, CommandGet, row.mac);
        EXPECT_EQ(get.code, ResultOk) << get.message;
        EXPECT_EQ(get.link, row.link);
        ASSERT_EQ(get.values.size(), 2u);
        EXPECT_EQ(get.values[0], row.ip);
        EXPECT_EQ(get.values[1], "255.255.255.0");
    }
    // Restricted to another link, the request never reaches the device: it expires.
    ASSERT_EQ(control->SetLink("mlk1"), ResultOk);
    EXPECT_EQ(Address(*control, CommandGet, "02AA00000301").code, ResultTimeout);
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
        EXPECT_EQ(set.out, "02AA00000201 : Set OK !\n");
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
    }
}

} // namespace
} // namespace morv::test
