// SPDX-License-Identifier: Apache-2.0
// 10,000 simulated devices answer every discovery at once (morv-sim --burst), into a receive
// buffer set through MORV_RECEIVE_BUFFER, so that no sysctl of the machine has to change: morvctl
// and the window, offscreen, list every device once, or say how many answers they lost.
#include "tests/support/programs.h"
#include "tests/support/sim.h"
#include "tests/support/window_fixture.h"
#include "ui/DeviceListText.h"

#include <QByteArray>
#include <QLabel>
#include <QProgressBar>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <string>

namespace morv {
namespace {

constexpr int Devices = 10000;

// A receive buffer either big enough for the whole burst even if the socket's reader got no
// processor until it was over (the tests run privileged in their namespace, so the system grants
// it beyond its limit), or far too small for eight rounds to make up: each of its queues then
// holds a few answers. How much of a burst the default limit takes depends on how soon the reader
// runs: bench_discovery_burst measures that, side by side with the baseline.
struct BufferCase {
    const char* name;
    const char* buffer; // MORV_RECEIVE_BUFFER
    bool lossy;
};
const BufferCase BufferCases[] = {
    {"room for the whole burst", "64M", false},
    {"far too small", "1", true},
};

// What morv-sim's devices are: MAC addresses counting up from 020000000001.
QSet<QString> AllMacs()
{
    QSet<QString> macs;
    for (int i = 1; i <= Devices; ++i)
        macs.insert(QStringLiteral("0200%1").arg(i, 8, 16, QLatin1Char('0')).toUpper());
    return macs;
}

// The MAC addresses listed: each must be one of the devices, and none listed twice.
void ExpectEachOnce(const QStringList& listed, const QSet<QString>& all)
{
    QSet<QString> seen;
    for (const QString& mac : listed) {
        EXPECT_TRUE(all.contains(mac)) << mac.toStdString();
        EXPECT_FALSE(seen.contains(mac)) << mac.toStdString() << " listed twice";
        seen.insert(mac);
    }
}

class DiscoveryBurstTest : public test::WindowFixture {
protected:
    void SetUp() override
    {
        StartSim({"--devices", QString::number(Devices), "--burst"});
    }
    void TearDown() override
    {
        qunsetenv("MORV_RECEIVE_BUFFER");
        WindowFixture::TearDown();
    }
    const QSet<QString> all = AllMacs();
};

const QRegularExpression LostText(QStringLiteral(
    "^(\\d+) answers? (?:was|were) lost on the way in and not made up: devices may be missing from the list "
    "\\(a larger receive buffer helps: raise net.core.rmem_max\\)"));

TEST_F(DiscoveryBurstTest, MorvctlListsEveryDeviceOnceOrExitsWithItsLoss)
{
    for (const BufferCase& c : BufferCases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("MORV_RECEIVE_BUFFER"), QString::fromLatin1(c.buffer));
        const test::ProgramRun run = test::RunToEnd(test::ProgramPath(QStringLiteral("morvctl")),
                                                    {"discover", "--json"}, 60000, environment);
        QStringList listed;
        for (const QString& line : run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QString mac = QStringLiteral("{\"mac\":\"");
            ASSERT_TRUE(line.startsWith(mac)) << line.toStdString();
            listed << line.mid(mac.size(), 12);
        }
        ExpectEachOnce(listed, all);
        if (!c.lossy) {
            EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
            EXPECT_EQ(run.err, QString());
            EXPECT_EQ(listed.size(), Devices);
            continue;
        }
        EXPECT_EQ(run.exitCode, 75);
        const QStringList lines = run.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 1) << run.err.toStdString();
        ASSERT_TRUE(lines[0].startsWith(QStringLiteral("morvctl: "))) << lines[0].toStdString();
        const QRegularExpressionMatch match = LostText.match(lines[0].mid(9));
        ASSERT_TRUE(match.hasMatch()) << lines[0].toStdString();
        // Every device missing lost its answer to each round, the last one's included.
        EXPECT_GE(match.captured(1).toLongLong(), Devices - listed.size());
        EXPECT_GT(match.captured(1).toLongLong(), 0);
    }
}

TEST_F(DiscoveryBurstTest, TheWindowListsEveryDeviceOnceOrLogsItsLoss)
{
    for (const BufferCase& c : BufferCases) {
        SCOPED_TRACE(c.name);
        qputenv("MORV_RECEIVE_BUFFER", c.buffer);
        Open();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->findChild<QProgressBar*>("StatusBusy")->isHidden(); }, 60000))
            << "the discovery did not end";
        // The rows listed, those still waiting for their batch to be shown included.
        QStringList listed;
        for (const DeviceRow& row : window->ShownRows())
            listed << row.mac;
        ExpectEachOnce(listed, all);
        const QString status = window->findChild<QLabel*>("StatusText")->text();
        QStringList lostLines;
        for (const QString& line : Lines()) {
            if (line.contains(QStringLiteral("lost")))
                lostLines << line;
        }
        if (!c.lossy) {
            EXPECT_EQ(listed.size(), Devices);
            EXPECT_EQ(status, DevicesText(Devices));
            EXPECT_EQ(lostLines, QStringList());
        } else {
            ASSERT_EQ(lostLines.size(), 1) << Lines().join(QLatin1Char('\n')).toStdString();
            const QRegularExpressionMatch match = LostText.match(lostLines[0]);
            ASSERT_TRUE(match.hasMatch()) << lostLines[0].toStdString();
            const quint64 lost = match.captured(1).toULongLong();
            EXPECT_GE(lost, quint64(Devices - listed.size()));
            EXPECT_GT(lost, 0u);
            EXPECT_EQ(status, DevicesText(listed.size(), lost));
        }
        window.reset();
    }
}

} // namespace
} // namespace morv
