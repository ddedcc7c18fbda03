// SPDX-License-Identifier: Apache-2.0
// Sorting, copying and the status texts of the device list.
#include "ui/DeviceListText.h"
#include "ui/DeviceSortModel.h"
#include "ui/ListClipboard.h"

#include <QAbstractItemModelTester>

#include <gtest/gtest.h>

namespace morv {
namespace {

// Checks the pure text and number helpers against tables of literal inputs and results, and checks
// sorting through a live pair of models. In the sorting tests, rows go into the source list model
// and are read back through the sort model on top of it, so an expected order covers both the
// comparison and the mapping between the two. The copy tests need no model: they build a row
// directly and compare the text that results.
DeviceRow Row(const QString& mac, const QString& module, const QString& ip, const QString& mask,
              const QString& link = QString())
{
    // The time last seen is not given here, so a row counts as never heard until setSeen() gives
    // it one.
    return {mac, module, ip, mask, link};
}

TEST(Ipv4Number, AcceptsOnlyFourDecimalNumbersUpTo255)
{
    struct Case {
        const char* text;
        std::optional<uint32_t> expected;
    };
    // A leading zero does not mean octal: "010" is 10, hence 0x0A in the last byte. Zeros do not
    // stretch a number without limit either, as "0004" is refused for its four digits although its
    // value would fit. A trailing space or an empty part makes the whole text no address.
    const Case cases[] = {
        {"0.0.0.0", 0u},
        {"192.168.1.2", 0xC0A80102u},
        {"255.255.255.255", 0xFFFFFFFFu},
        {"10.0.0.010", 0x0A00000Au},
        {"9.255.0.1", 0x09FF0001u},
        {"256.0.0.1", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"1..2.3", std::nullopt},
        {"1.2.3.", std::nullopt},
        {".1.2.3", std::nullopt},
        {"1.2.3.4 ", std::nullopt},
        {"1.2.3.0004", std::nullopt},
        {"a.b.c.d", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Ipv4Number(QString::fromLatin1(c.text)), c.expected);
    }
}

// The order of the members matters: the sort model takes the address of the list model, and the
// tester that of the sort model, so each is built after what it points to and destroyed before it.
// The tester checks the sort model's signals and indexes during every test of this fixture and
// aborts on a broken rule.
class DeviceSortTest : public ::testing::Test {
protected:
    // Reads the display texts from top to bottom in the sort model's order, not in the order of
    // the source list.
    QStringList Column(int column) const
    {
        QStringList texts;
        for (int row = 0; row < sorted.rowCount(); ++row)
            texts << sorted.index(row, column).data().toString();
        return texts;
    }
    void Add(const QString& mac, const QString& ip, const QString& mask = QStringLiteral("255.255.255.0"),
             const QString& module = QStringLiteral("M"), const QString& link = QStringLiteral("eth0"))
    {
        // The result is dropped, so a MAC used twice in a test would leave the first row as it is
        // without a failure here.
        devices.prependIfNew(Row(mac, module, ip, mask, link));
    }

    DeviceListModel devices;
    DeviceSortModel sorted{&devices};
    QAbstractItemModelTester tester{&sorted, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(DeviceSortTest, NewestOnTopUntilAColumnIsChosen)
{
    Add("000000000001", "10.0.0.9");
    Add("000000000002", "10.0.0.10");
    Add("000000000003", "10.0.0.1");
    EXPECT_EQ(Column(DeviceListModel::ColumnMac), (QStringList{"000000000003", "000000000002", "000000000001"}));
    EXPECT_EQ(sorted.rowAt(0).mac, "000000000003");
}

TEST_F(DeviceSortTest, AddressesAndNetmasksSortAsNumbersAndASecondSortReverses)
{
    // As texts "10.0.0.10" < "10.0.0.9" and "9.1.1.1" > "10.0.0.1": as numbers the other way round.
    Add("000000000001", "10.0.0.9", "255.255.0.0");
    Add("000000000002", "10.0.0.10", "255.0.0.0");
    Add("000000000003", "9.1.1.1", "255.255.255.128");
    Add("000000000004", "not an address", "255.255.255.0");
    Add("000000000005", "192.168.1.1", "255.255.255.0");

    sorted.sort(DeviceListModel::ColumnIp, Qt::AscendingOrder);
    EXPECT_EQ(Column(DeviceListModel::ColumnIp),
              (QStringList{"9.1.1.1", "10.0.0.9", "10.0.0.10", "192.168.1.1", "not an address"}));
    sorted.sort(DeviceListModel::ColumnIp, Qt::DescendingOrder);
    // Descending order is the full reverse, so the text that is no address moves from the bottom
    // to the top.
    EXPECT_EQ(Column(DeviceListModel::ColumnIp),
              (QStringList{"not an address", "192.168.1.1", "10.0.0.10", "10.0.0.9", "9.1.1.1"}));

    // Equal netmasks keep the newest first.
    sorted.sort(DeviceListModel::ColumnNetmask, Qt::AscendingOrder);
    EXPECT_EQ(Column(DeviceListModel::ColumnMac),
              (QStringList{"000000000002", "000000000001", "000000000005", "000000000004", "000000000003"}));

    // A device that answers while the list is sorted goes to its place; the MAC still finds it.
    sorted.sort(DeviceListModel::ColumnIp, Qt::AscendingOrder);
    Add("000000000006", "10.0.0.20");
    EXPECT_EQ(Column(DeviceListModel::ColumnIp),
              (QStringList{"9.1.1.1", "10.0.0.9", "10.0.0.10", "10.0.0.20", "192.168.1.1", "not an address"}));
    EXPECT_TRUE(devices.contains("000000000006"));
    EXPECT_EQ(sorted.rowAt(3).mac, "000000000006");

    // Back to no column: the order of arrival again.
    sorted.sort(-1);
    EXPECT_EQ(Column(DeviceListModel::ColumnMac).first(), "000000000006");
}

TEST_F(DeviceSortTest, TextColumnsSortIgnoringLetterCaseFirst)
{
    Add("000000000001", "10.0.0.1", "255.0.0.0", "beta", "eth1");
    Add("000000000002", "10.0.0.2", "255.0.0.0", "Alpha", "eth0");
    Add("000000000003", "10.0.0.3", "255.0.0.0", "alpha", "eth2");
    sorted.sort(DeviceListModel::ColumnModule, Qt::AscendingOrder);
    // "Alpha" and "alpha" are equal with case folded, so the exact comparison decides, and "A" has
    // the lower code. Order of arrival would put "alpha", the newer row, first.
    EXPECT_EQ(Column(DeviceListModel::ColumnModule), (QStringList{"Alpha", "alpha", "beta"}));
    sorted.sort(DeviceListModel::ColumnLink, Qt::DescendingOrder);
    EXPECT_EQ(Column(DeviceListModel::ColumnLink), (QStringList{"eth2", "eth1", "eth0"}));
}

// Each copy command copies its text as the list shows it: a copied row is one line of five fields,
// whatever the device put in them.
TEST(DeviceCopyText, EachCommandCopiesItsTextAsTheListShowsIt)
{
    const DeviceRow row = Row("00A0C9000001", QString::fromUtf8("Hall\t1\nGer\u00e4t"), "10.0.0.2", "255.0.0.0", "eth1");
    const DeviceRow hostile =
        Row("00A0C9000002", QString::fromUtf8("a\u000bb\u000c\u001c\u001d\u001e\u0085\u2028\u2029\u001b[2Jrlo\u202etxt.exe"),
            "10.0.0.3", "255.255.0.0", QString::fromUtf8("we\u2066ird"));
    struct Case {
        const char* name;
        DeviceRow row;
        CopyWhat what;
        QString expected;
    };
    // In the expected texts a single \t is a real tab between fields, while a doubled backslash
    // starts an escape as visible text. The ä stays as it is, since only control characters and
    // the like are escaped. An unknown link still leaves its tab at the end, so the row keeps five
    // fields.
    const Case cases[] = {
        {"MAC", row, CopyWhat::Mac, "00A0C9000001"},
        {"IP", row, CopyWhat::Ip, "10.0.0.2"},
        {"row", row, CopyWhat::Row, QString::fromUtf8("00A0C9000001\tHall\\x091\\x0aGer\u00e4t\t10.0.0.2\t255.0.0.0\teth1")},
        {"hostile row", hostile, CopyWhat::Row,
         "00A0C9000002\ta\\x0bb\\x0c\\x1c\\x1d\\x1e\\x85\\u2028\\u2029\\x1b[2Jrlo\\u202etxt.exe\t10.0.0.3\t"
         "255.255.0.0\twe\\u2066ird"},
        {"row of unknown link", Row("00A0C9000001", "m", "1.2.3.4", "255.0.0.0"), CopyWhat::Row,
         "00A0C9000001\tm\t1.2.3.4\t255.0.0.0\t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CopyText(c.row, c.what), c.expected);
    }
}

TEST(DeviceLastSeen, AgeInWholeUnits)
{
    // The values sit on both sides of each change of unit. Division rounds down: 3'599'999 ms is
    // 3599 s, which gives 59 min. A negative age, as from a clock set back, counts as zero.
    const struct {
        qint64 ms;
        const char* text;
    } cases[] = {
        {-5, "now"}, {0, "now"}, {999, "now"}, {1000, "1 s ago"}, {4999, "4 s ago"}, {59'999, "59 s ago"},
        {60'000, "1 min ago"}, {3'599'999, "59 min ago"}, {3'600'000, "1 h ago"}, {86'399'999, "23 h ago"},
        {86'400'000, "1 d ago"}, {10 * 86'400'000LL, "10 d ago"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ms);
        EXPECT_EQ(LastSeenText(c.ms), QString::fromLatin1(c.text));
    }
}

// By last seen: the most recent first in ascending order, never-seen rows last; a second sort
// reverses.
TEST_F(DeviceSortTest, LastSeenSortsByTime)
{
    qint64 now = 100'000;
    devices.setClock([&now] { return now; });
    Add("000000000001", "10.0.0.1");
    Add("000000000002", "10.0.0.2");
    Add("000000000003", "10.0.0.3");
    Add("000000000004", "10.0.0.4");
    devices.setSeen("000000000001", 90'000);
    devices.setSeen("000000000002", 99'000);
    devices.setSeen("000000000003", 20'000);
    // With the clock at 100'000 the ages are 10 s, 1 s and 80 s, the last shown as "1 min ago".
    // Device 4 was never seen, so its cell is empty and it goes last, or first when descending.
    sorted.sort(DeviceListModel::ColumnLastSeen, Qt::AscendingOrder);
    EXPECT_EQ(Column(DeviceListModel::ColumnMac),
              (QStringList{"000000000002", "000000000001", "000000000003", "000000000004"}));
    EXPECT_EQ(Column(DeviceListModel::ColumnLastSeen), (QStringList{"1 s ago", "10 s ago", "1 min ago", ""}));
    sorted.sort(DeviceListModel::ColumnLastSeen, Qt::DescendingOrder);
    EXPECT_EQ(Column(DeviceListModel::ColumnMac),
              (QStringList{"000000000004", "000000000003", "000000000001", "000000000002"}));
}

TEST(DeviceStatusText, SaysWhatTheListHoldsAndWhatTheProgramDoes)
{
    EXPECT_EQ(SearchingText(0), QString::fromUtf8("Searching… 0 devices"));
    EXPECT_EQ(SearchingText(10000), QString::fromUtf8("Searching… 10000 devices"));
    EXPECT_EQ(DevicesText(0), "0 devices");
    EXPECT_EQ(DevicesText(1), "1 device");
    EXPECT_EQ(DevicesText(2), "2 devices");
    EXPECT_EQ(WatchingText(12, 0), "12 devices");
    EXPECT_EQ(WatchingText(12, 3), "12 devices, 3 gone");
    // The gone part is appended to the finished devices text, so lost answers come before it; each
    // part is left out when its count is zero.
    EXPECT_EQ(WatchingText(1, 1, 2), "1 device, 2 answers lost, 1 gone");
    EXPECT_EQ(ClosingText(1), "Closing: waiting for 1 outstanding request");
    EXPECT_EQ(ClosingText(3), "Closing: waiting for 3 outstanding requests");
}

} // namespace
} // namespace morv
