// SPDX-License-Identifier: Apache-2.0
#include "ui/DeviceListModel.h"

#include "protocol/devicetext.h"
#include "ui/RowColors.h"

#include <QAbstractItemModelTester>
#include <QDateTime>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace morv {
namespace {

DeviceRow Row(const char* mac, const char* module = "M", const char* ip = "10.0.0.1",
              const char* mask = "255.0.0.0")
{
    return {QString::fromLatin1(mac), QString::fromUtf8(module), QString::fromLatin1(ip),
            QString::fromLatin1(mask), QString()};
}

QStringList Captions(const DeviceListModel& model)
{
    QStringList captions;
    for (int row = 0; row < model.rowCount(); ++row)
        captions << model.index(row, DeviceListModel::ColumnMac).data().toString();
    return captions;
}

class DeviceListModelTest : public ::testing::Test {
protected:
    DeviceListModel model;
    // Checks every signal and index the model gives against the rules of item models.
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(DeviceListModelTest, NewRowsGoOnTopAndEachMacIsListedOnce)
{
    EXPECT_TRUE(model.prependIfNew(Row("000000000001", "first", "10.0.0.1")));
    EXPECT_TRUE(model.prependIfNew(Row("000000000002", "second", "10.0.0.2")));
    EXPECT_TRUE(model.prependIfNew(Row("000000000003", "third", "10.0.0.3")));
    // The second answer of a listed device changes nothing, whatever it carries.
    EXPECT_FALSE(model.prependIfNew(Row("000000000002", "again", "10.9.9.9")));

    EXPECT_EQ(Captions(model), (QStringList{"000000000003", "000000000002", "000000000001"}));
    EXPECT_EQ(model.index(1, DeviceListModel::ColumnModule).data().toString(), "second");
    EXPECT_EQ(model.index(1, DeviceListModel::ColumnIp).data().toString(), "10.0.0.2");
    EXPECT_EQ(model.index(2, DeviceListModel::ColumnNetmask).data().toString(), "255.0.0.0");
    EXPECT_EQ(model.rowAt(0).module, "third");
    EXPECT_TRUE(model.contains("000000000001"));
    EXPECT_FALSE(model.contains("000000000004"));
}

// The cells show device texts as morvctl does: every control character, separator and bidirectional
// control escaped, so no text acts on the list, breaks its row or reorders itself; the row keeps
// the text as sent, for an export.
TEST_F(DeviceListModelTest, CellsShowDeviceTextsEscaped)
{
    const struct {
        const char* name;
        const char* module; // UTF-8
        QString shown;
    } rows[] = {
        {"plain", "MORV-100", "MORV-100"},
        {"right-to-left override", "rlo\xe2\x80\xaetxt.exe", "rlo\\u202etxt.exe"},
        {"line breaks", "a\nb\rc\x0b" "d\x0c" "e", "a\\x0ab\\x0dc\\x0bd\\x0ce"},
        {"FS GS RS ESC", "\x1c\x1d\x1e\x1b[1m", "\\x1c\\x1d\\x1e\\x1b[1m"},
        {"NEL and the separators", "a\xc2\x85" "b\xe2\x80\xa8" "c\xe2\x80\xa9" "d", "a\\x85b\\u2028c\\u2029d"},
        {"isolates", "\xe2\x81\xa7x\xe2\x81\xa9", "\\u2067x\\u2069"},
        {"a backslash of its own", "a\\u202e", "a\\\\u202e"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        model.clear();
        ASSERT_TRUE(model.prependIfNew(Row("000000000001", row.module)));
        const QModelIndex cell = model.index(0, DeviceListModel::ColumnModule);
        EXPECT_EQ(cell.data(Qt::DisplayRole).toString(), row.shown);
        EXPECT_EQ(cell.data(Qt::ToolTipRole).toString(), row.shown);
        EXPECT_EQ(model.rowAt(0).module, QString::fromUtf8(row.module));
    }
}

// A later answer's link and a read-back's address change a listed row in place, shown or still
// waiting for its batch; the view hears of each change of a shown row.
TEST_F(DeviceListModelTest, ARowsLinkAndAddressChangeInPlace)
{
    model.prependIfNew(Row("000000000001", "first", "10.0.0.1"));
    model.prependIfNew(Row("000000000002", "second", "10.0.0.2"));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    EXPECT_TRUE(model.setLink("000000000001", "eth1"));
    EXPECT_TRUE(model.setAddress("000000000001", "10.0.0.9", "255.255.0.0"));
    EXPECT_FALSE(model.setLink("000000000009", "eth1"));
    EXPECT_FALSE(model.setAddress("000000000009", "10.0.0.9", "255.255.0.0"));
    EXPECT_EQ(changed.count(), 2);
    ASSERT_EQ(changed[0][0].toModelIndex().row(), 1); // the oldest row is at the bottom
    EXPECT_EQ(model.index(1, DeviceListModel::ColumnLink).data().toString(), "eth1");
    EXPECT_EQ(model.index(1, DeviceListModel::ColumnIp).data().toString(), "10.0.0.9");
    EXPECT_EQ(model.index(1, DeviceListModel::ColumnNetmask).data().toString(), "255.255.0.0");
    EXPECT_EQ(model.find("000000000001")->ip, "10.0.0.9");
    EXPECT_EQ(model.find("000000000009"), nullptr);

    model.setBatchInterval(60000);
    model.prependIfNew(Row("000000000003", "third", "10.0.0.3"));
    EXPECT_TRUE(model.setAddress("000000000003", "10.0.0.4", "255.0.0.0"));
    EXPECT_EQ(changed.count(), 2); // not shown yet
    model.showWaitingRows();
    EXPECT_EQ(model.index(0, DeviceListModel::ColumnIp).data().toString(), "10.0.0.4");
}

// A screen reader reads a row whole, in every cell: MAC, module, IP, netmask, link, its device's
// texts escaped as the list shows them.
TEST_F(DeviceListModelTest, EveryCellOfARowReadsAsTheWholeRow)
{
    model.prependIfNew({"00A0C9000001", "Hall\n2", "10.0.0.7", "255.255.255.0", "eth1"});
    model.prependIfNew({"00A0C9000002", "", "10.0.0.8", "255.255.255.0", ""});
    for (int column = 0; column < DeviceListModel::ColumnCount; ++column) {
        EXPECT_EQ(model.index(1, column).data(Qt::AccessibleTextRole).toString(),
                  "00A0C9000001, " + EscapeControlCharacters("Hall\n2") + ", 10.0.0.7, 255.255.255.0, eth1");
        EXPECT_EQ(model.index(0, column).data(Qt::AccessibleTextRole).toString(),
                  "00A0C9000002, , 10.0.0.8, 255.255.255.0, ");
    }
}

// Rows marked as sharing their address show it while another listed row holds the address.
TEST_F(DeviceListModelTest, RowsThatShareAnAddressAreMarked)
{
    model.prependIfNew(Row("000000000001", "first", "10.0.0.7"));
    model.prependIfNew(Row("000000000002", "second", "10.0.0.7"));
    model.prependIfNew(Row("000000000003", "third", "10.0.0.8"));
    for (int row = 0; row < 3; ++row) {
        EXPECT_FALSE(model.sharesAddress(row));
        EXPECT_FALSE(model.index(row, 0).data(Qt::BackgroundRole).isValid());
    }
    model.markShared("000000000002");
    model.markShared("000000000001");
    model.markShared("000000000009"); // not listed: nothing
    EXPECT_TRUE(model.sharesAddress(1));
    EXPECT_TRUE(model.sharesAddress(2));
    EXPECT_FALSE(model.sharesAddress(0));
    for (int column = 0; column < DeviceListModel::ColumnCount; ++column) {
        // Amber, under text of AA contrast on it (RowColors), and a description for screen readers.
        const QVariant background = model.index(1, column).data(Qt::BackgroundRole);
        const QVariant foreground = model.index(1, column).data(Qt::ForegroundRole);
        ASSERT_TRUE(background.isValid() && foreground.isValid());
        EXPECT_GE(ContrastRatio(foreground.value<QColor>(), background.value<QColor>()), MarkedRowContrast);
        EXPECT_EQ(model.index(1, column).data(Qt::AccessibleDescriptionRole).toString(),
                  "IP address 10.0.0.7 is also held by 000000000001");
        EXPECT_FALSE(model.index(0, column).data(Qt::ForegroundRole).isValid());
    }
    EXPECT_EQ(model.index(1, DeviceListModel::ColumnIp).data(Qt::ToolTipRole).toString(),
              "IP address 10.0.0.7 is also held by 000000000001");
    EXPECT_EQ(model.index(2, DeviceListModel::ColumnMac).data(Qt::ToolTipRole).toString(),
              "IP address 10.0.0.7 is also held by 000000000002");
    // The marker is a background and a tooltip: the texts stay as they are.
    EXPECT_EQ(model.index(1, DeviceListModel::ColumnIp).data().toString(), "10.0.0.7");

    // Once one of them holds another address, neither shares.
    model.setAddress("000000000002", "10.0.0.9", "255.0.0.0");
    EXPECT_FALSE(model.sharesAddress(1));
    EXPECT_FALSE(model.sharesAddress(2));
    model.clear();
    model.prependIfNew(Row("000000000001", "first", "10.0.0.7"));
    model.prependIfNew(Row("000000000002", "second", "10.0.0.7"));
    EXPECT_FALSE(model.sharesAddress(0)) << "a new list starts unmarked";
}

TEST_F(DeviceListModelTest, MacTextsCompareExactly)
{
    // Captions are compared as texts: letter case and length count.
    EXPECT_TRUE(model.prependIfNew(Row("00A0C9123456")));
    EXPECT_TRUE(model.prependIfNew(Row("00a0c9123456")));
    EXPECT_TRUE(model.prependIfNew(Row("")));
    EXPECT_FALSE(model.prependIfNew(Row("")));
    EXPECT_EQ(model.rowCount(), 3);
}

TEST_F(DeviceListModelTest, ClearEmptiesTheListAndForgetsTheMacs)
{
    model.prependIfNew(Row("000000000001"));
    model.prependIfNew(Row("000000000002"));
    model.clear();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_FALSE(model.contains("000000000001"));
    EXPECT_TRUE(model.prependIfNew(Row("000000000002", "back")));
    EXPECT_EQ(Captions(model), QStringList{"000000000002"});
    EXPECT_EQ(model.rowAt(0).module, "back");
}

TEST_F(DeviceListModelTest, EachNewRowIsOneInsertAtTheTop)
{
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    for (int i = 0; i < 100; ++i)
        model.prependIfNew(Row(QString::asprintf("%012X", i).toLatin1().constData()));
    model.prependIfNew(Row("000000000005"));
    ASSERT_EQ(inserted.size(), 100);
    for (const QList<QVariant>& arguments : inserted) {
        EXPECT_EQ(arguments.at(1).toInt(), 0);
        EXPECT_EQ(arguments.at(2).toInt(), 0);
    }
    EXPECT_EQ(model.index(0, 0).data().toString(), "000000000063");
    EXPECT_EQ(model.index(99, 0).data().toString(), "000000000000");
}

TEST_F(DeviceListModelTest, BatchedRowsAreListedAtOnceAndShownTogetherNewestOnTop)
{
    model.prependIfNew(Row("000000000001"));
    model.setBatchInterval(50);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    EXPECT_TRUE(model.prependIfNew(Row("000000000002", "two")));
    EXPECT_TRUE(model.prependIfNew(Row("000000000003", "three")));
    // Listed already (a second answer is refused), but not shown yet.
    EXPECT_FALSE(model.prependIfNew(Row("000000000002", "again")));
    EXPECT_FALSE(model.prependIfNew(Row("000000000001", "again")));
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.listedCount(), 3);
    EXPECT_TRUE(inserted.isEmpty());

    // The batch timer shows both rows with one insert at the top.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rowCount() == 3; }, 2000));
    ASSERT_EQ(inserted.size(), 1);
    EXPECT_EQ(inserted[0].at(1).toInt(), 0);
    EXPECT_EQ(inserted[0].at(2).toInt(), 1);
    EXPECT_EQ(Captions(model), (QStringList{"000000000003", "000000000002", "000000000001"}));
    EXPECT_EQ(model.rowAt(1).module, "two");

    // Clearing drops rows that are still waiting, and forgets their MACs.
    model.prependIfNew(Row("000000000004"));
    model.clear();
    EXPECT_EQ(model.listedCount(), 0);
    EXPECT_TRUE(model.prependIfNew(Row("000000000004")));
    model.showWaitingRows();
    EXPECT_EQ(Captions(model), QStringList{"000000000004"});

    // Going back to unbatched shows what waits at once.
    model.prependIfNew(Row("000000000005"));
    model.setBatchInterval(0);
    EXPECT_EQ(model.rowCount(), 2);
}

TEST_F(DeviceListModelTest, ColumnsAndFlagsOfAReportList)
{
    const QStringList expected{"MAC Address", "Module Name", "IP Address", "NetMask", "Link", "Last seen"};
    ASSERT_EQ(model.columnCount(), expected.size());
    for (int column = 0; column < expected.size(); ++column) {
        SCOPED_TRACE(column);
        EXPECT_EQ(model.headerData(column, Qt::Horizontal).toString(), expected[column]);
    }
    model.prependIfNew(Row("000000000001"));
    const Qt::ItemFlags flags = model.flags(model.index(0, 1));
    EXPECT_TRUE(flags & Qt::ItemIsSelectable);
    EXPECT_FALSE(flags & Qt::ItemIsEditable);
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 0);
}

// Keeping search: a row seen shows how long ago; a gone row is grey with the time it was last seen
// in its tooltip, and normal again once seen; removing the gone rows keeps the others findable.
TEST_F(DeviceListModelTest, SeenGoneBackAndRemovingTheGone)
{
    qint64 now = 1'000'000;
    model.setClock([&now] { return now; });
    for (const char* mac : {"000000000001", "000000000002", "000000000003"})
        model.prependIfNew(Row(mac));
    const auto cell = [&](const char* mac, int column, int role = Qt::DisplayRole) {
        return model.index(Captions(model).indexOf(QString::fromLatin1(mac)), column).data(role);
    };
    EXPECT_EQ(cell("000000000001", DeviceListModel::ColumnLastSeen).toString(), QString());
    EXPECT_FALSE(model.setSeen(QStringLiteral("0000000000FF"), now));
    for (const char* mac : {"000000000001", "000000000002", "000000000003"})
        EXPECT_TRUE(model.setSeen(QString::fromLatin1(mac), now));
    now += 4'500;
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.refreshLastSeen();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(cell("000000000001", DeviceListModel::ColumnLastSeen).toString(), QStringLiteral("4 s ago"));

    EXPECT_FALSE(cell("000000000002", DeviceListModel::ColumnMac, Qt::ForegroundRole).isValid());
    EXPECT_TRUE(model.setGone(QStringLiteral("000000000002")));
    EXPECT_TRUE(model.setGone(QStringLiteral("000000000002"))); // once gone, counted once
    EXPECT_EQ(model.goneCount(), 1);
    EXPECT_TRUE(cell("000000000002", DeviceListModel::ColumnIp, Qt::ForegroundRole).isValid());
    const QString since = QDateTime::fromMSecsSinceEpoch(1'000'000).toString(QStringLiteral("HH:mm:ss"));
    EXPECT_EQ(cell("000000000002", DeviceListModel::ColumnModule, Qt::ToolTipRole).toString(),
              QStringLiteral("not seen since ") + since);
    // Back: normal again.
    EXPECT_TRUE(model.setSeen(QStringLiteral("000000000002"), now));
    EXPECT_EQ(model.goneCount(), 0);
    EXPECT_FALSE(cell("000000000002", DeviceListModel::ColumnMac, Qt::ForegroundRole).isValid());

    model.setGone(QStringLiteral("000000000001"));
    model.setGone(QStringLiteral("000000000003"));
    EXPECT_EQ(model.removeGone(), 2);
    EXPECT_EQ(model.goneCount(), 0);
    EXPECT_EQ(Captions(model), QStringList{"000000000002"});
    EXPECT_TRUE(model.contains(QStringLiteral("000000000002")));
    EXPECT_FALSE(model.contains(QStringLiteral("000000000001")));
    EXPECT_TRUE(model.update(Row("000000000002", "renamed", "10.0.0.7")));
    EXPECT_EQ(model.index(0, DeviceListModel::ColumnModule).data().toString(), QStringLiteral("renamed"));
    // A removed device that answers again is listed again.
    EXPECT_TRUE(model.prependIfNew(Row("000000000001")));
    EXPECT_EQ(model.removeGone(), 0);
    model.setGone(QStringLiteral("000000000001"));
    model.clear();
    EXPECT_EQ(model.goneCount(), 0);
}

} // namespace
} // namespace morv
