// SPDX-License-Identifier: Apache-2.0
// morvctl discover --watch end to end, against morv-sim in a private network namespace: devices
// appear, change (a set from another client), go silent and are declared gone after the rounds
// they missed, come back; a round that lost answers declares nobody gone; the JSON lines, piped
// and interrupted, are complete.
#include "tests/support/programs.h"
#include "tests/support/sim.h"
#include "tests/support/wait.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace morv {
namespace {

using test::GenerousMs;
using test::ProgramPath;
using test::ScopedSim;
using test::WaitUntil;

// `morvctl discover --watch` running, its output read as it comes.
class Watcher {
public:
    explicit Watcher(const QStringList& options,
                     const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
    {
        process_.setProcessEnvironment(environment);
        process_.start(ProgramPath(QStringLiteral("morvctl")), QStringList{"discover", "--watch"} + options);
        started_ = process_.waitForStarted(GenerousMs);
    }
    ~Watcher()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(GenerousMs);
        }
    }
    bool started() const { return started_; }
    QProcess& process() { return process_; }

    // The whole lines written so far (a line without its end yet is kept back: none should be).
    std::vector<QByteArray> Lines()
    {
        out_ += process_.readAllStandardOutput();
        std::vector<QByteArray> lines;
        const qsizetype end = out_.lastIndexOf('\n');
        for (const QByteArray& line : out_.left(end + 1).split('\n')) {
            if (!line.isEmpty())
                lines.push_back(line);
        }
        return lines;
    }
    QByteArray Errors()
    {
        err_ += process_.readAllStandardError();
        return err_;
    }
    QByteArray Raw()
    {
        out_ += process_.readAllStandardOutput();
        return out_;
    }
    // The JSON objects of the lines so far; a line that is no object fails the test.
    std::vector<QJsonObject> Events()
    {
        std::vector<QJsonObject> events;
        for (const QByteArray& line : Lines()) {
            QJsonParseError error{};
            const QJsonDocument document = QJsonDocument::fromJson(line, &error);
            EXPECT_TRUE(document.isObject()) << line.toStdString() << ": " << error.errorString().toStdString();
            events.push_back(document.object());
        }
        return events;
    }
    // Waits for an event of `kind` for `mac`, within the generous limit.
    bool WaitFor(const char* kind, const QString& mac)
    {
        return WaitUntil([&] { return Has(kind, mac); }, GenerousMs);
    }
    bool Has(const char* kind, const QString& mac)
    {
        for (const QJsonObject& event : Events()) {
            if (event.value("event").toString() == QLatin1String(kind) && event.value("mac").toString() == mac)
                return true;
        }
        return false;
    }
    // Sends `signal` and waits for the end: its exit code, -1 when it crashed or did not end.
    int End(int signal)
    {
        ::kill(static_cast<pid_t>(process_.processId()), signal);
        if (!process_.waitForFinished(GenerousMs))
            return -1;
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }

private:
    QProcess process_;
    bool started_ = false;
    QByteArray out_;
    QByteArray err_;
};

// The events told for `mac`, in order.
std::vector<std::string> KindsFor(const std::vector<QJsonObject>& events, const QString& mac)
{
    std::vector<std::string> kinds;
    for (const QJsonObject& event : events) {
        if (event.value("mac").toString() == mac)
            kinds.push_back(event.value("event").toString().toStdString());
    }
    return kinds;
}

// Discovery requests morv-sim answered so far: it prints one line per request it answers.
int DiscoveriesAnswered(ScopedSim& sim)
{
    int count = 0;
    for (const QString& line : sim.OutputLines())
        count += line.startsWith(QLatin1String("discover")) ? 1 : 0;
    return count;
}

constexpr int GoneAfter = 2;

// One device appears, changes under a set from another client, goes silent and is gone after the
// rounds it missed, comes back; the devices that keep answering are never gone. Interrupted, the
// watch ends with 0 and every line it wrote is a whole JSON object.
TEST(WatchTest, AppearChangeGoneBackAndInterrupted)
{
    ScopedSim steady({"--devices", "2", "--mac", "020000000001", "--ip", "10.0.0.1", "--netmask", "255.255.255.0"});
    ScopedSim fading({"--devices", "1", "--mac", "030000000001", "--ip", "10.0.0.9", "--netmask", "255.255.255.0"});
    ASSERT_TRUE(steady.Listening()) << steady.Errors().toStdString();
    ASSERT_TRUE(fading.Listening()) << fading.Errors().toStdString();
    const QString fadingMac = QStringLiteral("030000000001");

    Watcher watcher({"--json", "--interval", "300", "--timeout", "200", "--gone-after", QString::number(GoneAfter)});
    ASSERT_TRUE(watcher.started());
    for (const QString mac : {"020000000001", "020000000002", "030000000001"})
        ASSERT_TRUE(watcher.WaitFor("appeared", mac)) << mac.toStdString() << "\n" << watcher.Errors().toStdString();

    // A set from another client: the watch tells the new address and the one before.
    const test::ProgramRun set = test::RunToEnd(ProgramPath(QStringLiteral("morvctl")),
                                                {"set", fadingMac, "10.0.0.50", "255.255.255.0", "--no-check"});
    ASSERT_EQ(set.exitCode, 0) << set.err.toStdString();
    ASSERT_TRUE(watcher.WaitFor("changed", fadingMac)) << watcher.Errors().toStdString();
    for (const QJsonObject& event : watcher.Events()) {
        if (event.value("event").toString() != QLatin1String("changed"))
            continue;
        EXPECT_EQ(event.value("ip").toString(), QStringLiteral("10.0.0.50"));
        EXPECT_EQ(event.value("was").toObject().value("ip").toString(), QStringLiteral("10.0.0.9"));
        EXPECT_EQ(event.value("was").toObject().value("netmask").toString(), QStringLiteral("255.255.255.0"));
    }

    // Silent: gone once the steady devices have answered at least GoneAfter rounds without it.
    ::kill(static_cast<pid_t>(fading.process().processId()), SIGUSR1);
    ASSERT_TRUE(WaitUntil([&] { return fading.Errors().contains(QLatin1String("morv-sim: silent")); }, GenerousMs));
    const int roundsBefore = DiscoveriesAnswered(steady);
    ASSERT_TRUE(watcher.WaitFor("gone", fadingMac)) << watcher.Errors().toStdString();
    EXPECT_GE(DiscoveriesAnswered(steady) - roundsBefore, GoneAfter) << "gone before it missed enough rounds";

    ::kill(static_cast<pid_t>(fading.process().processId()), SIGUSR2);
    ASSERT_TRUE(watcher.WaitFor("back", fadingMac)) << watcher.Errors().toStdString();

    EXPECT_EQ(watcher.End(SIGINT), 0) << watcher.Errors().toStdString();
    const QByteArray raw = watcher.Raw();
    ASSERT_FALSE(raw.isEmpty());
    EXPECT_TRUE(raw.endsWith('\n')) << "the last line is cut off";
    const std::vector<QJsonObject> events = watcher.Events();
    EXPECT_EQ(KindsFor(events, fadingMac), (std::vector<std::string>{"appeared", "changed", "gone", "back"}));
    for (const QString mac : {"020000000001", "020000000002"})
        EXPECT_EQ(KindsFor(events, mac), std::vector<std::string>{"appeared"}) << mac.toStdString();
    const QRegularExpression rfc3339(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"));
    for (const QJsonObject& event : events) {
        EXPECT_TRUE(rfc3339.match(event.value("last_seen").toString()).hasMatch())
            << event.value("last_seen").toString().toStdString();
        EXPECT_EQ(event.contains("was"), event.value("event").toString() == QLatin1String("changed"));
        for (const char* key : {"module", "ip", "netmask", "link"})
            EXPECT_TRUE(event.value(key).isString()) << key;
    }
}

// The text lines: EVENT MAC MODULE IP NETMASK LINK; SIGTERM ends it with 0 as well.
TEST(WatchTest, TextLinesAndSigterm)
{
    ScopedSim sim({"--devices", "1", "--mac", "020000000001", "--ip", "10.0.0.1", "--module", "TEXT-SIM"});
    ASSERT_TRUE(sim.Listening()) << sim.Errors().toStdString();
    Watcher watcher({"--interval", "200", "--timeout", "100"});
    ASSERT_TRUE(watcher.started());
    ASSERT_TRUE(WaitUntil([&] { return !watcher.Lines().empty(); }, GenerousMs)) << watcher.Errors().toStdString();
    EXPECT_EQ(watcher.End(SIGTERM), 0) << watcher.Errors().toStdString();
    const std::vector<QByteArray> lines = watcher.Lines();
    ASSERT_EQ(lines.size(), 1u);
    const QRegularExpression line(QStringLiteral("^appeared +020000000001 +TEXT-SIM +10\\.0\\.0\\.1 +255\\.255\\.255\\.0 +\\S+$"));
    EXPECT_TRUE(line.match(QString::fromUtf8(lines[0])).hasMatch()) << lines[0].toStdString();
}

// Answers lost on the way in (a receive buffer far too small for a burst): such a round cannot tell
// a silent device from a lost answer, so with --gone-after 1 still nobody is declared gone.
TEST(WatchTest, NoDeviceIsGoneInARoundThatLostAnswers)
{
    ScopedSim sim({"--devices", "3000", "--burst"});
    ASSERT_TRUE(sim.Listening()) << sim.Errors().toStdString();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MORV_RECEIVE_BUFFER"), QStringLiteral("1"));
    Watcher watcher({"--json", "--interval", "400", "--timeout", "400", "--gone-after", "1"}, environment);
    ASSERT_TRUE(watcher.started());
    // Several rounds that lost answers, each told on standard error.
    ASSERT_TRUE(WaitUntil([&] { return watcher.Errors().count("nobody is declared gone") >= 3; }, GenerousMs))
        << watcher.Errors().toStdString();
    EXPECT_EQ(watcher.End(SIGINT), 0);
    const std::vector<QJsonObject> events = watcher.Events();
    EXPECT_FALSE(events.empty());
    for (const QJsonObject& event : events)
        EXPECT_EQ(event.value("event").toString(), QStringLiteral("appeared")) << event.value("mac").toString().toStdString();
}

// A closed output ends the watch with 74: its standard output is a pipe whose reading end is
// closed before the first event.
TEST(WatchTest, AClosedOutputEndsItWith74)
{
    int ends[2] = {-1, -1};
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    QProcess process;
    const int writing = ends[1];
    process.setChildProcessModifier([writing] { dup2(writing, STDOUT_FILENO); });
    process.start(ProgramPath(QStringLiteral("morvctl")), {"discover", "--watch", "--interval", "200", "--timeout", "100"});
    ASSERT_TRUE(process.waitForStarted(GenerousMs));
    close(ends[1]);
    close(ends[0]);
    // The device comes once the output is closed: its appearance is the first write, and it fails.
    ScopedSim sim({"--devices", "1"});
    ASSERT_TRUE(sim.Listening()) << sim.Errors().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return process.state() == QProcess::NotRunning; }, GenerousMs));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 74) << process.readAllStandardError().toStdString();
}

} // namespace
} // namespace morv
