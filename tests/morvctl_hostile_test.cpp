// SPDX-License-Identifier: Apache-2.0
// morvctl against hostile devices and odd surroundings: device texts made to act on the terminal,
// output that cannot be written, passwords too long or missing, password bytes of any kind. Each
// device here is a hostile peer: a small UDP sender inside the private namespace that answers from
// port 64512 in its own way.
//
// "Nothing sent" is judged once morvctl has ended: by what a listener on port 64512 has received,
// and by the namespace's own count of UDP datagrams sent, which no late arrival can escape.
#include "protocol/message.h"
#include "tests/support/private_network.h"
#include "tests/support/programs.h"
#include "tests/support/sim.h"
#include "tests/support/test_device.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace morv::test {
namespace {

// A discovery's time for the hostile peers to answer in: they answer at once, but a busy machine may
// be slow to run them.
const QString AnswerWindow = QStringLiteral("2000");

// morvctl started through sh, so that `redirect` can point or close its descriptors; `environment`
// holds shell assignments (their values may be any bytes, written with printf escapes), the only
// source of MORV_PASSWORD.
ProgramProcess StartMorvctl(const QStringList& arguments, const QByteArray& input = {}, const QString& redirect = {},
                            const QString& environment = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("MORV_PASSWORD"));
    return ProgramProcess(QStringLiteral("/bin/sh"),
                          QStringList{QStringLiteral("-c"), environment + QStringLiteral(" exec \"$0\" \"$@\" ") + redirect,
                                      ProgramPath(QStringLiteral("morvctl"))}
                              + arguments,
                          input, env);
}

ProgramOutput RunMorvctl(const QStringList& arguments, const QByteArray& input = {}, const QString& redirect = {},
                         const QString& environment = {})
{
    return StartMorvctl(arguments, input, redirect, environment).Finish();
}

// A run that must send nothing: what `listener` has received once morvctl has ended, and whether
// the namespace sent any datagram meanwhile.
struct SilentRun {
    ProgramOutput output;
    bool heard = false; // the listener received a datagram
    long long sent = 0; // datagrams the namespace sent while morvctl ran
};
SilentRun RunMorvctlExpectingSilence(TestDevice& listener, const QStringList& arguments, const QByteArray& input = {},
                                     const QString& redirect = {}, const QString& environment = {})
{
    SilentRun run;
    const long long before = UdpDatagramsSent();
    run.output = RunMorvctl(arguments, input, redirect, environment);
    const long long after = UdpDatagramsSent();
    EXPECT_GE(before, 0) << "the namespace's UDP counts cannot be read";
    run.sent = after - before;
    run.heard = listener.Receive(0).has_value();
    return run;
}

// The first request that addresses a device, within `limitMs`: a set looks for a device that holds
// its address by a discovery first.
std::optional<TestDevice::Request> ReceiveAddressed(TestDevice& listener, int limitMs = GenerousMs)
{
    QElapsedTimer clock;
    clock.start();
    for (qint64 left = limitMs; left > 0; left = limitMs - clock.elapsed()) {
        std::optional<TestDevice::Request> request = listener.Receive(static_cast<int>(left));
        if (!request || request->command() != CommandDiscover)
            return request;
    }
    return std::nullopt;
}

void ExpectNoRawControls(const QByteArray& lines)
{
    for (const QByteArray& line : lines.split('\n')) {
        for (const char c : line)
            EXPECT_GE(static_cast<unsigned char>(c), 0x20) << "raw control byte in: " << line.toStdString();
        EXPECT_FALSE(line.contains("\x7f") || line.contains("\xc2\x80") || line.contains("\xc2\x9b"))
            << "raw DEL or C1 in: " << line.toStdString();
    }
}

// Peers whose module name is made to act on the operator's terminal or to forge lines. Each
// answers a discovery once; morvctl must print exactly one escaped line for it.
TEST(MorvctlHostile, DeviceTextsCannotActOnTheTerminal)
{
    const struct {
        const char* name;
        std::string module;
        QByteArray column; // the module as printed in columns
        QString json;      // the module as read back from the JSON line
    } peers[] = {
        {"sets the window title", "\x1b]0;owned\x07", "\\x1b]0;owned\\x07", QStringLiteral("\u001b]0;owned\u0007")},
        {"clears the screen in red", "\x1b[2J\x1b[31m", "\\x1b[2J\\x1b[31m", QStringLiteral("\u001b[2J\u001b[31m")},
        {"forges a device line", "A\n00A0C9FFFFFF  FAKE              1.2.3.4          255.0.0.0",
         "A\\x0a00A0C9FFFFFF  FAKE", QStringLiteral("A\n00A0C9FFFFFF  FAKE              1.2.3.4          255.0.0.0")},
        {"overwrites with CR, BS, DEL", "good\r\b\x7f" "bad", "good\\x0d\\x08\\x7fbad", QStringLiteral("good\r\b\u007fbad")},
        {"C1 CSI as a Latin-1 byte", "\x9b" "2J", "\\x9b2J", QString(QChar(0x9B)) + QStringLiteral("2J")},
        {"C1 CSI as UTF-8", "\xc2\x9b" "2J", "\\x9b2J", QString(QChar(0x9B)) + QStringLiteral("2J")},
        {"fakes an escape with a backslash", "\\x1b", "\\\\x1b", QStringLiteral("\\x1b")},
    };
    const MacAddress mac = Mac("00A0C9000001");
    TestDevice peer;
    for (const auto& hostile : peers) {
        for (const bool json : {false, true}) {
            SCOPED_TRACE(std::string(hostile.name) + (json ? " (JSON)" : " (columns)"));
            ProgramProcess morvctl =
                StartMorvctl(QStringList{"discover", "--timeout", AnswerWindow} + (json ? QStringList{"--json"} : QStringList{}));
            const std::optional<TestDevice::Request> request = peer.Receive(GenerousMs);
            ASSERT_TRUE(request) << "no discovery heard";
            peer.Answer(*request, MakeAnswer(request->sequence(), 0x10, mac,
                                             DiscoveryRecords(hostile.module, mac, {10, 0, 0, 1}, {255, 0, 0, 0}),
                                             std::nullopt, CommandDiscover));
            const ProgramOutput outcome = morvctl.Finish();
            EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
            EXPECT_EQ(outcome.out.count('\n'), 1) << outcome.out.toStdString();
            ExpectNoRawControls(outcome.out);
            if (json) {
                QJsonParseError error{};
                const QJsonObject object = QJsonDocument::fromJson(outcome.out, &error).object();
                ASSERT_EQ(error.error, QJsonParseError::NoError) << outcome.out.toStdString();
                EXPECT_EQ(object.value("module").toString(), hostile.json);
            } else {
                EXPECT_TRUE(outcome.out.startsWith("00A0C9000001  " + hostile.column)) << outcome.out.toStdString();
            }
        }
    }
}

// Failure answers keep going to stderr as one line each, whatever else the peer sent.
TEST(MorvctlHostile, FailureTextsStayOneLineEach)
{
    const MacAddress mac = Mac("00A0C9000001");
    TestDevice peer;
    ProgramProcess morvctl = StartMorvctl({"discover", "--timeout", AnswerWindow});
    const std::optional<TestDevice::Request> request = peer.Receive(GenerousMs);
    ASSERT_TRUE(request);
    for (const uint8_t byte10 : {0x11, 0x12, 0x1F})
        peer.Answer(*request, MakeAnswer(request->sequence(), byte10, mac, Bytes{'\x1b', '\n'}, std::nullopt,
                                         CommandDiscover));
    const ProgramOutput outcome = morvctl.Finish();
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.err, "Password Error!\nNot Done!\nUnknown Error!\n"
                           "Can't find any device! Please check if your device has been connected.\n");
    ExpectNoRawControls(outcome.err);
}

// Output that cannot be written (a full device, a closed descriptor) ends every command with 74
// and the reason on stderr, instead of a success nobody saw. A closed output is noticed before
// anything is sent: a listener beside the simulated device hears nothing, and the namespace sent
// nothing.
TEST(MorvctlHostile, UnwritableOutputExits74)
{
    ScopedSim sim({"--mac", "00A0C9000001", "--password", "pw"});
    ASSERT_TRUE(sim.Listening());
    TestDevice listener; // shares port 64512 with the simulator, and hears every request
    const struct {
        const char* name;
        QStringList arguments;
    } commands[] = {
        {"discover", {"discover", "--timeout", AnswerWindow}},
        {"discover --json", {"discover", "--timeout", AnswerWindow, "--json"}},
        {"set", {"set", "00A0C9000001", "10.0.0.9", "255.0.0.0", "--password-stdin"}},
        {"get", {"get", "00A0C9000001", "--password-stdin"}},
        {"get --json", {"get", "00A0C9000001", "--json", "--password-stdin"}},
        {"help", {"--help"}},
        {"help of a command", {"set", "--help"}},
    };
    const struct {
        const char* name;
        QString redirect;
        const char* reason;
        bool sendsNothing;
    } outputs[] = {
        {"full device", QStringLiteral(">/dev/full"), "morvctl: cannot write the output: No space left on device\n", false},
        {"closed", QStringLiteral(">&-"), "morvctl: cannot write the output: Bad file descriptor\n", true},
    };
    for (const auto& command : commands) {
        {
            SCOPED_TRACE(std::string(command.name) + ", writable");
            const ProgramOutput outcome = RunMorvctl(command.arguments, "pw\n");
            EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
            EXPECT_FALSE(outcome.out.isEmpty());
        }
        for (const auto& output : outputs) {
            SCOPED_TRACE(std::string(command.name) + ", " + output.name);
            while (listener.Receive(0)) {
            } // what the runs before sent
            const SilentRun run = RunMorvctlExpectingSilence(listener, command.arguments, "pw\n", output.redirect);
            EXPECT_EQ(run.output.exitCode, 74);
            EXPECT_EQ(run.output.err, output.reason);
            if (output.sendsNothing) {
                EXPECT_FALSE(run.heard) << "a request reached the listener";
                EXPECT_EQ(run.sent, 0) << "datagrams were sent";
            }
        }
    }
}

// A password that cannot fit in the request is refused with the limit before anything is sent;
// one of exactly the limit goes out.
TEST(MorvctlHostile, PasswordTooLongIsRefusedWithTheLimit)
{
    TestDevice listener;
    const struct {
        const char* name;
        QStringList arguments;
        int size;
        bool sent;
        const char* reason;
    } rows[] = {
        {"set at the limit", {"set", "00A0C9000001", "10.0.0.9", "255.0.0.0"}, 8142, true, ""},
        {"set one byte over", {"set", "00A0C9000001", "10.0.0.9", "255.0.0.0"}, 8143, false,
         "morvctl: the password has 8143 bytes; a set request carries at most 8142\n"},
        {"set far over", {"set", "00A0C9000001", "10.0.0.9", "255.0.0.0"}, 70000, false,
         "morvctl: the password has 70000 bytes; a set request carries at most 8142\n"},
        {"get at the limit", {"get", "00A0C9000001"}, 8150, true, ""},
        {"get one byte over", {"get", "00A0C9000001"}, 8151, false,
         "morvctl: the password has 8151 bytes; a get request carries at most 8150\n"},
    };
    for (const auto& row : rows) {
        for (const bool fromStdin : {true, false}) {
            SCOPED_TRACE(std::string(row.name) + (fromStdin ? ", stdin" : ", environment"));
            const QByteArray password(row.size, 'p');
            const QStringList arguments = row.arguments + QStringList{"--timeout", "100"}
                + (fromStdin ? QStringList{"--password-stdin"} : QStringList{});
            const QByteArray input = fromStdin ? password + '\n' : QByteArray();
            const QString environment =
                fromStdin ? QString() : QStringLiteral("MORV_PASSWORD=%1").arg(QString::fromLatin1(password));
            if (row.sent) {
                ProgramProcess morvctl = StartMorvctl(arguments, input, {}, environment);
                const std::optional<TestDevice::Request> request = ReceiveAddressed(listener);
                const ProgramOutput outcome = morvctl.Finish();
                ASSERT_TRUE(request) << "not sent";
                EXPECT_TRUE(VerifyDigest(request->bytes, password.toStdString()));
                EXPECT_EQ(outcome.exitCode, 9); // no device answers
                while (listener.Receive(0)) {
                } // the rest of what it sent
            } else {
                const SilentRun run = RunMorvctlExpectingSilence(listener, arguments, input, {}, environment);
                EXPECT_FALSE(run.heard) << "a request reached the listener";
                EXPECT_EQ(run.sent, 0) << "datagrams were sent";
                EXPECT_EQ(run.output.exitCode, 64);
                EXPECT_EQ(run.output.err, row.reason);
                EXPECT_EQ(run.output.out, QByteArray());
            }
        }
    }
}

// --password-stdin with nothing to read is refused before sending; an empty line is an empty
// password, deliberately typed.
TEST(MorvctlHostile, PasswordStdinNeedsALine)
{
    TestDevice listener;
    const struct {
        const char* name;
        QByteArray input;
        QString redirect;
        bool sent;
    } rows[] = {
        {"empty stdin", {}, {}, false},
        {"/dev/null", {}, QStringLiteral("</dev/null"), false},
        {"closed stdin", {}, QStringLiteral("<&-"), false},
        {"empty line", "\n", {}, true},
        {"empty line with CR", "\r\n", {}, true},
    };
    for (const auto& row : rows) {
        for (const char* command : {"set", "get"}) {
            SCOPED_TRACE(std::string(row.name) + ", " + command);
            QStringList arguments = QString::fromLatin1(command) == u"set"
                ? QStringList{"set", "00A0C9000001", "10.0.0.9", "255.0.0.0"}
                : QStringList{"get", "00A0C9000001"};
            arguments += QStringList{"--password-stdin", "--timeout", "100"};
            // A password in the environment must not stand in for the missing line.
            const QString environment = QStringLiteral("MORV_PASSWORD=pw");
            if (row.sent) {
                ProgramProcess morvctl = StartMorvctl(arguments, row.input, row.redirect, environment);
                const std::optional<TestDevice::Request> request = ReceiveAddressed(listener);
                const ProgramOutput outcome = morvctl.Finish();
                ASSERT_TRUE(request) << "not sent";
                EXPECT_TRUE(VerifyDigest(request->bytes, ""));
                EXPECT_EQ(outcome.exitCode, 9);
                while (listener.Receive(0)) {
                } // the rest of what it sent
            } else {
                const SilentRun run = RunMorvctlExpectingSilence(listener, arguments, row.input, row.redirect, environment);
                EXPECT_FALSE(run.heard) << "a request reached the listener";
                EXPECT_EQ(run.sent, 0) << "datagrams were sent";
                EXPECT_EQ(run.output.exitCode, 64);
                EXPECT_EQ(run.output.err, "morvctl: --password-stdin: standard input has no line to read (an "
                                          "empty line is an empty password)\n");
            }
        }
    }
}

// The password's bytes go into the digest as they were read: no character set is assumed.
TEST(MorvctlHostile, PasswordBytesArePassedUnchanged)
{
    TestDevice listener;
    const struct {
        const char* name;
        std::string bytes;
        QString environment; // empty: the bytes come on stdin
    } rows[] = {
        {"UTF-8 on stdin", "p\xc3\xa4ss", {}},
        {"Latin-1 on stdin", "p\xe4ss", {}},
        {"C1 and DEL on stdin", "\x9b\x7f\x80\xff", {}},
        {"Latin-1 in the environment", "p\xe4ss", QStringLiteral("MORV_PASSWORD=$(printf 'p\\344ss')")},
        {"UTF-8 in the environment", "p\xc3\xa4ss", QStringLiteral("MORV_PASSWORD=$(printf 'p\\303\\244ss')")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const bool fromStdin = row.environment.isEmpty();
        ProgramProcess morvctl = StartMorvctl(QStringList{"get", "00A0C9000001", "--timeout", "100"}
                                                  + (fromStdin ? QStringList{"--password-stdin"} : QStringList{}),
                                              fromStdin ? QByteArray::fromStdString(row.bytes + "\n") : QByteArray(), {},
                                              row.environment);
        const std::optional<TestDevice::Request> request = listener.Receive(GenerousMs);
        morvctl.Finish();
        ASSERT_TRUE(request) << "not sent";
        EXPECT_TRUE(VerifyDigest(request->bytes, row.bytes));
        // Neither of the two conversions a front end might make.
        const QByteArray bytes = QByteArray::fromStdString(row.bytes);
        EXPECT_FALSE(VerifyDigest(request->bytes, QString::fromLatin1(bytes).toUtf8().toStdString()));
        EXPECT_FALSE(VerifyDigest(request->bytes, QString::fromUtf8(bytes).toLatin1().toStdString()));
    }
}

} // namespace
} // namespace morv::test
