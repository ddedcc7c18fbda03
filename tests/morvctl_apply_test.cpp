// SPDX-License-Identifier: Apache-2.0
// morvctl apply and discover --csv end to end: the program against simulated devices (morv-sim),
// and against a device made by hand that only listens, to show that a refused plan sends nothing.
// In a private network namespace (it broadcasts).
#include "protocol/message.h"
#include "tests/support/hand_made_device.h"
#include "tests/support/programs.h"
#include "tests/support/sim.h"
#include "tests/support/wait.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace morv::test {
namespace {

// morvctl run to its end with `input` on standard input and MORV_PASSWORD set to `password`
// (unset when none), while this thread's event loop runs (a hand-made device answers from it).
ProgramOutput Morvctl(const QStringList& arguments, const QByteArray& input = {},
                      std::optional<QByteArray> password = std::nullopt,
                      const std::function<void(QProcess&)>& prepare = {})
{
    // A copy of the test's own environment, so PATH, HOME and the like still reach the program;
    // only MORV_PASSWORD is controlled here.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Removed first, so that a password set in the shell that runs the tests cannot reach a run
    // that passes none.
    environment.remove(QStringLiteral("MORV_PASSWORD"));
    // An empty QByteArray is still a value: it sets the variable to an empty string, while nullopt
    // leaves it unset. The bytes go through a QString, so the password must be valid UTF-8.
    if (password)
        environment.insert(QStringLiteral("MORV_PASSWORD"), QString::fromUtf8(*password));
    return ProgramProcess(ProgramPath(QStringLiteral("morvctl")), arguments, input, environment, prepare).Finish();
}

// Each test gets a fresh fixture and so a directory of its own, which goes away with the fixture
// together with the plans written into it.
class MorvctlApplyTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test's body, so no test writes a plan into a
    // directory that was not made.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // The caller owns the simulator and must keep the pointer for as long as devices are to
    // answer, and until SimStats has read its counts.
    std::unique_ptr<ScopedSim> StartSim(const QStringList& arguments)
    {
        auto sim = std::make_unique<ScopedSim>(arguments);
        // EXPECT and not ASSERT, because an ASSERT returns without a value and does not compile in
        // a function that returns one.
        EXPECT_TRUE(sim->Listening()) << "morv-sim did not start: " << sim->Errors().toStdString();
        return sim;
    }
    // Writes `text` to a file of the test and gives its path.
    QString PlanFile(const QByteArray& text, const QString& name = QStringLiteral("plan.csv"))
    {
        // With the default name, a later call in the same test overwrites the earlier plan, and a
        // path kept from before then leads to the new text.
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // QFile buffers what is written; its destructor closes the file on return, so the text is
        // on disk before the caller hands the path to morvctl.
        file.write(text);
        return path;
    }

    QTemporaryDir dir;
};

const QStringList ThreeDevices = {"--devices", "3", "--mac", "020000000001", "--ip", "192.168.1.10",
                                  "--module",  "MORV, \"rev B\"", "--password", "s3cret", "--stats"};

// A discovery written as CSV is a plan: edited and applied, then applied again.
TEST_F(MorvctlApplyTest, ADiscoveryAsCsvEditedIsAPlan)
{
    auto sim = StartSim(ThreeDevices);
    // Ends once the three are listed: however slow the machine, none is left out.
    const ProgramOutput discovered = Morvctl({"discover", "--csv", "--count", "3", "--timeout", "60000"});
    EXPECT_EQ(discovered.exitCode, 0) << discovered.err.toStdString();
    // Split at the line feed only, so every line keeps its carriage return, which the comparisons
    // below include.
    QList<QByteArray> lines = discovered.out.split('\n');
    // The output ends with a line feed, which leaves an empty last piece. It has to go before the
    // sort, which would otherwise move it ahead of the devices.
    ASSERT_EQ(lines.takeLast(), QByteArray());
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], "mac,ip,netmask,link,module\r");
    // Devices may answer in any order. The header stays first, and since each line starts with a
    // MAC of fixed width, sorting the text sorts by MAC.
    std::sort(lines.begin() + 1, lines.end());
    // The module cell is enclosed in quotes for its comma, and each quote inside it is doubled.
    EXPECT_EQ(lines[1], "020000000001,192.168.1.10,255.255.255.0,lo,\"MORV, \"\"rev B\"\"\"\r");
    EXPECT_EQ(lines[2], "020000000002,192.168.1.11,255.255.255.0,lo,\"MORV, \"\"rev B\"\"\"\r");
    EXPECT_EQ(lines[3], "020000000003,192.168.1.12,255.255.255.0,lo,\"MORV, \"\"rev B\"\"\"\r");

    // The raw output, not the sorted lines: the plan keeps the order in which the devices were
    // listed.
    QByteArray plan = discovered.out;
    plan.replace("192.168.1.10,", "192.168.1.50,").replace("192.168.1.12,", "192.168.1.52,");
    const QString path = PlanFile(plan);
    const ProgramOutput applied = Morvctl({"apply", path}, {}, QByteArray("s3cret"));
    EXPECT_EQ(applied.exitCode, 0) << applied.err.toStdString();
    EXPECT_EQ(applied.err, QByteArray());
    // The plan's order, whatever order the discovery listed them in.
    QList<QByteArray> expected;
    // mid(1, 3) leaves out the header and the empty piece after the last line feed.
    for (const QByteArray& line : plan.split('\n').mid(1, 3)) {
        // This also cuts the quoted module at its comma, which does no harm, as only the first two
        // cells, ahead of it, are used.
        const QList<QByteArray> cells = line.split(',');
        const QByteArray mac = cells[0];
        const QByteArray ip = cells[1];
        // All three addresses have 12 characters, so the same five spaces pad each of them to the
        // next column.
        expected.append(ip == "192.168.1.11"
                            ? mac + "  192.168.1.11     255.255.255.0    lo     unchanged  holds 192.168.1.11 255.255.255.0 already"
                            : mac + "  " + ip + "     255.255.255.0    lo     ok         read back " + ip + " 255.255.255.0");
    }
    EXPECT_EQ(applied.OutLines(), expected);

    // The first run moved two devices, so now every row describes what its device already holds.
    const ProgramOutput again = Morvctl({"apply", path, "--json"}, {}, QByteArray("s3cret"));
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
    ASSERT_EQ(again.OutLines().size(), 3);
    for (const QByteArray& line : again.OutLines()) {
        SCOPED_TRACE(line.toStdString());
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        // QJsonObject gives its keys sorted, so this checks which keys there are, not the order
        // they are written in.
        EXPECT_EQ(object.keys(), (QStringList{"ip", "link", "mac", "message", "netmask", "result"}));
        EXPECT_EQ(object.value("result").toString(), QStringLiteral("unchanged"));
        EXPECT_EQ(object.value("link").toString(), QStringLiteral("lo"));
        EXPECT_EQ(object.value("netmask").toString(), QStringLiteral("255.255.255.0"));
    }
    EXPECT_EQ(SimStats(*sim).at("set"), 2u);
}

// A plan that cannot be applied as a whole sends nothing at all: the hand-made device hears every
// request there is (the first row shows that it would hear a plan's discovery).
TEST_F(MorvctlApplyTest, APlanWithAWrongLineSendsNothing)
{
    HandMadeDevice listener;
    ASSERT_TRUE(listener.bound());
    {
        SCOPED_TRACE("a good plan is heard");
        // No device has this MAC, so the row ends as not-found and the run with 1, but the
        // discovery has gone out.
        const ProgramOutput outcome = Morvctl({"apply", PlanFile("mac,ip,netmask\n020000000001,10.0.0.9,255.0.0.0\n")});
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_EQ(outcome.out, "020000000001  10.0.0.9         255.0.0.0        -      not-found  did not answer the discovery\n");
        listener.Drain();
        EXPECT_EQ(listener.requests(CommandDiscover), 1);
    }
    // The base for every row below: the count must stay exactly here, so one request sent by any
    // of them shows.
    const int heard = listener.requests();
    const struct {
        const char* name;
        QByteArray plan;
        QByteArray err; // every line, with the plan's name as PLAN
    } rows[] = {
        {"one bad row among good ones",
         "mac,ip,netmask\n020000000001,10.0.0.9,255.0.0.0\n020000000002,10.0.0.300,255.0.0.0\n"
         "020000000003,10.0.0.11,255.0.0.0\n",
         "morvctl: PLAN:3: IP Address \"10.0.0.300\" is not a dotted-decimal IPv4 address (four numbers 0-255, as "
         "192.168.1.20)\n"},
        {"a MAC and an address planned twice, a cell missing",
         "# three rows\nmac,ip,netmask\n02:00:00:00:00:01,10.0.0.9,255.0.0.0\n020000000001,10.0.0.10,255.0.0.0\n"
         "020000000003,10.0.0.9,255.0.0.0\n020000000004,10.0.0.12\n",
         "morvctl: PLAN:4: MAC 020000000001 is planned on line 3 too\n"
         "morvctl: PLAN:5: IP address 10.0.0.9 is planned on line 3 too\n"
         "morvctl: PLAN:6: the row has 2 cells, the header 3\n"},
        {"an address a set refuses", "mac,ip,netmask\n020000000001,10.255.255.255,255.0.0.0\n",
         "morvctl: PLAN:2: IP Address 10.255.255.255 is the broadcast address of its subnet 10.0.0.0/8\n"},
        {"no header", "020000000001,10.0.0.9,255.0.0.0\n",
         "morvctl: PLAN:1: the header names an unknown column '020000000001' (the columns are mac, ip, netmask, "
         "link and module)\n"},
        // A byte of the plan is escaped once, where the reason quotes it; a large cell is cut.
        {"a backslash and a quote in an address", "mac,ip,netmask\n020000000001,\"10.0.0.9\\\"\"\",255.0.0.0\n",
         "morvctl: PLAN:2: IP Address \"10.0.0.9\\\\\\\"\" is not a dotted-decimal IPv4 address (four numbers 0-255, as "
         "192.168.1.20)\n"},
        {"a control character in a MAC", "mac,ip,netmask\n\"02\x1b\x01\\\",10.0.0.9,255.0.0.0\n",
         "morvctl: PLAN:2: MAC '02\\x1B\\x01\\x5C' is neither 12 hexadecimal digits nor six pairs of them separated "
         "by colons or dashes\n"},
        {"a cell of a megabyte", "mac,ip,netmask\n" + QByteArray(1 << 20, 'z') + ",10.0.0.9,255.0.0.0\n",
         "morvctl: PLAN:2: MAC '" + QByteArray(40, 'z')
             + "\u2026' is neither 12 hexadecimal digits nor six pairs of them separated by colons or dashes\n"},
        {"more wrong rows than are named", "mac,ip,netmask\n" + QByteArray("z,z\n").repeated(150), [] {
             QByteArray err;
             for (int line = 2; line < 102; ++line)
                 err += "morvctl: PLAN:" + QByteArray::number(line) + ": the row has 2 cells, the header 3\n";
             return err + "morvctl: PLAN: and 50 more problems\n";
         }()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = PlanFile(row.plan);
        const ProgramOutput outcome = Morvctl({"apply", path}, {}, QByteArray("s3cret"));
        EXPECT_EQ(outcome.exitCode, 64);
        EXPECT_EQ(outcome.out, QByteArray());
        // Both sides are decoded from UTF-8, as a cut cell ends in an ellipsis, and PLAN gives way
        // to the path of this test's file.
        EXPECT_EQ(QString::fromUtf8(outcome.err), QString::fromUtf8(row.err).replace(QLatin1String("PLAN"), path));
        listener.Drain();
        EXPECT_EQ(listener.requests(), heard) << "something was sent";
    }

    // Usage: refused before the plan is read, nothing sent either.
    const struct {
        const char* name;
        QStringList arguments;
        // 64 for a wrong command line, 66 for a plan that cannot be read. The files a.csv and
        // plan.csv are never written, so a 64 there shows that the arguments are judged first.
        int exitCode;
        QByteArray err;
    } usage[] = {
        {"no plan", {"apply"}, 64, "morvctl: apply: missing PLAN (usage: morvctl apply PLAN, - for standard input)\n"},
        {"two plans", {"apply", "a.csv", "b.csv"}, 64, "morvctl: apply: unexpected argument 'b.csv'\n"},
        {"plan and password on standard input", {"apply", "-", "--password-stdin"}, 64,
         "morvctl: apply: the plan and --password-stdin cannot both come from standard input; give the password "
         "in MORV_PASSWORD\n"},
        {"an option of set", {"apply", "plan.csv", "--force"}, 64, "morvctl: --force does not apply to apply\n"},
        {"a plan that is not there", {"apply", "/nonexistent/plan.csv"}, 66,
         "morvctl: cannot read the plan /nonexistent/plan.csv: No such file or directory\n"},
        {"a directory", {"apply", "/"}, 66, "morvctl: cannot read the plan /: Is a directory\n"},
    };
    for (const auto& row : usage) {
        SCOPED_TRACE(row.name);
        const ProgramOutput outcome = Morvctl(row.arguments);
        EXPECT_EQ(outcome.exitCode, row.exitCode);
        // Compared as it stands: PLAN in "missing PLAN" is morvctl's own wording and not a
        // placeholder.
        EXPECT_EQ(outcome.err, row.err);
        listener.Drain();
        EXPECT_EQ(listener.requests(), heard) << "something was sent";
    }
}

// Every kind of result in one run, the plan read from standard input; exit 1 as one row is not ok.
TEST_F(MorvctlApplyTest, EachRowHasItsResultInThePlansOrder)
{
    // Two simulators with different passwords share the network, while the run has only one,
    // s3cret; the device of the second one therefore refuses its set.
    auto ours = StartSim(ThreeDevices);
    auto theirs = StartSim({"--mac", "020000000009", "--ip", "192.168.1.19", "--password", "other"});
    const QByteArray plan = "mac,ip,netmask\r\n"
                            "020000000009,192.168.1.69,255.255.255.0\r\n" // another password
                            "020000000003,192.168.1.12,255.255.255.0\r\n" // as it is
                            "02000000000A,192.168.1.70,255.255.255.0\r\n" // not there
                            "020000000001,192.168.1.11,255.255.255.0\r\n" // held by 2, which moves away first
                            "020000000002,192.168.1.62,255.255.255.0\r\n";
    // The raw lines are compared below, so this run also fixes the order of the JSON keys, which
    // the parsed comparison in the first test cannot see.
    const ProgramOutput outcome = Morvctl({"apply", "-", "--json"}, plan, QByteArray("s3cret"));
    EXPECT_EQ(outcome.exitCode, 1) << outcome.err.toStdString();
    const QList<QByteArray> expected = {
        R"({"mac":"020000000009","ip":"192.168.1.69","netmask":"255.255.255.0","link":"lo","result":"failed","message":"Password Error!"})",
        R"({"mac":"020000000003","ip":"192.168.1.12","netmask":"255.255.255.0","link":"lo","result":"unchanged","message":"holds 192.168.1.12 255.255.255.0 already"})",
        R"({"mac":"02000000000A","ip":"192.168.1.70","netmask":"255.255.255.0","link":"","result":"not-found","message":"did not answer the discovery"})",
        R"({"mac":"020000000001","ip":"192.168.1.11","netmask":"255.255.255.0","link":"lo","result":"ok","message":"read back 192.168.1.11 255.255.255.0"})",
        R"({"mac":"020000000002","ip":"192.168.1.62","netmask":"255.255.255.0","link":"lo","result":"ok","message":"read back 192.168.1.62 255.255.255.0"})",
    };
    EXPECT_EQ(outcome.OutLines(), expected);
}

TEST_F(MorvctlApplyTest, ADryRunSendsNoSet)
{
    auto sim = StartSim(ThreeDevices);
    const ProgramOutput outcome = Morvctl(
        {"apply", PlanFile("mac,ip,netmask\n020000000001,192.168.1.50,255.255.255.0\n020000000002,192.168.1.11,"
                           "255.255.255.0\n"),
         "--dry-run"},
        {}, QByteArray("s3cret"));
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
    // A dry run reports ok for a row it would change; "would set" and the address held now tell it
    // from a real one.
    const QList<QByteArray> expected = {
        "020000000001  192.168.1.50     255.255.255.0    lo     ok         would set 192.168.1.50 255.255.255.0 "
        "(holds 192.168.1.10 255.255.255.0 now)",
        "020000000002  192.168.1.11     255.255.255.0    lo     unchanged  holds 192.168.1.11 255.255.255.0 already",
    };
    EXPECT_EQ(outcome.OutLines(), expected);
    // The simulator's own count shows that the ok above stands for no set.
    EXPECT_EQ(SimStats(*sim).at("set"), 0u);
}

// On a terminal, standard error shows the run's progress on one line that is taken away before
// each result and at the end; the results themselves are as ever.
TEST_F(MorvctlApplyTest, AProgressLineOnATerminal)
{
    auto sim = StartSim({"--devices", "20", "--mac", "020000000001", "--ip", "10.1.0.1", "--delay", "100"});
    QByteArray plan = "mac,ip,netmask\n";
    // The MAC is 12 hexadecimal digits padded with zeros, in upper case: i = 10 gives
    // 02000000000A,10.2.0.10. The devices start in 10.1.0.x, so every row is a real change.
    for (int i = 1; i <= 20; ++i)
        plan += QStringLiteral("%1,10.2.0.%2,255.0.0.0\n").arg(0x020000000000 + i, 12, 16, QLatin1Char('0')).arg(i).toUpper().toLatin1();
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    // The modifier runs in the child after QProcess has set up its pipes, so dup2 puts the
    // terminal in place of the standard error pipe. Standard output stays a pipe, and the results
    // arrive in OutLines() as usual.
    const ProgramOutput outcome = Morvctl({"apply", PlanFile(plan)}, {}, std::nullopt, [slave](QProcess& process) {
        process.setChildProcessModifier([slave] { dup2(slave, STDERR_FILENO); });
    });
    ::close(slave);
    // This process's copy of the slave has to be closed by now: with any copy open, the read below
    // would wait for more instead of ending.
    QByteArray terminal;
    char chunk[4096];
    // Once the last slave is closed and the buffer is empty, Linux fails the read with EIO, so -1
    // is the normal end here. The call needs its :: because the local variable has the same name.
    for (ssize_t read = 0; (read = ::read(master, chunk, sizeof chunk)) > 0;)
        terminal.append(chunk, read);
    ::close(master);
    // Standard error went to the terminal, so its text, not outcome.err, explains a failure.
    EXPECT_EQ(outcome.exitCode, 0) << terminal.toStdString();
    EXPECT_EQ(outcome.OutLines().size(), 20);
    // A carriage return and the erase-to-end-of-line sequence clear the line before it is written
    // anew.
    EXPECT_TRUE(terminal.contains("\r\x1b[Kapply: discovering the plan's 20 devices")) << terminal.toStdString();
    // Only the fixed part of the text is looked for, as the numbers around it depend on timing.
    EXPECT_TRUE(terminal.contains(" of 20 rows done, ")) << terminal.toStdString();
    // The last thing written is the erasure, so no progress text is left on the line.
    EXPECT_TRUE(terminal.endsWith("\r\x1b[K")) << terminal.toStdString();
    // Without a terminal, nothing of it.
    EXPECT_EQ(Morvctl({"apply", PlanFile(plan)}).err, QByteArray());
}

} // namespace
} // namespace morv::test
