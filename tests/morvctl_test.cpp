// SPDX-License-Identifier: Apache-2.0
// morvctl end to end: the program run as a process against morv-sim (simulated devices) and against
// answers made by hand in this test, inside a private network namespace.
#include "protocol/attributes.h"
#include "protocol/message.h"
#include "tests/support/hand_made_device.h"
#include "tests/support/private_network.h"
#include "tests/support/programs.h"
#include "tests/support/sim.h"
#include "tests/support/wait.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

using morv::MacAddress;

using morv::test::GenerousMs;
using morv::test::HandMadeDevice;
using morv::test::ProgramPath;
using morv::test::ScopedSim;
using morv::test::UdpDatagramsSent;
using morv::test::WaitUntil;

using Outcome = morv::test::ProgramOutput;

// A discovery's time for devices that must answer: they answer at once, but a busy machine may be
// slow to run them or morvctl.
const QString AnswerWindow = QStringLiteral("2000");

// True once some socket of this namespace is bound to UDP port 64512.
bool DevicePortBound()
{
    // The kernel's table of IPv4 UDP sockets for the network namespace this process runs in, so
    // sockets of the host outside it don't show up. A socket that is bound for IPv6 only would not
    // be seen either.
    QFile table(QStringLiteral("/proc/net/udp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    // Read in one go: files under /proc report a size of 0, so a loop that asks the file for its
    // end before reading could stop at once.
    for (const QByteArray& line : table.readAll().split('\n')) {
        // The columns are padded with a varying number of spaces; simplified() trims the line and
        // joins runs of them, so that field 0 is the slot and field 1 the local address.
        const QList<QByteArray> fields = line.simplified().split(' ');
        // The address is printed as hex IP and hex port, as in "0100007F:FC00"; 64512 is 0xFC00.
        // The size check passes over the empty piece after the last newline, and the heading line
        // fails the suffix test.
        if (fields.size() > 1 && fields[1].endsWith(":FC00"))
            return true;
    }
    return false;
}

// Base of the tests here that run morvctl. It owns the simulators a test starts and gives a test
// two calls: StartSim, which returns once the devices can be reached, and Morvctl, which runs the
// program to its end and returns its exit code and both outputs. Hand-made devices are locals of
// the test body instead, so they are gone before TearDown runs.
class MorvctlTest : public ::testing::Test {
protected:
    // googletest calls this after a failed ASSERT in the body too, so a test that breaks off
    // leaves no simulator behind to answer the next one.
    void TearDown() override { StopSims(); }

    // May be called more than once: with no simulators left the clear does nothing and only the
    // wait for the port remains. Tests that loop over cases call it at the end of each case, and
    // TearDown calls it again.
    void StopSims()
    {
        sims_.clear(); // each one is stopped as it goes
        // The next test may bind port 64512 itself.
        WaitUntil([] { return !DevicePortBound(); }, GenerousMs, 20);
    }

    // Starts morv-sim and waits until it listens on port 64512.
    void StartSim(const QStringList& arguments)
    {
        // The ASSERTs below return from StartSim only, not from the test that called it. A caller
        // that must not go on without its devices checks HasFatalFailure(), as
        // SharedMacTest::SetUp does. On such a return the local pointer ends the simulator.
        auto sim = std::make_unique<ScopedSim>(arguments);
        ASSERT_TRUE(sim->Listening()) << "morv-sim did not start: " << sim->Errors().toStdString();
        // Asks the kernel rather than the program's own word. It holds as soon as some socket has
        // the port, so for a second simulator beside a running one only the check before it says
        // anything about the new process.
        ASSERT_TRUE(DevicePortBound()) << "morv-sim never bound port 64512";
        // A simulator could report that it listens and exit right after; then later failures would
        // look like faults of morvctl.
        ASSERT_EQ(sim->process().state(), QProcess::Running);
        // Kept only after the checks passed, so sims_ holds simulators that were up, in the order
        // they were started; back() is the latest.
        sims_.push_back(std::move(sim));
    }

    // Runs morvctl to its end while this thread's event loop keeps running (hand-made devices
    // answer from it). MORV_PASSWORD is set only when `environmentPassword` is given.
    static Outcome Morvctl(const QStringList& arguments, const QByteArray& input = {},
                           std::optional<QByteArray> environmentPassword = std::nullopt)
    {
        // The rest of the environment is handed on unchanged. MORV_PASSWORD is taken out first, so
        // that a value in the shell that runs the tests can't decide whether a password is
        // accepted.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("MORV_PASSWORD"));
        // An empty value is not the same as none: QByteArray("") sets the variable to an empty
        // text, std::nullopt leaves it unset.
        if (environmentPassword)
            environment.insert(QStringLiteral("MORV_PASSWORD"), QString::fromUtf8(*environmentPassword));
        // `input` becomes the program's standard input, which the tests use for --password-stdin
        // and for the table that "apply -" reads.
        return morv::test::RunProgram(ProgramPath(QStringLiteral("morvctl")), arguments, input, environment);
    }

    // Held by pointer, so a growing vector moves the pointers and not the simulators with their
    // running processes.
    std::vector<std::unique_ptr<ScopedSim>> sims_;
};

const QStringList ThreeDevices = {"--devices", "3", "--mac", "00A0C9000001", "--ip", "10.0.0.1",
                                  "--netmask", "255.255.255.0", "--module", "MORV-100"};

// Here only loopback exists: no link to list, and morvctl says so rather than print nothing.
TEST_F(MorvctlTest, LinksWithNoUsableLinkSaysHowRequestsGo)
{
    const Outcome links = Morvctl({"links"});
    // Having no link is no failure: the note goes to stderr and stdout stays empty, so a script
    // that reads the list gets zero lines and exit code 0.
    EXPECT_EQ(links.exitCode, 0);
    EXPECT_TRUE(links.out.isEmpty()) << links.out.toStdString();
    EXPECT_EQ(links.err, "morvctl: no usable link: requests go by the routing table\n");
}

TEST_F(MorvctlTest, DiscoverListsEveryDeviceInColumns)
{
    StartSim(ThreeDevices);
    const Outcome outcome = Morvctl({"discover", "--timeout", AnswerWindow});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
    EXPECT_EQ(outcome.err, QByteArray());
    QList<QByteArray> lines = outcome.OutLines();
    // The order in which the devices' answers arrive is not fixed, so the lines are sorted before
    // they are compared as a whole.
    std::sort(lines.begin(), lines.end());
    const QList<QByteArray> expected = {
        "00A0C9000001  MORV-100          10.0.0.1         255.255.255.0    lo",
        "00A0C9000002  MORV-100          10.0.0.2         255.255.255.0    lo",
        "00A0C9000003  MORV-100          10.0.0.3         255.255.255.0    lo",
    };
    EXPECT_EQ(lines, expected);
}

TEST_F(MorvctlTest, DiscoverAsJsonGivesOneObjectPerLine)
{
    StartSim(ThreeDevices);
    const Outcome outcome = Morvctl({"discover", "--json", "--timeout", AnswerWindow});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
    const QList<QByteArray> lines = outcome.OutLines();
    // ASSERT rather than EXPECT: with another number of lines the checks per line would only
    // repeat the same failure.
    ASSERT_EQ(lines.size(), 3);
    QStringList macs;
    for (const QByteArray& line : lines) {
        SCOPED_TRACE(line.toStdString());
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError);
        const QJsonObject object = document.object();
        // keys() returns the names sorted, so this checks which keys there are and not their order
        // in the text. The list is exact: a "conflict" key, which marks devices that share a MAC
        // or IP address, would fail here.
        EXPECT_EQ(object.keys(), (QStringList{"ip", "link", "mac", "module", "netmask"}));
        // Here the devices share the host: their answers arrive on loopback.
        EXPECT_EQ(object.value("link").toString(), QStringLiteral("lo"));
        // The last hex digit doubles as the last number of the IP address: 00A0C9000002 gives "2"
        // and so 10.0.0.2. That works for up to nine devices counted from 1.
        const QString mac = object.value("mac").toString();
        macs.append(mac);
        EXPECT_EQ(object.value("module").toString(), QStringLiteral("MORV-100"));
        EXPECT_EQ(object.value("netmask").toString(), QStringLiteral("255.255.255.0"));
        // The simulated devices count up their MAC and IP address together.
        EXPECT_EQ(object.value("ip").toString(), QStringLiteral("10.0.0.%1").arg(mac.right(1)));
    }
    // Compared as a sorted set: the answers may arrive in any order, but none may be missing or
    // listed twice.
    macs.sort();
    EXPECT_EQ(macs, (QStringList{"00A0C9000001", "00A0C9000002", "00A0C9000003"}));
}

// Each device is printed as soon as it answers, not when the discovery ends: the line is there
// while morvctl still waits out a long timeout.
TEST_F(MorvctlTest, DiscoverPrintsEachDeviceAtOnce)
{
    StartSim({"--mac", "00A0C9000001", "--ip", "10.0.0.1", "--module", "MORV-100"});
    // The simulator stays up for both rounds; each round starts a discovery of its own and kills
    // it when its line has been seen.
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "JSON" : "columns");
        // Morvctl() returns only when the program has ended, so this test drives the process
        // itself to look at its output in between.
        QProcess process;
        process.start(ProgramPath(QStringLiteral("morvctl")),
                      QStringList{"discover", "--timeout", "60000"} + (json ? QStringList{"--json"} : QStringList{}));
        ASSERT_TRUE(process.waitForStarted(5000));
        QByteArray out;
        // Output may come in pieces, so they are gathered until a line is complete. The wait gives
        // up after 20 s without output, far below the 60 s discovery, so a program that held its
        // lines back to the end would leave `out` empty.
        while (!out.contains('\n') && process.waitForReadyRead(20000))
            out += process.readAllStandardOutput();
        // The line alone is not enough: a discovery that ended early would print it too. The
        // process still running shows that it was printed in the middle of the wait.
        EXPECT_EQ(process.state(), QProcess::Running) << "the discovery should still be open";
        // This compares raw text, so it also fixes that "mac" is the first key written, which a
        // parsed object could not show.
        EXPECT_TRUE(out.startsWith(json ? "{\"mac\":\"00A0C9000001\"" : "00A0C9000001  MORV-100"))
            << out.toStdString();
        // Ends the rest of the 60 s wait. Waiting for the exit afterwards keeps the QProcess from
        // being destroyed while its process runs.
        process.kill();
        process.waitForFinished(5000);
    }
}

TEST_F(MorvctlTest, DiscoverWithoutDevicesSaysSoAndExitsOne)
{
    // No simulator is started, so the discovery can only run out its 300 ms. Both forms must
    // behave alike: with --json, too, the message goes to stderr and stdout holds nothing that a
    // JSON reader would trip over.
    for (const QStringList& arguments : {QStringList{"discover", "--timeout", "300"},
                                         QStringList{"discover", "--timeout", "300", "--json"}}) {
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        const Outcome outcome = Morvctl(arguments);
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_EQ(outcome.out, QByteArray());
        EXPECT_EQ(outcome.err, "Can't find any device! Please check if your device has been connected.\n");
    }
}

// A few devices, nothing lost: one broadcast, however the discovery ends. --settle and --count end
// it long before a timeout that the test never waits for.
TEST_F(MorvctlTest, AFewDevicesSeeOneBroadcastAndSettleOrCountEndTheDiscovery)
{
    // Five devices answer in each case; `lines` is how many of them get listed. A count of 3 cuts
    // the list short at 3. A count of 6 can't be reached by five devices, so only --settle, 200
    // ms, can end that run with 5 lines. The 600000 ms timeouts are ten minutes: a case that
    // waited for one would hang visibly.
    const struct {
        const char* name;
        QStringList options;
        int lines;
    } cases[] = {
        {"at the timeout", {"--timeout", "3000"}, 5},
        {"settled", {"--timeout", "600000", "--settle", "200"}, 5},
        {"counted", {"--timeout", "600000", "--count", "5"}, 5},
        {"counted, fewer than answer", {"--timeout", "600000", "--count", "3"}, 3},
        {"settled before the count", {"--timeout", "600000", "--count", "6", "--settle", "200"}, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh simulator per case, so its counters start at zero and the count read below
        // belongs to this one discovery.
        StartSim({"--devices", "5", "--mac", "00A0C9000001", "--stats"});
        const Outcome outcome = Morvctl(QStringList{"discover"} + c.options);
        EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
        EXPECT_EQ(outcome.err, QByteArray());
        const QList<QByteArray> lines = outcome.OutLines();
        EXPECT_EQ(lines.size(), c.lines);
        // The prefix is the eleven characters that 00A0C9000001 to 00A0C9000005 have in common, so
        // whichever devices were listed first will match.
        for (const QByteArray& line : lines)
            EXPECT_TRUE(line.startsWith("00A0C900000")) << line.toStdString();
        // The result is a map, and [] gives 0 for a name that isn't in it, so a counter that was
        // not reported fails the comparison with 1.
        EXPECT_EQ(SimStats(*sims_.back())["discover"], 1u);
        // Without this the next StartSim would find the port still bound by the old simulator, and
        // two sets of devices with the same MACs would answer.
        StopSims();
    }
}

// Answers made by hand: what morv-sim does not send.
TEST_F(MorvctlTest, DiscoverListsEachMacOnceShowsDeviceTextsAndGoesOnAfterFailures)
{
    // This device answers from the event loop of the test's own thread, which Morvctl() keeps
    // running while the program works.
    HandMadeDevice device;
    ASSERT_TRUE(device.bound());
    const MacAddress first{0x00, 0xA0, 0xC9, 0x00, 0x00, 0x0A};
    const MacAddress second{0x00, 0xA0, 0xC9, 0x00, 0x00, 0x0B};
    const MacAddress third{0x00, 0xA0, 0xC9, 0x00, 0x00, 0x0C};
    // The literal is split after \xfc because the f that follows would be read as another hex
    // digit. The 11 is the number of bytes: P r \xfc f, a space, a quote, A, a backslash, B, a
    // quote and \x01.
    const std::string latin1Module("Pr\xfc" "f \"A\\B\"\x01", 11); // not UTF-8, with JSON specials
    const std::string utf8Module("Ger\xc3\xa4t");
    std::vector<uint8_t> cut = HandMadeDevice::DiscoveryRecords("X", third, {10, 0, 0, 3}, {255, 0, 0, 0});
    // The module record comes first, 3 bytes of heading and 1 for "X"; the MAC's record follows,
    // and its third byte, at offset 6, is the length. The length includes the heading: 8 means 3 +
    // 5, while a MAC address needs 3 + 6 = 9.
    cut[3 + 1 + 2] = 8; // the MAC record claims 5 value bytes: "Bad Packet!"
    // One request is answered with all five, in this order; each entry is a status, the MAC
    // address and the records. The order is part of the test: the messages on stderr and the lines
    // on stdout are compared in it. The failed answers stand between the good ones to show that
    // the discovery goes on after them.
    device.answers = {
        {0, first, HandMadeDevice::DiscoveryRecords(latin1Module, first, {10, 0, 0, 1}, {255, 255, 255, 0})},
        {1, third, {}},   // "Password Error!"
        {0, third, cut},  // "Bad Packet!"
        // A copy of the first answer (a device heard on two ways) lists nothing more. Other values
        // for the MAC would be a second device with it: see SharedMacTest.
        {0, first, HandMadeDevice::DiscoveryRecords(latin1Module, first, {10, 0, 0, 1}, {255, 255, 255, 0})},
        {0, second, HandMadeDevice::DiscoveryRecords(utf8Module, second, {10, 0, 0, 2}, {255, 255, 0, 0})},
    };

    {
        SCOPED_TRACE("columns");
        const Outcome outcome = Morvctl({"discover", "--timeout", AnswerWindow});
        // Two answers failed, yet the exit code is 0: devices were listed. In DeviceFaults, where
        // each answer fails, the same message comes with exit code 1.
        EXPECT_EQ(outcome.exitCode, 0);
        EXPECT_EQ(outcome.err, "Password Error!\nBad Packet!\n");
        const QList<QByteArray> lines = outcome.OutLines();
        // `third` sent only failures, so it is named in no line; stderr is the only trace of it.
        ASSERT_EQ(lines.size(), 2) << outcome.out.toStdString();
        // One line per MAC; lines come in the order the devices answered. The
        // control character and the backslash are shown escaped.
        EXPECT_EQ(lines[0], "00A0C900000A  Pr\xc3\xbc" "f \"A\\\\B\"\\x01   10.0.0.1         255.255.255.0    lo");
        // Padding counts characters and not bytes: "Ger\xc3\xa4t" is 6 bytes but 5 characters, so
        // 13 spaces bring it to 18. In the line before, the module's 11 bytes are shown as 15
        // characters, one more for the doubled backslash and three more for \x01 written out, so 3
        // spaces follow.
        EXPECT_EQ(lines[1], "00A0C900000B  Ger\xc3\xa4t             10.0.0.2         255.255.0.0      lo");
    }
    {
        SCOPED_TRACE("JSON");
        const Outcome outcome = Morvctl({"discover", "--timeout", AnswerWindow, "--json"});
        EXPECT_EQ(outcome.exitCode, 0);
        EXPECT_EQ(outcome.err, "Password Error!\nBad Packet!\n");
        const QList<QByteArray> lines = outcome.OutLines();
        ASSERT_EQ(lines.size(), 2) << outcome.out.toStdString();
        // In JSON the module comes back as the device sent it, without the escapes of the columns.
        // The first name is no valid UTF-8 and is expected byte by byte as Latin-1, so \xfc is
        // U+00FC; the second is valid and is expected decoded as UTF-8.
        const struct {
            const char* mac;
            QString module;
            const char* ip;
            const char* netmask;
        } expected[] = {
            {"00A0C900000A", QString::fromLatin1(latin1Module.data(), 11), "10.0.0.1", "255.255.255.0"},
            {"00A0C900000B", QString::fromUtf8(utf8Module), "10.0.0.2", "255.255.0.0"},
        };
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(lines[i].toStdString());
            // The cast matters where char is signed: a byte of a UTF-8 sequence such as 0xC3 would
            // be negative there and count as less than 0x20.
            for (char c : lines[i])
                EXPECT_GE(static_cast<unsigned char>(c), 0x20) << "raw control byte in a JSON line";
            // Decoding replaces invalid bytes with U+FFFD, so text that was not UTF-8 comes back
            // different after the round trip.
            EXPECT_TRUE(QString::fromUtf8(lines[i]).toUtf8() == lines[i]) << "a JSON line is not UTF-8";
            QJsonParseError error{};
            const QJsonObject object = QJsonDocument::fromJson(lines[i], &error).object();
            ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
            EXPECT_EQ(object.value("mac").toString(), QString::fromLatin1(expected[i].mac));
            EXPECT_EQ(object.value("module").toString(), expected[i].module);
            EXPECT_EQ(object.value("ip").toString(), QString::fromLatin1(expected[i].ip));
            EXPECT_EQ(object.value("netmask").toString(), QString::fromLatin1(expected[i].netmask));
        }
    }
    // One request for each of the two runs: failed and repeated answers did not make morvctl ask
    // again.
    EXPECT_EQ(device.requests(), 2);
}

// --broadcast sends to the address given: a device bound to 127.0.0.2 hears a datagram sent there
// and not one broadcast to 255.255.255.255.
TEST_F(MorvctlTest, BroadcastOptionChoosesTheDestination)
{
    HandMadeDevice device{QHostAddress(QStringLiteral("127.0.0.2"))};
    ASSERT_TRUE(device.bound());
    const MacAddress mac{0x02, 0, 0, 0, 0, 0x01};
    device.answers = {{0, mac, HandMadeDevice::DiscoveryRecords("Directed", mac, {10, 1, 1, 1}, {255, 0, 0, 0})}};

    // This run shows first that the device answers when it is reached; otherwise its silence in
    // the second run would prove nothing.
    const Outcome directed = Morvctl({"discover", "--timeout", AnswerWindow, "--broadcast", "127.0.0.2"});
    EXPECT_EQ(directed.exitCode, 0) << directed.err.toStdString();
    EXPECT_EQ(directed.out, "020000000001  Directed          10.1.1.1         255.0.0.0        lo\n");

    // The counter is read just before the run, and the difference must be 1: the second discovery
    // did go out, so the device missed it because of the destination and not because nothing was
    // sent.
    const long long sentBefore = UdpDatagramsSent();
    const Outcome everywhere = Morvctl({"discover", "--timeout", "300"});
    EXPECT_EQ(everywhere.exitCode, 1);
    EXPECT_EQ(UdpDatagramsSent() - sentBefore, 1) << "the discovery was not sent once";
    // Takes in whatever still waits on the socket before counting, so that a request that did
    // arrive would be seen. The 1 is the directed request from above.
    device.Drain();
    EXPECT_EQ(device.requests(), 1);
}

TEST_F(MorvctlTest, SetThenGetReturnsTheNewValues)
{
    // The devices now ask for a password; each call below hands it over by stdin or by the
    // environment.
    StartSim(ThreeDevices + QStringList{"--password", "s3cret"});
    // The MAC as `ip link` prints it; the set is read back.
    const Outcome set = Morvctl({"set", "00:a0:c9:00:00:02", "192.168.7.20", "255.255.0.0", "--password-stdin"},
                                "s3cret\n");
    EXPECT_EQ(set.exitCode, 0) << set.err.toStdString();
    // Two lines from one command: the device's acceptance, then the values a get brought back. The
    // MAC address is printed in the plain form, however it was typed.
    EXPECT_EQ(set.out, "00A0C9000002 : Set OK !\n00A0C9000002 : read back 192.168.7.20 255.255.0.0\n");
    EXPECT_EQ(set.err, QByteArray());

    // A new process with no memory of the set, so these values can only come from the device.
    const Outcome get = Morvctl({"get", "00A0C9000002", "--password-stdin"}, "s3cret\n");
    EXPECT_EQ(get.exitCode, 0) << get.err.toStdString();
    EXPECT_EQ(get.out, "192.168.7.20     255.255.0.0\n");

    // The same values as JSON, with the password taken from the environment this time; the exact
    // text also fixes the order of the keys.
    const Outcome json = Morvctl({"get", "00A0C9000002", "--json"}, {}, QByteArray("s3cret"));
    EXPECT_EQ(json.exitCode, 0) << json.err.toStdString();
    EXPECT_EQ(json.out, "{\"ip\":\"192.168.7.20\",\"netmask\":\"255.255.0.0\"}\n");

    // Only the device addressed changed.
    const Outcome other = Morvctl({"get", "00A0C9000001"}, {}, QByteArray("s3cret"));
    EXPECT_EQ(other.exitCode, 0) << other.err.toStdString();
    EXPECT_EQ(other.out, "10.0.0.1         255.255.255.0\n");
}

TEST_F(MorvctlTest, PasswordSources)
{
    StartSim({"--mac", "00A0C9000001", "--password", "s3cret"});
    // Each row gives the password in one way, and exit code 3 means the device refused it. "wrong
    // on stdin" has the right one in the environment: it must still fail, so morvctl doesn't fall
    // back from stdin to the variable. "stdin with CRLF" succeeds only if the \r is dropped along
    // with the newline.
    const struct {
        const char* name;
        QStringList extra;
        QByteArray input;
        std::optional<QByteArray> environment;
        int exitCode;
    } rows[] = {
        {"first line of stdin", {"--password-stdin"}, "s3cret\nsecond line\n", std::nullopt, 0},
        {"stdin with CRLF", {"--password-stdin"}, "s3cret\r\n", std::nullopt, 0},
        {"stdin without newline", {"--password-stdin"}, "s3cret", std::nullopt, 0},
        {"environment", {}, {}, QByteArray("s3cret"), 0},
        {"stdin wins over environment", {"--password-stdin"}, "s3cret\n", QByteArray("wrong"), 0},
        {"stdin ignored without the option", {}, "s3cret\n", std::nullopt, 3},
        {"wrong on stdin", {"--password-stdin"}, "s3cre\n", QByteArray("s3cret"), 3},
        {"empty line on stdin", {"--password-stdin"}, "\n", std::nullopt, 3},
        {"none", {}, {}, std::nullopt, 3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Outcome outcome = Morvctl(QStringList{"set", "00A0C9000001", "10.0.0.9", "255.0.0.0", "--timeout", "1000"}
                                            + row.extra,
                                        row.input, row.environment);
        EXPECT_EQ(outcome.exitCode, row.exitCode);
        // On success the device's word and the read-back are both printed, so the password worked
        // for the set and for the get after it.
        if (row.exitCode == 0) {
            EXPECT_EQ(outcome.out, "00A0C9000001 : Set OK !\n00A0C9000001 : read back 10.0.0.9 255.0.0.0\n");
            EXPECT_EQ(outcome.err, QByteArray());
        } else {
            EXPECT_EQ(outcome.out, QByteArray());
            EXPECT_EQ(outcome.err, "Password Error!\n");
        }
        // "s3cre" is the start of the right password and all of the mistyped one, so a single
        // search finds either of them in the output.
        EXPECT_FALSE(outcome.out.contains("s3cre") || outcome.err.contains("s3cre")) << "password printed";
    }
}

TEST_F(MorvctlTest, FailuresExitWithTheCodesNumber)
{
    StartSim({"--mac", "00A0C9000001", "--password", "s3cret"});
    // The rows run with the password "nope". A device that has the MAC address answers with a
    // refusal, code 3; for 00A0C90000FF nobody answers, so the same wrong password ends in a
    // timeout, code 9.
    const struct {
        const char* name;
        QStringList arguments;
        int exitCode;
        const char* err;
    } rows[] = {
        {"set, wrong password", {"set", "00A0C9000001", "10.0.0.9", "255.0.0.0"}, 3, "Password Error!\n"},
        {"get, wrong password", {"get", "00A0C9000001"}, 3, "Password Error!\n"},
        {"set, a MAC no device has", {"set", "00A0C90000FF", "10.0.0.9", "255.0.0.0", "--timeout", "300"}, 9, "Timeout!\n"},
        {"get, a MAC no device has", {"get", "00A0C90000FF", "--timeout", "300"}, 9, "Timeout!\n"},
    };
    // StartSim was given no --ip, so the device's address is the simulator's own choice. It is
    // read here with the right password and compared at the end. The ASSERT keeps an empty text
    // from being compared with another empty text.
    const Outcome before = Morvctl({"get", "00A0C9000001"}, {}, QByteArray("s3cret"));
    ASSERT_EQ(before.exitCode, 0) << before.err.toStdString();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Outcome outcome = Morvctl(row.arguments, {}, QByteArray("nope"));
        EXPECT_EQ(outcome.exitCode, row.exitCode);
        EXPECT_EQ(outcome.out, QByteArray());
        EXPECT_EQ(outcome.err, row.err);
    }
    // The refused set changed nothing.
    const Outcome get = Morvctl({"get", "00A0C9000001"}, {}, QByteArray("s3cret"));
    EXPECT_EQ(get.exitCode, 0) << get.err.toStdString();
    EXPECT_EQ(get.out, before.out);
}

// Devices that misbehave (morv-sim's faults): each outcome reaches the operator as its code.
TEST_F(MorvctlTest, DeviceFaults)
{
    const QString cantFind = QStringLiteral("Can't find any device! Please check if your device has been connected.\n");
    // Two devices run in each row. For "status=1" each of them refuses the discovery, hence the
    // message twice, and then the one that no device was found, with exit code 1 and not 3. For a
    // set or get, status 2 ends as 4, status 3 as 5 and the unknown status 9 as 11. "duplicate"
    // must still give two lines, one per device.
    const struct {
        const char* fault;
        QStringList arguments;
        int exitCode;
        QByteArray err;
        qsizetype lines;
    } rows[] = {
        {"duplicate", {"discover", "--timeout", AnswerWindow}, 0, "", 2},
        {"status=1", {"discover", "--timeout", AnswerWindow}, 1, "Password Error!\nPassword Error!\n" + cantFind.toUtf8(), 0},
        {"status=2", {"set", "00A0C9000001", "10.0.0.9", "255.0.0.0"}, 4, "Not Done!\n", 0},
        {"status=3", {"get", "00A0C9000001"}, 5, "Bad Request Type!\n", 0},
        {"status=9", {"get", "00A0C9000001"}, 11, "Unknown Error!\n", 0},
        {"bad-record", {"get", "00A0C9000001"}, 10, "Bad Packet!\n", 0},
        {"other-port", {"get", "00A0C9000001", "--timeout", "300"}, 9, "Timeout!\n", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.fault);
        // The fault is fixed when the simulator starts, so each row needs its own; StopSims at the
        // end of the row makes room for the next.
        StartSim({"--devices", "2", "--mac", "00A0C9000001", "--fault", QString::fromLatin1(row.fault)});
        const Outcome outcome = Morvctl(row.arguments);
        EXPECT_EQ(outcome.exitCode, row.exitCode);
        EXPECT_EQ(outcome.err, row.err);
        EXPECT_EQ(outcome.OutLines().size(), row.lines) << outcome.out.toStdString();
        StopSims();
    }
}

// Refusals that must leave the host silent: the namespace sends no datagram while morvctl runs,
// and the hand-made device (no answers) hears nothing. The first row shows it would hear a request
// that is sent.
TEST_F(MorvctlTest, RefusalsSendNothing)
{
    // It has no answers, so a request that is sent ends in a timeout; its part is to count what
    // arrives. The count runs on through the whole test.
    HandMadeDevice listener;
    ASSERT_TRUE(listener.bound());
    {
        SCOPED_TRACE("a valid set is heard: first the look for the address, then the set");
        const long long sentBefore = UdpDatagramsSent();
        const Outcome outcome = Morvctl({"set", "00A0C9000001", "10.0.0.9", "255.0.0.0", "--timeout", "100"});
        EXPECT_EQ(outcome.exitCode, 9);
        // One datagram to look for the new address and one set: within the 100 ms neither was
        // repeated.
        EXPECT_EQ(UdpDatagramsSent() - sentBefore, 2);
        // morvctl may have ended before the test's socket was read, so the wait drains it until
        // both requests are in. The later rows depend on this: their check is that the total stays
        // at 2.
        ASSERT_TRUE(WaitUntil(
            [&] {
                listener.Drain();
                return listener.requests() == 2;
            },
            GenerousMs));
        // One of the two is the discovery and the last one is the set, which together fix the
        // order: look first, set second.
        EXPECT_EQ(listener.requests(morv::CommandDiscover), 1);
        const std::optional<morv::MessageHeader> header = HandMadeDevice::HeaderOf(listener.lastRequest());
        ASSERT_TRUE(header);
        EXPECT_EQ(header->command, morv::CommandSet);
    }
    const struct {
        const char* name;
        QStringList arguments;
        int exitCode;
        const char* err; // exact text, or only its start for bad usage
    } rows[] = {
        {"IP out of range", {"set", "00A0C9000001", "300.1.1.1", "255.0.0.0"}, 12, "Bad Attribute Value! ("},
        {"IP not an address", {"set", "00A0C9000001", "device.local", "255.0.0.0"}, 12, "Bad Attribute Value! ("},
        {"IP empty", {"set", "00A0C9000001", "", "255.0.0.0"}, 12, "Bad Attribute Value! ("},
        {"netmask too long", {"set", "00A0C9000001", "10.0.0.9", "255.255.255.0.0"}, 12, "Bad Attribute Value! ("},
        {"netmask not contiguous", {"set", "00A0C9000001", "192.168.1.60", "255.0.255.0"}, 64, "Bad Attribute Value! ("},
        {"netmask of zeros then ones", {"set", "00A0C9000001", "10.0.0.9", "0.0.0.255"}, 64, "Bad Attribute Value! ("},
        {"unspecified address", {"set", "00A0C9000001", "0.0.0.0", "255.0.0.0"}, 64, "Bad Attribute Value! ("},
        {"this network", {"set", "00A0C9000001", "0.1.2.3", "255.0.0.0"}, 64, "Bad Attribute Value! ("},
        {"netmask of /0", {"set", "00A0C9000001", "10.0.0.9", "0.0.0.0"}, 64, "Bad Attribute Value! ("},
        {"netmask of /32", {"set", "00A0C9000001", "10.0.0.9", "255.255.255.255"}, 64, "Bad Attribute Value! ("},
        {"netmask of /32, forced", {"set", "00A0C9000001", "10.0.0.9", "255.255.255.255", "--force"}, 64,
         "Bad Attribute Value! ("},
        {"netmask of /1", {"set", "00A0C9000001", "10.0.0.9", "128.0.0.0"}, 64, "Bad Attribute Value! ("},
        {"netmask of /7", {"set", "00A0C9000001", "10.0.0.9", "254.0.0.0"}, 64, "Bad Attribute Value! ("},
        {"limited broadcast", {"set", "00A0C9000001", "255.255.255.255", "255.255.255.0"}, 64, "Bad Attribute Value! ("},
        {"loopback", {"set", "00A0C9000001", "127.0.0.5", "255.0.0.0"}, 64, "Bad Attribute Value! ("},
        {"loopback, forced", {"set", "00A0C9000001", "127.0.0.5", "255.0.0.0", "--force"}, 64, "Bad Attribute Value! ("},
        {"multicast", {"set", "00A0C9000001", "224.0.0.251", "255.255.255.0"}, 64, "Bad Attribute Value! ("},
        {"reserved", {"set", "00A0C9000001", "240.0.0.1", "255.255.255.0"}, 64, "Bad Attribute Value! ("},
        {"network address", {"set", "00A0C9000001", "192.168.1.0", "255.255.255.0"}, 64, "Bad Attribute Value! ("},
        {"broadcast address", {"set", "00A0C9000001", "192.168.1.255", "255.255.255.0"}, 64, "Bad Attribute Value! ("},
        {"broadcast address of a /30", {"set", "00A0C9000001", "10.0.0.7", "255.255.255.252"}, 64, "Bad Attribute Value! ("},
        {"MAC with a pair cut short", {"set", "00:A0:C9:00:00:1", "10.0.0.9", "255.0.0.0"}, 64, "morvctl: "},
        {"no command", {}, 64, "morvctl: "},
        {"unknown command", {"reboot"}, 64, "morvctl: "},
        {"unknown option", {"discover", "--all"}, 64, "morvctl: "},
        {"set without netmask", {"set", "00A0C9000001", "10.0.0.9"}, 64, "morvctl: "},
        {"get without MAC", {"get"}, 64, "morvctl: "},
        {"MAC of 11 characters", {"get", "00A0C900000"}, 64, "morvctl: "},
        {"MAC of 13 characters", {"set", "00A0C90000010", "10.0.0.9", "255.0.0.0"}, 64, "morvctl: "},
        {"timeout not a number", {"discover", "--timeout", "1s"}, 64, "morvctl: "},
        {"timeout below 30", {"get", "00A0C9000001", "--timeout", "29"}, 64, "morvctl: "},
        {"broadcast not an address", {"discover", "--broadcast", "everyone"}, 64, "morvctl: "},
        {"password on the command line", {"set", "00A0C9000001", "10.0.0.9", "255.0.0.0", "--password", "s3cret"}, 64, "morvctl: "},
        {"password on the command line with =", {"get", "00A0C9000001", "--password=s3cret"}, 64, "morvctl: "},
    };
    // The names of the rows are more than labels: the checks below choose by them which argument
    // to look for and whether --force may be offered. A renamed or added row has to fit those
    // checks.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const long long sentBefore = UdpDatagramsSent();
        // The right kind of password is in the environment for each row, so no row is refused for
        // the lack of one, and the check for a printed password has something to find.
        const Outcome outcome = Morvctl(row.arguments, {}, QByteArray("s3cret"));
        // Counted for the whole namespace, so a datagram sent to any address or port would show,
        // not only one that reaches the listener.
        EXPECT_EQ(UdpDatagramsSent() - sentBefore, 0) << "something was sent";
        EXPECT_EQ(outcome.exitCode, row.exitCode);
        EXPECT_EQ(outcome.out, QByteArray());
        EXPECT_TRUE(outcome.err.startsWith(row.err)) << outcome.err.toStdString();
        EXPECT_EQ(outcome.err.count('\n'), 1) << "the reason is one line";
        EXPECT_TRUE(outcome.err.endsWith('\n'));
        // Picks the rows that set a bad IP address or netmask. The size is checked first because
        // "no command" has no arguments at all. Rows about usage begin with "morvctl: " and are
        // left out by the test for 'B'.
        if (row.arguments.size() > 2 && row.arguments[0] == u"set" && row.err[0] == 'B') {
            // The reason names what was typed, and what --force would do.
            const std::string_view name = row.name;
            // Arguments are "set", MAC, IP, netmask, so index 3 is the netmask and index 2 the IP
            // address; the row's name says which of them is the bad one.
            const QString typed = name.starts_with("netmask") ? row.arguments[3] : row.arguments[2];
            EXPECT_TRUE(QString::fromUtf8(outcome.err).contains(typed)) << outcome.err.toStdString();
            // Only the network address and broadcast address of a subnet and the masks /1 and /7
            // may be forced. The comparison goes both ways: the other rows must not offer --force,
            // and the two that already pass it are refused all the same.
            const bool overridable = name.starts_with("network address") || name.starts_with("broadcast address")
                || name == "netmask of /1" || name == "netmask of /7";
            EXPECT_EQ(outcome.err.contains("Use --force to send it anyway."), overridable) << outcome.err.toStdString();
        }
        EXPECT_FALSE(outcome.err.contains("s3cret")) << "password printed";
        listener.Drain();
        // The total is still the 2 of the valid set above, so no row added a request.
        EXPECT_EQ(listener.requests(), 2) << "something reached the listener";
    }
}

// Devices that share an address: the line of the second carries the other's MAC under
// "conflict", and a warning names both; the first, printed before, is not printed again. The
// hand-made device answers for all three, in this order.
TEST_F(MorvctlTest, DiscoverMarksDevicesThatShareAnAddress)
{
    HandMadeDevice devices;
    ASSERT_TRUE(devices.bound());
    const MacAddress macs[] = {{0x00, 0xA0, 0xC9, 0x00, 0x00, 0x01},
                               {0x00, 0xA0, 0xC9, 0x00, 0x00, 0x02},
                               {0x00, 0xA0, 0xC9, 0x00, 0x00, 0x03}};
    devices.answers = {
        {0, macs[0], HandMadeDevice::DiscoveryRecords("FIRST", macs[0], {10, 0, 0, 7}, {255, 255, 255, 0})},
        {0, macs[1], HandMadeDevice::DiscoveryRecords("SECOND", macs[1], {10, 0, 0, 7}, {255, 255, 255, 0})},
        {0, macs[2], HandMadeDevice::DiscoveryRecords("OTHER", macs[2], {10, 0, 0, 8}, {255, 255, 255, 0})},
    };
    const Outcome json = Morvctl({"discover", "--json", "--timeout", AnswerWindow});
    EXPECT_EQ(json.exitCode, 0) << json.err.toStdString();
    EXPECT_EQ(json.err, "morvctl: warning: 00A0C9000002 holds 10.0.0.7, as 00A0C9000001 does\n");
    const QList<QByteArray> lines = json.OutLines();
    ASSERT_EQ(lines.size(), 3) << json.out.toStdString();
    const QJsonObject first = QJsonDocument::fromJson(lines[0]).object();
    const QJsonObject second = QJsonDocument::fromJson(lines[1]).object();
    const QJsonObject other = QJsonDocument::fromJson(lines[2]).object();
    EXPECT_EQ(first.value("mac").toString(), "00A0C9000001");
    // The first line was printed before the second device had answered, so it can't carry the
    // mark; a reader of the JSON learns of the conflict from the later line.
    EXPECT_FALSE(first.contains("conflict"));
    EXPECT_EQ(second.value("mac").toString(), "00A0C9000002");
    EXPECT_EQ(second.value("conflict").toArray(), QJsonArray{"00A0C9000001"});
    EXPECT_FALSE(other.contains("conflict"));

    // The columns have no place for the conflict: all three lines look ordinary, and only the
    // warning on stderr tells.
    const Outcome columns = Morvctl({"discover", "--timeout", AnswerWindow});
    EXPECT_EQ(columns.exitCode, 0);
    EXPECT_EQ(columns.err, "morvctl: warning: 00A0C9000002 holds 10.0.0.7, as 00A0C9000001 does\n");
    EXPECT_EQ(columns.out, "00A0C9000001  FIRST             10.0.0.7         255.255.255.0    lo\n"
                           "00A0C9000002  SECOND            10.0.0.7         255.255.255.0    lo\n"
                           "00A0C9000003  OTHER             10.0.0.8         255.255.255.0    lo\n");
}

// Before a set, a short discovery looks for another device with the new address: it is refused
// with its holder, nothing is set; --force or --no-check send it.
TEST_F(MorvctlTest, AnAddressAnotherDeviceHoldsIsRefused)
{
    StartSim(ThreeDevices + QStringList{"--password", "pw"});
    const Outcome taken = Morvctl({"set", "00A0C9000001", "10.0.0.2", "255.255.255.0"}, {}, QByteArray("pw"));
    EXPECT_EQ(taken.exitCode, 14);
    EXPECT_EQ(taken.out, QByteArray());
    EXPECT_EQ(taken.err, "Address already in use! (10.0.0.2 is held by 00A0C9000002, a listed device) "
                         "Use --force to send it anyway.\n");
    EXPECT_EQ(Morvctl({"get", "00A0C9000001"}, {}, QByteArray("pw")).out, "10.0.0.1         255.255.255.0\n");

    // Its own address is no conflict.
    const Outcome same = Morvctl({"set", "00A0C9000001", "10.0.0.1", "255.255.255.0"}, {}, QByteArray("pw"));
    EXPECT_EQ(same.exitCode, 0) << same.err.toStdString();

    for (const char* option : {"--force", "--no-check"}) {
        SCOPED_TRACE(option);
        const Outcome sent = Morvctl({"set", "00A0C9000003", "10.0.0.2", "255.255.255.0", option}, {}, QByteArray("pw"));
        EXPECT_EQ(sent.exitCode, 0) << sent.err.toStdString();
        EXPECT_EQ(sent.out, "00A0C9000003 : Set OK !\n00A0C9000003 : read back 10.0.0.2 255.255.255.0\n");
        EXPECT_TRUE(Morvctl({"set", "00A0C9000003", "10.0.0.3", "255.255.255.0", "--no-check"}, {}, QByteArray("pw"))
                        .exitCode
                    == 0);
    }

    // --force sends the network address of a subnet, never a loopback address.
    const Outcome network = Morvctl({"set", "00A0C9000003", "192.168.9.0", "255.255.255.0", "--force"}, {},
                                    QByteArray("pw"));
    EXPECT_EQ(network.exitCode, 0) << network.err.toStdString();
    EXPECT_EQ(network.out, "00A0C9000003 : Set OK !\n00A0C9000003 : read back 192.168.9.0 255.255.255.0\n");
}

// A device that says "Set OK !" is read back: each row is a device made by hand that answers
// the set and the get in its own way.
TEST_F(MorvctlTest, TheReadBackDecidesTheExitStatus)
{
    HandMadeDevice device;
    ASSERT_TRUE(device.bound());
    const MacAddress mac{0x00, 0xA0, 0xC9, 0x00, 0x00, 0x01};
    using Answers = std::vector<HandMadeDevice::Answer>;
    // What the device returns to a get in the rows that read it back or could do so: its values
    // from before the set, as if the set had done nothing.
    const Answers oldValues{{0, mac, HandMadeDevice::AddressRecords({10, 0, 0, 1}, {255, 255, 255, 0})}};
    // `set` and `get` hold the answers to each kind of request, and `gets` is how many gets the
    // row must cause. Codes 15 and 16 come after "Set OK !" is printed, since the device did
    // accept the set. Code 13 comes before it: the two answers, status 0 and status 1, contradict
    // each other, so nothing is reported as done and no read-back follows.
    const struct {
        const char* name;
        QStringList extra;
        Answers set;
        Answers get;
        int exitCode;
        QByteArray out;
        QByteArray err;
        int gets;
    } rows[] = {
        {"keeps its old address", {}, {{0, mac, {}}}, oldValues, 15, "00A0C9000001 : Set OK !\n",
         "Read-back shows other values! (00A0C9000001 holds 10.0.0.1 255.255.255.0, not 10.0.0.9 255.0.0.0)\n", 1},
        {"keeps it, not verified", {"--no-verify"}, {{0, mac, {}}}, oldValues, 0, "00A0C9000001 : Set OK !\n", "", 0},
        {"does not answer the read-back", {}, {{0, mac, {}}}, {}, 16, "00A0C9000001 : Set OK !\n",
         "No answer to the read-back! (00A0C9000001 said Set OK ! but did not answer the read-back: Timeout!)\n", 1},
        {"two answers that disagree", {}, {{0, mac, {}}, {1, mac, {}}}, oldValues, 13, "",
         "Conflicting answers! (00A0C9000001 answered more than once, differently: Ok! / Password Error!; two "
         "devices may share its MAC address)\n",
         0},
    };
    // The device counts its requests over all rows, so the expected number is summed up too: 1, 1,
    // 2 and 2 after the four rows.
    int gets = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        device.answerFor = [&](const morv::MessageHeader& request) {
            return request.command == morv::CommandSet ? row.set : request.command == morv::CommandGet ? row.get : Answers{};
        };
        const Outcome outcome =
            Morvctl(QStringList{"set", "00A0C9000001", "10.0.0.9", "255.0.0.0", "--timeout", AnswerWindow} + row.extra);
        EXPECT_EQ(outcome.exitCode, row.exitCode);
        EXPECT_EQ(outcome.out, row.out);
        EXPECT_EQ(outcome.err, row.err);
        gets += row.gets;
        // The last get may still wait on the socket when morvctl has ended; it must be read before
        // the count is compared.
        device.Drain();
        EXPECT_EQ(device.requests(morv::CommandGet), gets);
    }
}

// The same read-back against morv-sim: its device with the fault keep-address says "Set OK !" and
// keeps its old address, which the read-back names; unread, the set counts as done.
TEST_F(MorvctlTest, TheReadBackOfASimulatedDeviceThatKeepsItsAddress)
{
    StartSim({"--mac", "00A0C9000001", "--ip", "10.0.0.1", "--netmask", "255.255.255.0", "--password", "pw",
              "--fault", "keep-address"});
    const Outcome kept = Morvctl({"set", "00A0C9000001", "10.0.0.9", "255.0.0.0"}, {}, QByteArray("pw"));
    EXPECT_EQ(kept.exitCode, 15);
    EXPECT_EQ(kept.out, "00A0C9000001 : Set OK !\n");
    EXPECT_EQ(kept.err, "Read-back shows other values! (00A0C9000001 holds 10.0.0.1 255.255.255.0, not 10.0.0.9 "
                        "255.0.0.0)\n");

    // The same set to the same device ends with 0 when the read-back is left out: morvctl then has
    // only the device's word.
    const Outcome unread = Morvctl({"set", "00A0C9000001", "10.0.0.9", "255.0.0.0", "--no-verify"}, {}, QByteArray("pw"));
    EXPECT_EQ(unread.exitCode, 0) << unread.err.toStdString();
    EXPECT_EQ(unread.out, "00A0C9000001 : Set OK !\n");
    EXPECT_EQ(unread.err, QByteArray());

    const Outcome get = Morvctl({"get", "00A0C9000001"}, {}, QByteArray("pw"));
    EXPECT_EQ(get.exitCode, 0) << get.err.toStdString();
    // Confirms the fault itself: after two accepted sets the device still holds the address it
    // started with.
    EXPECT_EQ(get.out, "10.0.0.1         255.255.255.0\n");
}

// Two devices answer a get for one MAC address with different addresses.
TEST_F(MorvctlTest, ConflictingAnswersToAGet)
{
    HandMadeDevice device;
    ASSERT_TRUE(device.bound());
    const MacAddress mac{0x00, 0xA0, 0xC9, 0x00, 0x00, 0x01};
    device.answers = {{0, mac, HandMadeDevice::AddressRecords({10, 0, 0, 1}, {255, 0, 0, 0})},
                      {0, mac, HandMadeDevice::AddressRecords({10, 0, 0, 2}, {255, 0, 0, 0})}};
    const Outcome outcome = Morvctl({"get", "00A0C9000001"});
    EXPECT_EQ(outcome.exitCode, 13);
    // Neither address is printed: a script that reads stdout must not take one of them for the
    // answer.
    EXPECT_EQ(outcome.out, QByteArray());
    EXPECT_TRUE(outcome.err.startsWith("Conflicting answers! (00A0C9000001 answered more than once")) << outcome.err.toStdString();
}

// Two devices that share one MAC address (a cloned or misprogrammed device), at 192.168.1.10 and
// 192.168.1.50. Discover names both and warns; set, apply refuse the MAC before anything is sent
// to it (neither device counts a set); a get changes nothing and its two answers disagree.
class SharedMacTest : public MorvctlTest {
protected:
    // Two processes, one device each, because a single simulator counts its MAC addresses up and
    // would not give the same one twice. Both listen on port 64512 at the same time.
    void SetUp() override
    {
        for (const char* ip : {"192.168.1.10", "192.168.1.50"}) {
            StartSim({"--mac", "020000000001", "--ip", ip, "--netmask", "255.255.255.0", "--stats"});
            // StartSim's own ASSERTs only leave StartSim. This one leaves SetUp, and googletest
            // then skips the test body rather than run it with one device.
            ASSERT_FALSE(HasFatalFailure());
        }
    }
    // Both devices' values as the reason names them, in either order.
    static bool NamesBoth(const QByteArray& text)
    {
        // Searched piece by piece, since either device may answer first. MORV-SIM is the module
        // name the simulator reports when none is given.
        return text.contains("020000000001 answered with different values: ")
            && text.contains("192.168.1.10 255.255.255.0 (MORV-SIM)") && text.contains("192.168.1.50 255.255.255.0 (MORV-SIM)")
            && text.contains("; two devices may share its MAC address");
    }
    // What each device was sent, counted by itself: they are stopped here.
    std::vector<std::map<std::string, uint64_t>> Stats()
    {
        // In the order the simulators were started. Call it last in a test: afterwards no device
        // is left to answer. The stopped ones stay in sims_ until TearDown.
        std::vector<std::map<std::string, uint64_t>> all;
        for (auto& sim : sims_)
            all.push_back(morv::test::SimStats(*sim));
        return all;
    }
};

TEST_F(SharedMacTest, DiscoverNamesBothAndWarns)
{
    const Outcome outcome = Morvctl({"discover", "--json", "--timeout", AnswerWindow});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
    EXPECT_TRUE(outcome.err.startsWith("morvctl: warning: 020000000001 answered with different values: "))
        << outcome.err.toStdString();
    // The text names both devices with their values, so an operator can find the one that needs a
    // new MAC address.
    EXPECT_TRUE(NamesBoth(outcome.err)) << outcome.err.toStdString();
    const QList<QByteArray> lines = outcome.OutLines();
    ASSERT_EQ(lines.size(), 2) << outcome.out.toStdString();
    QStringList ips;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QJsonObject object = QJsonDocument::fromJson(lines[i]).object();
        EXPECT_EQ(object.value("mac").toString(), "020000000001");
        // Which of the two comes first is open, so the addresses are gathered here and compared
        // sorted after the loop; only the place of the "conflict" key depends on the order.
        ips.push_back(object.value("ip").toString());
        // The first listed as it came; the second with the MAC it conflicts with.
        EXPECT_EQ(object.contains("conflict"), i == 1) << lines[i].toStdString();
        if (i == 1) {
            // The entry names its own MAC address, as the device it conflicts with has the same
            // one.
            EXPECT_EQ(object.value("conflict").toArray(), QJsonArray{"020000000001"});
        }
    }
    ips.sort();
    EXPECT_EQ(ips, (QStringList{"192.168.1.10", "192.168.1.50"}));
}

TEST_F(SharedMacTest, SetAndApplyRefuseTheMacBeforeSending)
{
    const Outcome set = Morvctl({"set", "020000000001", "192.168.1.77", "255.255.255.0"}, {}, QByteArray(""));
    // The same code as for two answers that disagree after a set or a get, but here the look
    // before the set found the clash.
    EXPECT_EQ(set.exitCode, 13) << set.err.toStdString();
    EXPECT_EQ(set.out, QByteArray());
    EXPECT_TRUE(set.err.startsWith("Conflicting answers! (020000000001 answered with different values: "))
        << set.err.toStdString();
    EXPECT_TRUE(NamesBoth(set.err)) << set.err.toStdString();
    EXPECT_TRUE(set.err.endsWith("Use --force to send it anyway.\n")) << set.err.toStdString();

    // The dash makes apply read its table from stdin: a heading line and one device. A refused row
    // is part of the report on stdout, and the exit code is the general 1 and not the 13 of a
    // single set.
    const Outcome apply = Morvctl({"apply", "-"}, "mac,ip,netmask\n020000000001,192.168.1.77,255.255.255.0\n", QByteArray(""));
    EXPECT_EQ(apply.exitCode, 1) << apply.err.toStdString();
    EXPECT_TRUE(apply.out.contains(" refused ")) << apply.out.toStdString();
    EXPECT_TRUE(apply.out.contains("Conflicting answers! (020000000001 answered with different values: "))
        << apply.out.toStdString();

    // A get changes nothing: it goes out, and its two answers disagree.
    const Outcome get = Morvctl({"get", "020000000001"}, {}, QByteArray(""));
    EXPECT_EQ(get.exitCode, 13) << get.err.toStdString();
    EXPECT_TRUE(get.err.startsWith("Conflicting answers!")) << get.err.toStdString();

    // The broadcast get reached both devices, so each counts 1, while neither saw a set from the
    // two refused commands. at() throws if a counter is missing; [] would give 0 and let the check
    // for "set" pass without proof.
    for (const auto& stats : Stats()) {
        EXPECT_EQ(stats.at("set"), 0u);
        EXPECT_EQ(stats.at("get"), 1u);
    }
}

TEST_F(SharedMacTest, ForceSendsTheSetAnyway)
{
    const Outcome set = Morvctl({"set", "020000000001", "192.168.1.77", "255.255.255.0", "--force"}, {}, QByteArray(""));
    // Both devices take the set and then hold the same values, so their answers to the set and to
    // the read-back agree, and morvctl sees no conflict.
    EXPECT_EQ(set.exitCode, 0) << set.err.toStdString();
    EXPECT_EQ(set.out, "020000000001 : Set OK !\n020000000001 : read back 192.168.1.77 255.255.255.0\n");
    // Each device counts one set: the request goes to the MAC address, and both have it.
    for (const auto& stats : Stats())
        EXPECT_EQ(stats.at("set"), 1u);
}

// The namespace's ephemeral ports narrowed to one, which a socket of this test holds: no other
// socket can be given a port, so morvctl's control cannot set up its socket. Undone when it goes.
class NoFreePort {
public:
    NoFreePort()
    {
        // The order matters: the old range is saved before anything is changed, then the port is
        // taken, and only then is the range narrowed to it. Narrowed first, the range would leave
        // one port free for a moment.
        QFile range(RangePath);
        if (!range.open(QIODevice::ReadOnly))
            return;
        saved_ = range.readAll();
        // DontShareAddress keeps other sockets from binding the same port beside this one. The
        // holder names its port itself, so the range has no say in whether it gets it.
        if (!holder_.bind(QHostAddress(QHostAddress::AnyIPv4), Port, QAbstractSocket::DontShareAddress))
            return;
        // The file holds the lowest and the highest port; "61000 61000" makes a range of one.
        ready_ = Write(QByteArray::number(Port) + ' ' + QByteArray::number(Port));
    }
    // Puts the saved range back, also when only the bind failed, where it writes the same values
    // again. The body runs before the members are destroyed, so the range is wide again before the
    // holder lets go of its port.
    ~NoFreePort()
    {
        if (!saved_.isEmpty())
            Write(saved_);
    }
    // False if any step failed. A test has to check it first, since morvctl could still get a port
    // then.
    bool ready() const { return ready_; }

private:
    // QFile buffers what is written, so a text the kernel turns down would go unnoticed without
    // the flush, whose result is part of the answer.
    static bool Write(const QByteArray& text)
    {
        QFile range(RangePath);
        return range.open(QIODevice::WriteOnly) && range.write(text) == text.size() && range.flush();
    }
    static constexpr const char* RangePath = "/proc/sys/net/ipv4/ip_local_port_range";
    static constexpr quint16 Port = 61000;
    QByteArray saved_;
    QUdpSocket holder_;
    bool ready_ = false;
};

// A control whose socket could not be set up: every command that sends ends with 7 and the text,
// and nothing is sent.
TEST_F(MorvctlTest, NoSocketExitsSeven)
{
    // Lives to the end of the test, so the runs below all meet the narrowed range. It is undone
    // even if an ASSERT leaves the test early.
    NoFreePort noPort;
    ASSERT_TRUE(noPort.ready()) << "the namespace's ports could not be narrowed";
    for (const QStringList& arguments : {QStringList{"discover"}, QStringList{"set", "00A0C9000001", "10.0.0.9", "255.0.0.0"},
                                         QStringList{"get", "00A0C9000001", "--json"}}) {
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        // Nothing sent is checked by the kernel's count for the namespace: the message could be
        // right and a datagram could have gone out all the same.
        const long long sentBefore = UdpDatagramsSent();
        const Outcome outcome = Morvctl(arguments);
        EXPECT_EQ(outcome.exitCode, 7);
        EXPECT_EQ(outcome.out, QByteArray());
        EXPECT_EQ(outcome.err, "Socket Not Ready! Please check if the network is ready.\n");
        EXPECT_EQ(UdpDatagramsSent() - sentBefore, 0);
    }
}

// The reasons behind "Socket: Read/Write Error!" and a refused --interface.
TEST_F(MorvctlTest, RefusedRequestsSayWhy)
{
    {
        SCOPED_TRACE("no route at all");
        // The default route over loopback is what carries the broadcasts in this namespace. It is
        // put back right after the two runs and before their results are checked, so that the
        // later tests find it again.
        ASSERT_EQ(QProcess::execute(QStringLiteral("ip"), {"route", "del", "default"}), 0);
        const Outcome discover = Morvctl({"discover", "--timeout", "100"});
        // With --no-check there is no look for the address first, so the error comes from sending
        // the set itself.
        const Outcome set = Morvctl({"set", "00A0C9000001", "10.0.0.9", "255.0.0.0", "--no-check"});
        ASSERT_EQ(QProcess::execute(QStringLiteral("ip"), {"route", "add", "default", "dev", "lo"}), 0);
        EXPECT_EQ(discover.exitCode, 8);
        EXPECT_EQ(discover.err, "Socket: Read/Write Error! (Network is unreachable)\n");
        EXPECT_EQ(set.exitCode, 8);
        EXPECT_EQ(set.err, "Socket: Read/Write Error! (Network is unreachable)\n");
    }
    {
        SCOPED_TRACE("links that are no usable links");
        // Two veth pairs, each lacking one thing: mct0 gets an address but is not brought up, mct1
        // is brought up but gets no address. "brd +" derives the broadcast address from the
        // prefix, here 10.78.5.255.
        const QList<QStringList> make = {{"link", "add", "mct0", "type", "veth", "peer", "name", "mct0p"},
                                         {"addr", "add", "10.78.5.1/24", "brd", "+", "dev", "mct0"},
                                         {"link", "add", "mct1", "type", "veth", "peer", "name", "mct1p"},
                                         {"link", "set", "mct1", "up"}};
        for (const QStringList& command : make)
            ASSERT_EQ(QProcess::execute(QStringLiteral("ip"), command), 0);
        const Outcome down = Morvctl({"discover", "--interface", "mct0"});
        const Outcome bare = Morvctl({"set", "00A0C9000001", "10.0.0.9", "255.0.0.0", "--interface", "mct1"});
        // mct9 is not created at all, which gives the third reason. The other two links still
        // exist at this point.
        const Outcome missing = Morvctl({"get", "00A0C9000001", "--interface", "mct9"});
        // Deleted before the results are checked, so no link is left for the tests that follow.
        // Deleting one end of a veth pair removes its peer too.
        QProcess::execute(QStringLiteral("ip"), {"link", "del", "mct0"});
        QProcess::execute(QStringLiteral("ip"), {"link", "del", "mct1"});
        // A link that can't be used counts as wrong usage, 64, unlike the missing route above,
        // which shows only when sending and ends with 8.
        EXPECT_EQ(down.exitCode, 64);
        EXPECT_EQ(down.err, "morvctl: --interface: no usable link is named 'mct0': link mct0 is down (see morvctl links)\n");
        EXPECT_EQ(bare.exitCode, 64);
        EXPECT_EQ(bare.err,
                  "morvctl: --interface: no usable link is named 'mct1': link mct1 has no IPv4 address (see morvctl links)\n");
        EXPECT_EQ(missing.exitCode, 64);
        EXPECT_EQ(missing.err,
                  "morvctl: --interface: no usable link is named 'mct9': there is no interface named mct9 (see morvctl links)\n");
    }
}

TEST_F(MorvctlTest, HelpForTheProgramAndEachCommand)
{
    // `mentions` is one word the text must contain, so the help can be reworded freely. "set" and
    // "get" stand here without their arguments: asking for help comes before the check that would
    // refuse them with 64.
    const struct {
        QStringList arguments;
        const char* mentions;
    } rows[] = {
        {{"--help"}, "discover"},
        {{"discover", "--help"}, "--json"},
        {{"set", "--help"}, "--password-stdin"},
        {{"get", "-h"}, "NETMASK"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arguments.join(u' ').toStdString());
        const Outcome outcome = Morvctl(row.arguments);
        EXPECT_EQ(outcome.exitCode, 0);
        EXPECT_TRUE(outcome.out.contains(row.mentions)) << outcome.out.toStdString();
        // Help that was asked for is a normal result: it goes to stdout with exit code 0, while
        // the complaints about wrong usage go to stderr.
        EXPECT_EQ(outcome.err, QByteArray());
    }
}

} // namespace
