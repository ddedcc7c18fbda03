// SPDX-License-Identifier: Apache-2.0
// A client module loaded into the morv program, the way modules are used: the module (a shared
// library built here, tests/snmp_client_module.cpp) is preloaded into morv, which runs offscreen
// inside a private network namespace; it GETs from snmpd on 127.0.0.1 and closes the SNMP interface
// with its last OVSnmpDone. The program's window must still be open afterwards.
#include <gtest/gtest.h>

#include <sys/prctl.h>

#include <csignal>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <string>

#include "tests/support/private_network.h"
#include "tests/support/programs.h"
#include "tests/support/wait.h"

namespace {

// Drives the scenario from outside: main stores the module's path, and the test starts the agent,
// waits until it answers, then starts morv with that path in LD_PRELOAD. The module and the test
// communicate through a report file in the temporary directory, which the module appends to and
// the test polls. The agent has to answer before morv starts, because the module sends its request
// as soon as morv's event loop runs.
QString modulePath;

// Returns normally once a real GET has succeeded. It is void because gtest's fatal assertions
// leave a function with a plain return.
void startSnmpd(QProcess& agent, const QString& dir)
{
    QDir().mkpath(dir + "/persist");
    QFile conf(dir + "/snmpd.conf");
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    conf.write("agentAddress udp:127.0.0.1:161\n"
               "rocommunity public 127.0.0.1\n"
               "sysDescr morv module agent\n");
    conf.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MIBS", "");
    env.insert("MIBDIRS", "/nonexistent");
    // The daemon and the probes share this environment, so configuration and persistent state are
    // looked for in the test's own directory.
    env.insert("SNMPCONFPATH", dir);
    env.insert("SNMP_PERSISTENT_DIR", dir + "/persist");
    agent.setProcessEnvironment(env);
    agent.setStandardOutputFile(QProcess::nullDevice());
    agent.setStandardErrorFile(QProcess::nullDevice());
    // Runs in the child before exec. The kernel then kills the child when its parent dies, so an
    // aborted test leaves no daemon behind.
    agent.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // With -f the daemon stays in the foreground, so the QProcess keeps tracking the process that
    // serves the port.
    agent.start("/usr/sbin/snmpd", {"-f", "-C", "-r", "-c", dir + "/snmpd.conf", "-Lf",
                                    dir + "/snmpd.log"});
    ASSERT_TRUE(agent.waitForStarted(5000));
    QElapsedTimer t;
    t.start();
    // A started process may not have bound its port yet. Each probe sends one request with a 0.3
    // second timeout and no retry, so the loop soon tries again.
    while (t.elapsed() < 15000) {
        QProcess probe;
        probe.setProcessEnvironment(env);
        probe.start("snmpget", {"-v1", "-c", "public", "-t", "0.3", "-r", "0", "127.0.0.1",
                                ".1.3.6.1.2.1.1.1.0"});
        if (probe.waitForFinished(3000) && probe.exitCode() == 0)
            return;
        QThread::msleep(100);
    }
    FAIL() << "snmpd did not answer on 127.0.0.1:161";
}

// A file that does not exist yet gives an empty list, so polling may begin before the module's
// first line.
QStringList reportLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

TEST(SnmpClientModule, ItsLastOVSnmpDoneLeavesTheMorvWindowOpen)
{
    ASSERT_FALSE(modulePath.isEmpty()) << "the module's path is the test's first argument";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcess agent;
    startSnmpd(agent, dir.path());

    const QString reportPath = dir.path() + "/report";
    QProcess morv;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LD_PRELOAD", modulePath);
    env.insert("MORV_TEST_MODULE_REPORT", reportPath);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    morv.setProcessEnvironment(env);
    morv.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
    morv.start(morv::test::ProgramPath("morv"), {});
    ASSERT_TRUE(morv.waitForStarted(5000));

    // Ends early if morv exits; otherwise it waits for the module's last line, which comes 500 ms
    // after "done".
    morv::test::WaitUntil(
        [&] {
            return morv.state() != QProcess::Running ||
                   reportLines(reportPath).join('\n').contains("window ");
        },
        20000, 50);
    const QStringList lines = reportLines(reportPath);
    EXPECT_EQ(lines.join('\n').toStdString(),
              "init 0\nsent 0\nanswer morv module agent\ndone 0\nwindow open")
        << morv.readAllStandardError().toStdString();
    // Some time after the module closed its interface, morv still runs with its window.
    morv.waitForFinished(500);
    EXPECT_EQ(morv.state(), QProcess::Running) << "morv ended with " << morv.exitCode();

    morv.terminate();
    if (!morv.waitForFinished(5000)) {
        morv.kill();
        morv.waitForFinished(5000);
    }
    agent.terminate();
    if (!agent.waitForFinished(5000))
        agent.kill();
    agent.waitForFinished(5000);
}

} // namespace

int main(int argc, char** argv)
{
    morv::test::RequirePrivateNetwork();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // InitGoogleTest has already removed its own flags from argv, so the first remaining argument
    // is the path.
    if (argc > 1)
        modulePath = QString::fromLocal8Bit(argv[1]);
    return RUN_ALL_TESTS();
}
