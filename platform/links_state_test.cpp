// SPDX-License-Identifier: Apache-2.0
// The state of a link by its name, on interfaces made for the test inside its private network
// namespace (veth pairs and a tun device that stay in it): what UsableLinks counts, and why the
// others are not counted.
#include "platform/links.h"

#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

namespace morv {
namespace {

bool Ip(const QStringList& arguments)
{
    return QProcess::execute(QStringLiteral("ip"), arguments) == 0;
}

class LinkStateTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        made = Ip({"link", "add", "lst0", "type", "veth", "peer", "name", "lst0p"})
            && Ip({"addr", "add", "10.78.0.1/24", "brd", "+", "dev", "lst0"}) && Ip({"link", "set", "lst0", "up"})
            && Ip({"link", "add", "lst1", "type", "veth", "peer", "name", "lst1p"})
            && Ip({"addr", "add", "10.78.1.1/24", "brd", "+", "dev", "lst1"}) // never set up
            && Ip({"link", "add", "lst2", "type", "veth", "peer", "name", "lst2p"})
            && Ip({"link", "set", "lst2", "up"}) // up, no address
            && Ip({"tuntap", "add", "lst3", "mode", "tun"})
            && Ip({"addr", "add", "10.78.3.1/24", "dev", "lst3"}) && Ip({"link", "set", "lst3", "up"});
    }
    static void TearDownTestSuite()
    {
        for (const char* name : {"lst0", "lst1", "lst2", "lst3"})
            Ip({"link", "del", name});
    }
    void SetUp() override { ASSERT_TRUE(made) << "the test's links could not be made"; }

    inline static bool made = false;
};

TEST_F(LinkStateTest, EachNameHasItsStateAndReason)
{
    const struct {
        const char* name;
        LinkState state;
        const char* reason;
    } rows[] = {
        {"lst0", LinkState::Usable, ""},
        {"lst1", LinkState::Down, "link lst1 is down"},
        {"lst2", LinkState::NoIpv4, "link lst2 has no IPv4 address"},
        {"lst3", LinkState::NoBroadcast, "link lst3 cannot broadcast"},
        {"lo", LinkState::Loopback, "lo is the loopback interface"},
        {"lst9", LinkState::Missing, "there is no interface named lst9"},
        {"", LinkState::Missing, "there is no interface named "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const LinkState state = StateOfLink(row.name);
        EXPECT_EQ(state, row.state);
        EXPECT_EQ(DescribeLinkState(row.name, state), row.reason);
    }
    // UsableLinks counts exactly the usable one.
    const std::vector<NetworkLink> usable = UsableLinks();
    ASSERT_EQ(usable.size(), 1u);
    EXPECT_EQ(usable[0].name, "lst0");
}

TEST_F(LinkStateTest, ALinkThatGoesDownIsDownAtOnce)
{
    ASSERT_EQ(StateOfLink("lst0"), LinkState::Usable);
    ASSERT_TRUE(Ip({"link", "set", "lst0", "down"}));
    EXPECT_EQ(StateOfLink("lst0"), LinkState::Down);
    EXPECT_TRUE(UsableLinks().empty());
    ASSERT_TRUE(Ip({"link", "set", "lst0", "up"}));
    EXPECT_EQ(StateOfLink("lst0"), LinkState::Usable);
}

} // namespace
} // namespace morv
