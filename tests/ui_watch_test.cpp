// SPDX-License-Identifier: Apache-2.0
// The window keeping search, offscreen, against morv-sim's devices going silent and back: the
// list is not emptied by a round, a silent device's row goes grey with since when it was not seen,
// and turns normal when it answers again; "Remove gone devices" takes it out; the status bar counts
// the gone; the selected row's fields and the typed address survive every round; a plain Discover
// still empties the list.
#include "protocol/watch.h"
#include "tests/support/window_fixture.h"
#include "ui/DeviceListText.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QScrollBar>
#include <QRegularExpression>

#include <signal.h>

namespace morv {
namespace {

const QString Steady = QStringLiteral("020000000001");
const QString Fading = QStringLiteral("030000000001");

class WatchWindowTest : public test::WindowFixture {
protected:
    int RowOf(const QString& mac) const { return Captions().indexOf(mac); }
    QVariant Data(const QString& mac, int column, int role) const
    {
        return ShownModel().index(RowOf(mac), column).data(role);
    }
    QString Status() const { return window->findChild<QLabel*>(QStringLiteral("StatusText"))->text(); }
    bool WaitForGone(qsizetype gone)
    {
        return QTest::qWaitFor([&] { return window->Devices()->goneCount() == gone; }, test::GenerousMs);
    }
    // With MORV_SCREENSHOTS set (a path prefix), the window as it looks now goes to PREFIX-NAME.png:
    // for showing the feature, run under Xvfb; the test asserts nothing of it.
    void Screenshot(const char* name)
    {
        const QString prefix = qEnvironmentVariable("MORV_SCREENSHOTS");
        if (!prefix.isEmpty())
            window->grab().save(prefix + QLatin1Char('-') + QLatin1String(name) + QStringLiteral(".png"));
    }
    void Signal(test::ScopedSim& sim, int number, const char* told)
    {
        ::kill(static_cast<pid_t>(sim.process().processId()), number);
        ASSERT_TRUE(QTest::qWaitFor([&] { return sim.Errors().count(QLatin1String(told)) > 0; }, test::GenerousMs));
    }
};

TEST_F(WatchWindowTest, GoneRowsGreyAndReturnAndTheTypedFieldsSurvive)
{
    StartSim({"--devices", "3", "--mac", Steady, "--ip", "10.0.0.1", "--module", "HALL-SENSOR"});
    test::ScopedSim& fading = StartSim({"--devices", "1", "--mac", Fading, "--ip", "10.0.0.9"});
    Open();
    ASSERT_TRUE(WaitForRows(4));

    // The operator picks the steady device and types its new address.
    ClickRow(RowOf(Steady));
    ASSERT_EQ(window->ED_Mac->text(), Steady);
    window->ED_IP->setText(QStringLiteral("10.9.9.9"));
    window->ED_Net->setText(QStringLiteral("255.0.0.0"));

    window->SetSearchInterval(1000);
    window->CB_Keep->click();
    EXPECT_TRUE(window->KeepSearching());
    EXPECT_TRUE(window->KeepSearching1->isChecked());
    EXPECT_TRUE(window->Interval1->text().contains(QLatin1String("1 s")));
    // The "Last seen" column is shown, and the window grows so that nothing scrolls sideways.
    EXPECT_FALSE(window->LV_Morv->isColumnHidden(DeviceListModel::ColumnLastSeen));
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->LV_Morv->horizontalScrollBar()->maximum() == 0; }, test::GenerousMs));

    Signal(fading, SIGUSR1, "morv-sim: silent");
    const uint64_t roundsAtSilence = window->Watch()->rounds();
    ASSERT_TRUE(WaitForGone(1)) << Status().toStdString();
    // Gone after three rounds without it, each of them over after it fell silent.
    EXPECT_GE(window->Watch()->rounds() - roundsAtSilence, 3u);
    EXPECT_EQ(Rows(), 4) << "a round does not empty the list";
    EXPECT_TRUE(Data(Fading, DeviceListModel::ColumnMac, Qt::ForegroundRole).isValid());
    EXPECT_TRUE(Data(Fading, DeviceListModel::ColumnIp, Qt::ToolTipRole)
                    .toString()
                    .contains(QRegularExpression(QStringLiteral("^not seen since \\d\\d:\\d\\d:\\d\\d$"))));
    EXPECT_FALSE(Data(Steady, DeviceListModel::ColumnMac, Qt::ForegroundRole).isValid());
    EXPECT_TRUE(Data(Steady, DeviceListModel::ColumnLastSeen, Qt::DisplayRole)
                    .toString()
                    .contains(QRegularExpression(QStringLiteral("^(now|\\d+ s ago)$"))));
    EXPECT_EQ(Status(), QStringLiteral("4 devices, 1 gone"));
    // A device that keeps answering alike is seen every round: its "Last seen" moves on.
    const qint64 seenBefore = window->Devices()->find(Steady)->lastSeen;
    const uint64_t roundsNow = window->Watch()->rounds();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->Watch()->rounds() > roundsNow; }, test::GenerousMs));
    EXPECT_GT(window->Devices()->find(Steady)->lastSeen, seenBefore);
    Screenshot("gone");
    // Rounds came and went: the fields are as the operator left them.
    EXPECT_EQ(window->ED_Mac->text(), Steady);
    EXPECT_EQ(window->ED_IP->text(), QStringLiteral("10.9.9.9"));
    EXPECT_EQ(window->ED_Net->text(), QStringLiteral("255.0.0.0"));

    Signal(fading, SIGUSR2, "morv-sim: answering");
    ASSERT_TRUE(WaitForGone(0));
    EXPECT_FALSE(Data(Fading, DeviceListModel::ColumnMac, Qt::ForegroundRole).isValid());
    EXPECT_FALSE(Data(Fading, DeviceListModel::ColumnMac, Qt::ToolTipRole).toString().startsWith(QLatin1String("not seen")));
    EXPECT_EQ(Status(), QStringLiteral("4 devices"));
    Screenshot("back");

    // Gone again, then removed from the list.
    Signal(fading, SIGUSR1, "morv-sim: silent");
    ASSERT_TRUE(WaitForGone(1));
    window->RemoveGone1->trigger();
    EXPECT_EQ(Captions().size(), 3);
    EXPECT_FALSE(Captions().contains(Fading));
    EXPECT_EQ(Status(), QStringLiteral("3 devices"));
    Screenshot("removed");
    EXPECT_EQ(window->ED_IP->text(), QStringLiteral("10.9.9.9"));

    // A set while rounds run goes through the same control: its answer is its own, and the next
    // rounds show the device's new address.
    ClickRow(RowOf(Steady));
    window->ED_IP->setText(QStringLiteral("10.9.9.9"));
    window->ED_Net->setText(QStringLiteral("255.0.0.0"));
    QTest::mouseClick(window->BT_Set, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Lines().filter(Steady + QStringLiteral(" : Set OK !")).size() == 1; },
                                test::GenerousMs))
        << Lines().join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Cell(RowOf(Steady), DeviceListModel::ColumnIp) == QLatin1String("10.9.9.9"); },
                                test::GenerousMs));
    const uint64_t roundsAfterSet = window->Watch()->rounds();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->Watch()->rounds() >= roundsAfterSet + 2; }, test::GenerousMs));
    EXPECT_EQ(Cell(RowOf(Steady), DeviceListModel::ColumnIp), QStringLiteral("10.9.9.9"));
    EXPECT_EQ(Cell(RowOf(Steady), DeviceListModel::ColumnNetmask), QStringLiteral("255.0.0.0"));

    // A plain Discover still empties the list, keeping search or not.
    QTest::mouseClick(window->BT_Discover, Qt::LeftButton);
    EXPECT_EQ(Rows(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Captions().contains(Steady); }, test::GenerousMs));

    window->KeepSearching1->trigger();
    EXPECT_FALSE(window->KeepSearching());
    EXPECT_FALSE(window->CB_Keep->isChecked());
}

} // namespace
} // namespace morv
