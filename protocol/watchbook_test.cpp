// SPDX-License-Identifier: Apache-2.0
// The watch's bookkeeping, round by round with the time handed in: appeared, changed, gone after
// the rounds that lost nothing, back; a round that lost answers declares nobody gone.
#include "protocol/watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morv {
namespace {

DiscoveredDevice Device(const std::string& mac, const std::string& ip = "10.0.0.1",
                        const std::string& netmask = "255.255.255.0", const std::string& link = "eth0")
{
    return DiscoveredDevice{mac, "MOD", ip, netmask, link};
}

// One round: the devices heard at `now`, then its end. The events as "kind MAC" texts.
std::vector<std::string> Round(WatchBook& book, const std::vector<DiscoveredDevice>& heard, bool lostNothing,
                               int64_t now = 1000, std::vector<WatchEvent>* all = nullptr)
{
    std::vector<WatchEvent> events;
    for (const DiscoveredDevice& device : heard)
        book.Heard(device, now, events);
    book.RoundEnded(lostNothing, events);
    std::vector<std::string> texts;
    for (const WatchEvent& event : events)
        texts.push_back(std::string(WatchEventName(event.kind)) + " " + event.device.mac);
    if (all)
        *all = events;
    return texts;
}

using Texts = std::vector<std::string>;

TEST(WatchBook, FirstAnswerAppearsAndTheSameAnswerAgainIsNothing)
{
    WatchBook book;
    EXPECT_EQ(Round(book, {Device("A"), Device("B")}, true), (Texts{"appeared A", "appeared B"}));
    EXPECT_EQ(Round(book, {Device("B"), Device("A")}, true), Texts{});
    EXPECT_EQ(book.size(), 2u);
    EXPECT_EQ(book.goneCount(), 0u);
}

// Each value that can change is named in the event's bits, with the values before in `was`.
TEST(WatchBook, ChangedNamesTheValuesAndKeepsWhatWas)
{
    struct Row {
        const char* name;
        DiscoveredDevice now;
        unsigned bits;
    } rows[] = {
        {"ip", Device("A", "10.0.0.9"), WatchIp},
        {"netmask", Device("A", "10.0.0.1", "255.255.0.0"), WatchNetmask},
        {"link", Device("A", "10.0.0.1", "255.255.255.0", "eth1"), WatchLink},
        {"module", DiscoveredDevice{"A", "OTHER", "10.0.0.1", "255.255.255.0", "eth0"}, WatchModule},
        {"ip and netmask", Device("A", "10.1.0.1", "255.0.0.0"), WatchIp | WatchNetmask},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WatchBook book;
        Round(book, {Device("A")}, true, 1000);
        std::vector<WatchEvent> events;
        EXPECT_EQ(Round(book, {row.now}, true, 2000, &events), Texts{"changed A"});
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].changed, row.bits);
        EXPECT_EQ(events[0].was.ip, "10.0.0.1");
        EXPECT_EQ(events[0].was.netmask, "255.255.255.0");
        EXPECT_EQ(events[0].device.ip, row.now.ip);
        EXPECT_EQ(events[0].lastSeen, 2000);
        // The book holds the new values: the same answer again is nothing.
        EXPECT_EQ(Round(book, {row.now}, true), Texts{});
    }
}

// Gone after N rounds that lost nothing; the last-seen time stays that of the last answer.
TEST(WatchBook, GoneAfterTheRoundsThatLostNothingAndBackWhenItAnswers)
{
    for (const int goneAfter : {1, 2, 3, 5}) {
        SCOPED_TRACE(goneAfter);
        WatchBook book(goneAfter);
        Round(book, {Device("A"), Device("B")}, true, 1000);
        for (int missed = 1; missed < goneAfter; ++missed)
            EXPECT_EQ(Round(book, {Device("B")}, true, 1000 + missed), Texts{}) << "round " << missed;
        std::vector<WatchEvent> events;
        EXPECT_EQ(Round(book, {Device("B")}, true, 9000, &events), Texts{"gone A"});
        EXPECT_EQ(events.at(0).lastSeen, 1000);
        EXPECT_EQ(book.goneCount(), 1u);
        EXPECT_TRUE(book.Find("A")->gone);
        // Gone once: further rounds tell nothing more.
        EXPECT_EQ(Round(book, {Device("B")}, true), Texts{});
        EXPECT_EQ(Round(book, {Device("A"), Device("B")}, true, 12000, &events), Texts{"back A"});
        EXPECT_EQ(events.at(0).lastSeen, 12000);
        EXPECT_EQ(book.goneCount(), 0u);
        EXPECT_EQ(book.size(), 2u);
    }
}

// A round that lost answers neither counts a miss nor clears the misses counted: only rounds that
// heard every device that answers can say one did not.
TEST(WatchBook, ARoundThatLostAnswersDeclaresNobodyGone)
{
    WatchBook book(3);
    Round(book, {Device("A"), Device("B")}, true);
    EXPECT_EQ(Round(book, {Device("B")}, true), Texts{});
    EXPECT_EQ(Round(book, {Device("B")}, true), Texts{});
    for (int lossy = 0; lossy < 10; ++lossy)
        EXPECT_EQ(Round(book, {}, false), Texts{}) << "lossy round " << lossy;
    EXPECT_EQ(book.Find("A")->missed, 2);
    EXPECT_EQ(book.Find("B")->missed, 0);
    EXPECT_EQ(Round(book, {Device("B")}, true), Texts{"gone A"});
}

// An answer clears the misses: only consecutive misses count.
TEST(WatchBook, AnAnswerBetweenMissesStartsTheCountAgain)
{
    WatchBook book(2);
    Round(book, {Device("A")}, true);
    EXPECT_EQ(Round(book, {}, true), Texts{});
    EXPECT_EQ(Round(book, {Device("A")}, true), Texts{});
    EXPECT_EQ(Round(book, {}, true), Texts{});
    EXPECT_EQ(Round(book, {}, true), Texts{"gone A"});
}

// Back with other values than before it went tells both.
TEST(WatchBook, BackWithOtherValuesIsBackThenChanged)
{
    WatchBook book(1);
    Round(book, {Device("A")}, true);
    EXPECT_EQ(Round(book, {}, true), Texts{"gone A"});
    std::vector<WatchEvent> events;
    EXPECT_EQ(Round(book, {Device("A", "10.0.0.7")}, true, 5000, &events), (Texts{"back A", "changed A"}));
    EXPECT_EQ(events.at(1).was.ip, "10.0.0.1");
    EXPECT_EQ(events.at(1).changed, unsigned(WatchIp));
}

// The book keeps one entry per device ever heard, gone or not; removing the gone ones frees them
// and a removed device that answers again appears again.
TEST(WatchBook, OneEntryPerDeviceAndRemovingTheGone)
{
    WatchBook book(1);
    std::vector<DiscoveredDevice> many;
    for (int i = 0; i < 100; ++i)
        many.push_back(Device("D" + std::to_string(i)));
    for (int round = 0; round < 5; ++round)
        Round(book, many, true);
    EXPECT_EQ(book.size(), 100u);
    many.resize(60);
    EXPECT_EQ(Round(book, many, true).size(), 40u);
    for (int round = 0; round < 5; ++round)
        EXPECT_EQ(Round(book, many, true), Texts{});
    EXPECT_EQ(book.size(), 100u);
    EXPECT_EQ(book.goneCount(), 40u);
    EXPECT_EQ(book.RemoveGone(), 40u);
    EXPECT_EQ(book.size(), 60u);
    EXPECT_EQ(book.goneCount(), 0u);
    many.push_back(Device("D99"));
    EXPECT_EQ(Round(book, many, true), Texts{"appeared D99"});
}

TEST(WatchBook, EventNames)
{
    EXPECT_STREQ(WatchEventName(WatchEventKind::Appeared), "appeared");
    EXPECT_STREQ(WatchEventName(WatchEventKind::Changed), "changed");
    EXPECT_STREQ(WatchEventName(WatchEventKind::Gone), "gone");
    EXPECT_STREQ(WatchEventName(WatchEventKind::Back), "back");
}

} // namespace
} // namespace morv
