// SPDX-License-Identifier: Apache-2.0
// The command line and the output formats of morvctl, without any network.
#include "tools/morvctl/cli.h"
#include "tools/morvctl/output.h"

#include "protocol/attributes.h"
#include "protocol/message.h"
#include "protocol/results.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <array>
#include <string>

using morvctl::CommandKind;
using morvctl::ParseCommandLine;

namespace {

// Builds the argument list from literals, read as UTF-8. The list carries no program name: the
// first item is already the first argument, and an empty list stands for morvctl run with nothing
// after it.
QStringList Args(std::initializer_list<const char*> items)
{
    QStringList list;
    for (const char* item : items)
        list.append(QString::fromUtf8(item));
    return list;
}

// A literal's bytes, whatever they are.
template <size_t N>
std::string Bytes(const char (&literal)[N])
{
    // N counts the literal's closing NUL, so N - 1 drops it and keeps the bytes before it, a NUL
    // among them included, which a plain const char* conversion would cut at. Bytes("a\x7f") has N
    // = 3 and gives 2 bytes.
    return std::string(literal, N - 1);
}

struct UsageRow {
    const char* name;
    // An initializer_list does not own its items. The arrays behind the rows live as long as the
    // table they initialize, so go through the table by reference and don't keep a copy of a row
    // beyond it.
    std::initializer_list<const char*> args;
    // A part of the expected reason, so the wording around it may change. It also limits what is
    // checked: "between 30" pins the lower bound in the message but not the upper one.
    const char* reasonContains;
};

// A refusal is a ParseResult without an invocation and with a reason in error. The rows cover
// commands, arguments, option values, options that exclude each other and options given to the
// wrong command.
TEST(MorvctlCommandLine, BadUsageIsRefusedWithOneLineReason)
{
    // Range rows sit just outside the limits: 29 where 30 is the least timeout, 99 where 100 is
    // the least interval, 0 and 1001 for gone-after. The timeout 4294967296 is 2 to the 32nd and
    // would become 0 if cut to 32 bits; it must be refused for its range, not as something that is
    // no number.
    const UsageRow rows[] = {
        {"nothing", {}, "no command"},
        {"unknown command", {"list"}, "unknown command 'list'"},
        {"unknown option", {"discover", "--verbose"}, "unknown option '--verbose'"},
        {"unknown short option", {"discover", "-x"}, "unknown option '-x'"},
        {"set without arguments", {"set"}, "missing MAC"},
        {"set without netmask", {"set", "00A0C9000001", "10.0.0.2"}, "missing NETMASK"},
        {"get without MAC", {"get"}, "missing MAC"},
        {"discover with an argument", {"discover", "extra"}, "unexpected argument 'extra'"},
        {"get with two MACs", {"get", "00A0C9000001", "00A0C9000002"}, "unexpected argument"},
        {"MAC of 11 characters", {"get", "00A0C900000"}, "12 hexadecimal digits"},
        {"MAC of 13 characters", {"get", "00A0C90000011"}, "12 hexadecimal digits"},
        {"MAC with mixed separators", {"get", "00:A0-C9:00:00:01"}, "12 hexadecimal digits"},
        {"MAC with dots", {"get", "00.A0.C9.00.00.01"}, "12 hexadecimal digits"},
        {"MAC with a pair cut short", {"get", "00:A0:C9:00:00:1"}, "12 hexadecimal digits"},
        {"MAC not hexadecimal", {"get", "00A0C900000G"}, "12 hexadecimal digits"},
        {"timeout not a number", {"discover", "--timeout", "soon"}, "whole number"},
        {"timeout with unit", {"discover", "--timeout=100ms"}, "whole number"},
        {"timeout negative", {"discover", "--timeout", "-5"}, "whole number"},
        {"timeout empty", {"discover", "--timeout="}, "whole number"},
        {"timeout below 30", {"discover", "--timeout", "29"}, "between 30"},
        {"timeout too large", {"discover", "--timeout", "4294967296"}, "between 30"},
        {"timeout without value", {"discover", "--timeout"}, "needs a value"},
        {"timeout twice", {"discover", "--timeout", "100", "--timeout", "200"}, "more than once"},
        {"flag with value", {"discover", "--json=yes"}, "takes no value"},
        {"interval without watch", {"discover", "--interval", "1000"}, "--interval needs --watch"},
        {"gone-after without watch", {"discover", "--gone-after", "2"}, "--gone-after needs --watch"},
        {"watch with csv", {"discover", "--watch", "--csv"}, "--csv cannot be used with --watch"},
        {"watch with settle", {"discover", "--watch", "--settle", "100"}, "--settle cannot be used with --watch"},
        {"watch with count", {"discover", "--watch", "--count", "3"}, "--count cannot be used with --watch"},
        {"interval below the least", {"discover", "--watch", "--interval", "99"}, "between 100"},
        {"gone-after 0", {"discover", "--watch", "--gone-after", "0"}, "between 1"},
        {"gone-after too many", {"discover", "--watch", "--gone-after", "1001"}, "between 1"},
        {"watch for set", {"set", "00A0C9000001", "10.0.0.2", "255.0.0.0", "--watch"}, "does not apply to set"},
        {"json on set", {"set", "00A0C9000001", "10.0.0.2", "255.0.0.0", "--json"}, "does not apply to set"},
        {"password-stdin on discover", {"discover", "--password-stdin"}, "does not apply to discover"},
        {"broadcast not an address", {"discover", "--broadcast", "lan0"}, "IPv4 address"},
        {"broadcast IPv6", {"discover", "--broadcast", "ff02::1"}, "IPv4 address"},
        {"password option", {"set", "00A0C9000001", "10.0.0.2", "255.0.0.0", "--password", "s3cret"}, "--password is refused"},
        {"password option with =", {"get", "00A0C9000001", "--password=s3cret"}, "--password is refused"},
        {"password before command", {"--password", "s3cret", "get", "00A0C9000001"}, "--password is refused"},
        {"interface with broadcast", {"discover", "--interface", "eth1", "--broadcast", "10.0.0.255"}, "cannot be used together"},
        {"broadcast with interface on set", {"set", "00A0C9000001", "10.0.0.2", "255.0.0.0", "--broadcast=10.0.0.255", "--interface=eth1"}, "cannot be used together"},
        {"interface empty", {"get", "00A0C9000001", "--interface="}, "name of a link"},
        {"interface without value", {"discover", "--interface"}, "needs a value"},
        {"interface twice", {"discover", "--interface", "eth1", "--interface", "eth2"}, "more than once"},
        {"interface on links", {"links", "--interface", "eth1"}, "does not apply to links"},
        {"timeout on links", {"links", "--timeout", "100"}, "does not apply to links"},
        {"links with an argument", {"links", "eth1"}, "unexpected argument 'eth1'"},
        {"force on discover", {"discover", "--force"}, "does not apply to discover"},
        {"no-check on get", {"get", "00A0C9000001", "--no-check"}, "does not apply to get"},
        {"no-verify on get", {"get", "00A0C9000001", "--no-verify"}, "does not apply to get"},
        {"force with a value", {"set", "00A0C9000001", "10.0.0.2", "255.0.0.0", "--force=yes"}, "takes no value"},
        // What was typed is quoted with its control characters and backslashes escaped.
        {"a line break in what was typed", {"get", "00A0\nC9000001"}, "'00A0\\x0aC9000001'"},
        {"an escape sequence and a backslash in what was typed", {"get", "00A0\x1b[2J\\C9"}, "'00A0\\x1b[2J\\\\C9'"},
    };
    for (const UsageRow& row : rows) {
        // Names the row in a failure message; the expectations below are shared by the whole table
        // and would not tell which command line broke them.
        SCOPED_TRACE(row.name);
        const morvctl::ParseResult result = ParseCommandLine(Args(row.args));
        EXPECT_FALSE(result.invocation.has_value());
        EXPECT_TRUE(result.error.contains(QString::fromUtf8(row.reasonContains))) << result.error.toStdString();
        // The reason must fit one line even when the typed text holds a line break. The row with
        // "00A0\nC9000001" puts a real one into the MAC, and it has to come back as the four
        // characters \x0a.
        EXPECT_FALSE(result.error.contains(u'\n'));
        // A refused password must not be repeated in the reason, which may end up in a terminal or
        // a log. Three rows type s3cret, one of them as --password=s3cret, where quoting the whole
        // argument would give it away.
        EXPECT_FALSE(result.error.contains(QStringLiteral("s3cret")));
    }
}

TEST(MorvctlCommandLine, AcceptedCommandLines)
{
    {
        SCOPED_TRACE("discover with defaults");
        const auto result = ParseCommandLine(Args({"discover"}));
        // ASSERT rather than EXPECT here and in the blocks below: the next lines dereference the
        // optional, which is undefined when parsing failed.
        ASSERT_TRUE(result.invocation.has_value()) << result.error.toStdString();
        EXPECT_EQ(result.invocation->command, CommandKind::Discover);
        // Milliseconds: RunDiscover, RunSet and RunGet turn this number into
        // std::chrono::milliseconds as it is.
        EXPECT_EQ(result.invocation->timeout, 3000u);
        EXPECT_FALSE(result.invocation->json);
        EXPECT_TRUE(result.invocation->broadcast.isEmpty());
    }
    {
        SCOPED_TRACE("options before the command, both value forms, the smallest timeout");
        // Shows that the command need not come first, and that a value may follow either "=" or a
        // space. 30 is the least timeout accepted; the refusal table has 29.
        const auto result = ParseCommandLine(Args({"--json", "--timeout=30", "discover", "--broadcast", "192.168.1.255"}));
        ASSERT_TRUE(result.invocation.has_value()) << result.error.toStdString();
        EXPECT_EQ(result.invocation->timeout, 30u);
        EXPECT_TRUE(result.invocation->json);
        EXPECT_EQ(result.invocation->broadcast, QStringLiteral("192.168.1.255"));
    }
    {
        SCOPED_TRACE("set keeps the addresses as typed; the device operations judge them");
        const auto result = ParseCommandLine(Args({"set", "00a0c9abcdef", "300.1.1.1", "", "--password-stdin"}));
        ASSERT_TRUE(result.invocation.has_value()) << result.error.toStdString();
        EXPECT_EQ(result.invocation->command, CommandKind::Set);
        // The MAC, unlike the addresses, is normalized by the parser: lower-case digits come out
        // in upper case.
        EXPECT_EQ(result.invocation->mac, QStringLiteral("00A0C9ABCDEF"));
        EXPECT_EQ(result.invocation->ip, QStringLiteral("300.1.1.1"));
        // QString compares a null and an empty string as equal, so this accepts either one.
        EXPECT_EQ(result.invocation->netmask, QString());
        EXPECT_TRUE(result.invocation->passwordStdin);
        // With these three off, RunSet asks for the duplicate check and the read-back and does not
        // force the address. A default that slipped to true would drop one of those protections
        // without a word.
        EXPECT_FALSE(result.invocation->force);
        EXPECT_FALSE(result.invocation->noCheck);
        EXPECT_FALSE(result.invocation->noVerify);
    }
    {
        SCOPED_TRACE("MAC addresses as ip link prints them; the checks of set turned off or overridden");
        // Colons, dashes and no separators at all, in lower, upper and mixed case, must come out
        // as the same twelve upper-case digits. Mixing separators within one MAC is refused, as
        // the table above shows.
        for (const char* mac : {"00:a0:c9:ab:cd:ef", "00-A0-C9-AB-CD-EF", "00A0C9abcdef"}) {
            SCOPED_TRACE(mac);
            const auto result = ParseCommandLine(
                Args({"set", mac, "10.0.0.2", "255.0.0.0", "--force", "--no-check", "--no-verify"}));
            ASSERT_TRUE(result.invocation.has_value()) << result.error.toStdString();
            EXPECT_EQ(result.invocation->mac, QStringLiteral("00A0C9ABCDEF"));
            EXPECT_TRUE(result.invocation->force);
            EXPECT_TRUE(result.invocation->noCheck);
            EXPECT_TRUE(result.invocation->noVerify);
        }
        // get takes its MAC through the same normalization as set; 02:00:00:00:00:01 becomes
        // 020000000001.
        const auto get = ParseCommandLine(Args({"get", "02:00:00:00:00:01"}));
        ASSERT_TRUE(get.invocation.has_value()) << get.error.toStdString();
        EXPECT_EQ(get.invocation->mac, QStringLiteral("020000000001"));
    }
    {
        SCOPED_TRACE("one link for discover, set and get");
        // The option is tried after the command, with "=" at the end and before the command, so
        // its position and form must not matter to any of the three commands.
        for (const auto& args : {Args({"discover", "--interface", "eth1"}),
                                 Args({"set", "00A0C9000001", "10.0.0.2", "255.0.0.0", "--interface=eth1"}),
                                 Args({"--interface", "eth1", "get", "00A0C9000001"})}) {
            const auto result = ParseCommandLine(args);
            ASSERT_TRUE(result.invocation.has_value()) << result.error.toStdString();
            EXPECT_EQ(result.invocation->interfaceName, QStringLiteral("eth1"));
            // --interface and --broadcast exclude each other, so choosing a link must not fill in
            // a broadcast address as a side effect.
            EXPECT_TRUE(result.invocation->broadcast.isEmpty());
        }
    }
    {
        SCOPED_TRACE("links, in columns and as JSON");
        const auto plain = ParseCommandLine(Args({"links"}));
        ASSERT_TRUE(plain.invocation.has_value()) << plain.error.toStdString();
        EXPECT_EQ(plain.invocation->command, CommandKind::Links);
        EXPECT_FALSE(plain.invocation->json);
        const auto json = ParseCommandLine(Args({"links", "--json"}));
        ASSERT_TRUE(json.invocation.has_value()) << json.error.toStdString();
        EXPECT_TRUE(json.invocation->json);
    }
    {
        SCOPED_TRACE("discover --watch, with its defaults and with its options");
        const auto plain = ParseCommandLine(Args({"discover", "--watch"}));
        ASSERT_TRUE(plain.invocation.has_value()) << plain.error.toStdString();
        EXPECT_TRUE(plain.invocation->watch);
        // The defaults RunWatch works with when nothing is given: 5000 becomes the interval in
        // milliseconds and 3 the goneAfter count of the watch options.
        EXPECT_EQ(plain.invocation->interval, 5000u);
        EXPECT_EQ(plain.invocation->goneAfter, 3u);
        // The smallest values accepted, 100 and 1; the refusal table has 99 and 0. --json is
        // allowed with --watch, whereas --csv is not.
        const auto given = ParseCommandLine(Args({"discover", "--watch", "--interval=100", "--gone-after", "1", "--json"}));
        ASSERT_TRUE(given.invocation.has_value()) << given.error.toStdString();
        EXPECT_EQ(given.invocation->interval, 100u);
        EXPECT_EQ(given.invocation->goneAfter, 1u);
        EXPECT_TRUE(given.invocation->json);
        // watch has to stay off unless asked for: RunDiscover hands over to RunWatch when it is
        // set, and that one goes on until a signal or an output that cannot be written.
        EXPECT_FALSE(ParseCommandLine(Args({"discover"})).invocation->watch);
    }
    {
        SCOPED_TRACE("get with the largest timeout");
        // 2147483647 is 2 to the 31st minus 1, the largest signed 32-bit number. It must arrive
        // whole, neither clamped nor turned negative on the way.
        const auto result = ParseCommandLine(Args({"get", "00A0C9ABCDEF", "--timeout", "2147483647", "--json"}));
        ASSERT_TRUE(result.invocation.has_value()) << result.error.toStdString();
        EXPECT_EQ(result.invocation->command, CommandKind::Get);
        EXPECT_EQ(result.invocation->timeout, 2147483647u);
        EXPECT_TRUE(result.invocation->json);
    }
}

TEST(MorvctlCommandLine, HelpForProgramAndEachCommand)
{
    // The set and get rows leave out the MAC and the addresses, so a request for help has to win
    // over the check for missing arguments. Without a command the kind stays None, which stands
    // for the help of the program as a whole.
    const struct {
        std::initializer_list<const char*> args;
        CommandKind command;
    } rows[] = {
        {{"--help"}, CommandKind::None},
        {{"-h"}, CommandKind::None},
        {{"discover", "--help"}, CommandKind::Discover},
        {{"set", "-h"}, CommandKind::Set},
        {{"get", "--help"}, CommandKind::Get},
    };
    for (const auto& row : rows) {
        const auto result = ParseCommandLine(Args(row.args));
        ASSERT_TRUE(result.invocation.has_value()) << result.error.toStdString();
        EXPECT_TRUE(result.invocation->help);
        EXPECT_EQ(result.invocation->command, row.command);
    }
    // One telling word from each text is enough to catch a help that is empty or mixed up with
    // another command's.
    EXPECT_TRUE(morvctl::CommandHelp(CommandKind::Set).contains(QStringLiteral("--password-stdin")));
    EXPECT_TRUE(morvctl::CommandHelp(CommandKind::Discover).contains(QStringLiteral("--json")));
    EXPECT_TRUE(morvctl::ProgramHelp().contains(QStringLiteral("discover")));
}

// Every kind of line morvctl prints, as it prints it: devices, addresses and links, in columns and
// as JSON.
TEST(MorvctlOutput, EachLineAsItIsPrinted)
{
    const morv::DiscoveredDevice device{"00A0C9000001", "MORV-100", "10.0.0.1", "255.255.255.0", "eth1"};
    morv::DiscoveredDevice unknownLink = device;
    // An empty link means that it is not known. In columns it is printed as "-", since an empty
    // last column would leave the line with four fields for a script that splits it.
    unknownLink.link = "";
    morv::DiscoveredDevice oddLink = device;
    // A link's name goes through the same escaping as a device's texts. This one holds an ESC
    // sequence that sets a terminal's title, closed by BEL.
    oddLink.link = "e\x1b]0;x\x07";
    // Written with its four texts: no link.
    const morv::DiscoveredDevice placeholders{"00A0C9000001", "%2%3%4", "10.0.0.1", "255.255.255.0"};
    // Another MAC with the address of the first device. The MACs it shares the address with are
    // passed to FormatDevice separately, since the device itself does not carry them.
    const morv::DiscoveredDevice sharing{"00A0C9000002", "M", "10.0.0.1", "255.0.0.0", "eth1"};
    const morv::NetworkLink link{"eth1", QHostAddress(QStringLiteral("10.77.2.1")), 24,
                                 QHostAddress(QStringLiteral("10.77.2.255")), 3};
    // Texts are padded, with two spaces between columns: module to 16 characters, address and
    // netmask to 15, the length of the longest dotted quad. So MORV-100 is followed by 8 + 2
    // spaces. The module "%2%3%4" guards against chained QString::arg calls, which would take the
    // inserted text for placeholders and fill in the values that follow.
    const struct {
        const char* name;
        QByteArray line;
        const char* expected;
    } rows[] = {
        {"device in columns", morvctl::FormatDevice(device, false),
         "00A0C9000001  MORV-100          10.0.0.1         255.255.255.0    eth1\n"},
        // A link that is not known keeps the fifth column, so every line has five.
        {"device of a link not known, in columns", morvctl::FormatDevice(unknownLink, false),
         "00A0C9000001  MORV-100          10.0.0.1         255.255.255.0    -\n"},
        {"device of a link whose name has controls, in columns", morvctl::FormatDevice(oddLink, false),
         "00A0C9000001  MORV-100          10.0.0.1         255.255.255.0    e\\x1b]0;x\\x07\n"},
        {"device whose module has placeholders, printed as it is", morvctl::FormatDevice(placeholders, false),
         "00A0C9000001  %2%3%4            10.0.0.1         255.255.255.0    -\n"},
        {"device as JSON", morvctl::FormatDevice(device, true),
         "{\"mac\":\"00A0C9000001\",\"module\":\"MORV-100\",\"ip\":\"10.0.0.1\",\"netmask\":\"255.255.255.0\","
         "\"link\":\"eth1\"}\n"},
        {"device that shares its address, as JSON", morvctl::FormatDevice(sharing, true, {"00A0C9000001", "00A0C9000003"}),
         "{\"mac\":\"00A0C9000002\",\"module\":\"M\",\"ip\":\"10.0.0.1\",\"netmask\":\"255.0.0.0\",\"link\":\"eth1\","
         "\"conflict\":[\"00A0C9000001\",\"00A0C9000003\"]}\n"},
        // In columns the line stays as it is: the warning goes to standard error.
        {"device that shares its address, in columns", morvctl::FormatDevice(sharing, false, {"00A0C9000001"}),
         "00A0C9000002  M                 10.0.0.1         255.0.0.0        eth1\n"},
        {"address in columns", morvctl::FormatAddress("10.0.0.1", "255.0.0.0", false), "10.0.0.1         255.0.0.0\n"},
        {"address as JSON", morvctl::FormatAddress("10.0.0.50", "255.255.0.0", true),
         "{\"ip\":\"10.0.0.50\",\"netmask\":\"255.255.0.0\"}\n"},
        {"link in columns", morvctl::FormatLink(link, false), "eth1              10.77.2.1/24        10.77.2.255\n"},
        {"link as JSON", morvctl::FormatLink(link, true),
         "{\"name\":\"eth1\",\"address\":\"10.77.2.1\",\"prefix\":24,\"broadcast\":\"10.77.2.255\"}\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The whole line is compared, its line break included, since scripts read these lines. A
        // change of width, key order or spacing fails here and is a change of the output format.
        EXPECT_EQ(row.line.toStdString(), row.expected);
        // A JSON line is parsed as well, so that a mistake made both in the formatter and in the
        // expected text, such as a missing brace, does not pass. The closing line break is
        // whitespace to the parser.
        if (row.line.startsWith('{')) {
            QJsonParseError error{};
            EXPECT_TRUE(QJsonDocument::fromJson(row.line, &error).isObject()) << error.errorString().toStdString();
        }
    }
}

// The events of discover --watch: the event's name before the device's columns, or a JSON object
// with last_seen in RFC 3339 UTC and, for changed, the values before.
TEST(MorvctlOutput, WatchEvents)
{
    const morv::DiscoveredDevice device{"00A0C9000001", "MORV-100", "10.0.0.2", "255.255.255.0", "eth1"};
    // The same device earlier on: address and netmask differ, module and link do not. The fields
    // marked as changed below have to match that difference.
    const morv::DiscoveredDevice before{"00A0C9000001", "MORV-100", "10.0.0.1", "255.255.0.0", "eth1"};
    // The value is in milliseconds: 20805 whole days, then 18243 s, which is 05:04:03, then 120
    // ms. The odd 120 shows that the fraction is kept.
    const int64_t seen = 1797570243120; // 2026-12-18T05:04:03.120Z
    const auto event = [&](morv::WatchEventKind kind) {
        morv::WatchEvent e;
        e.kind = kind;
        e.device = device;
        e.lastSeen = seen;
        // Just a changed event has values before. The other kinds leave was at its default, and
        // the JSON expected for back has no "was" at all.
        if (kind == morv::WatchEventKind::Changed) {
            e.was = before;
            // A bit for each field that differs. In the JSON, "was" still lists all four values,
            // the unchanged module and link among them, so a reader need not merge two objects.
            e.changed = morv::WatchIp | morv::WatchNetmask;
        }
        return e;
    };
    // In columns the event's name is padded to 8 characters plus two spaces, so "gone" and
    // "appeared" leave the MAC in the same place. The time last seen is in the JSON but not in the
    // columns.
    const struct {
        const char* name;
        QByteArray line;
        const char* expected;
    } rows[] = {
        {"appeared in columns", morvctl::FormatWatchEvent(event(morv::WatchEventKind::Appeared), false),
         "appeared  00A0C9000001  MORV-100          10.0.0.2         255.255.255.0    eth1\n"},
        {"gone in columns", morvctl::FormatWatchEvent(event(morv::WatchEventKind::Gone), false),
         "gone      00A0C9000001  MORV-100          10.0.0.2         255.255.255.0    eth1\n"},
        {"back as JSON", morvctl::FormatWatchEvent(event(morv::WatchEventKind::Back), true),
         "{\"event\":\"back\",\"mac\":\"00A0C9000001\",\"module\":\"MORV-100\",\"ip\":\"10.0.0.2\","
         "\"netmask\":\"255.255.255.0\",\"link\":\"eth1\",\"last_seen\":\"2026-12-18T05:04:03.120Z\"}\n"},
        {"changed as JSON", morvctl::FormatWatchEvent(event(morv::WatchEventKind::Changed), true),
         "{\"event\":\"changed\",\"mac\":\"00A0C9000001\",\"module\":\"MORV-100\",\"ip\":\"10.0.0.2\","
         "\"netmask\":\"255.255.255.0\",\"link\":\"eth1\",\"last_seen\":\"2026-12-18T05:04:03.120Z\","
         "\"was\":{\"module\":\"MORV-100\",\"ip\":\"10.0.0.1\",\"netmask\":\"255.255.0.0\",\"link\":\"eth1\"}}\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.line.toStdString(), row.expected);
        if (row.line.startsWith('{')) {
            QJsonParseError error{};
            EXPECT_TRUE(QJsonDocument::fromJson(row.line, &error).isObject()) << error.errorString().toStdString();
        }
    }
    // Zero is a time like any other and not a mark for "unknown", and the milliseconds keep their
    // three digits even when they are 000.
    EXPECT_EQ(morvctl::Rfc3339Utc(0), QByteArray("1970-01-01T00:00:00.000Z"));
}

TEST(MorvctlOutput, JsonIsValidWhateverTheDeviceBytes)
{
    // Module bytes that are valid UTF-8 are read as such; otherwise the whole text is read as
    // Latin-1, one character per byte. "Ger\xc3\xa4t" is 6 bytes and 5 characters, while
    // "abc\xe2\x82", cut in the middle of a sequence, becomes 5 characters rather than losing its
    // end or gaining a replacement mark.
    const struct {
        const char* name;
        std::string module;
        QString shown;
    } rows[] = {
        {"plain", "MORV-100", QStringLiteral("MORV-100")},
        {"UTF-8", "Ger\xc3\xa4t", QStringLiteral("Ger\u00e4t")},
        {"not UTF-8: Latin-1", Bytes("\xff\xfe\x80 Mod"), QString::fromLatin1("\xff\xfe\x80 Mod")},
        {"quotes, backslash, controls", Bytes("a\"b\\c\x01\x1f\x7f\n\t"),
         QString::fromLatin1("a\"b\\c\x01\x1f\x7f\n\t")},
        {"cut UTF-8 sequence", "abc\xe2\x82", QString::fromLatin1("abc\xe2\x82")},
        {"empty", "", QString()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QByteArray line = morvctl::FormatDevice({"00A0C9000001", row.module, "10.0.0.1", "255.0.0.0"}, true);
        // Must hold before the last byte is taken off below; otherwise that would remove a part of
        // the object.
        ASSERT_TRUE(line.endsWith('\n'));
        const QByteArray object = line.chopped(1);
        EXPECT_FALSE(object.contains('\n'));
        // char may be signed, and a byte of a UTF-8 sequence such as 0xc3 would then be -61 and
        // fail the comparison. The cast keeps it at 195.
        for (char c : object)
            EXPECT_GE(static_cast<unsigned char>(c), 0x20) << "raw control byte in the JSON line";
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(object, &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
        ASSERT_TRUE(document.isObject());
        const QJsonObject json = document.object();
        // QJsonObject returns its keys sorted, so this list is alphabetical and says nothing of
        // the printed order. It does show that "link" is present even for a device without one,
        // and that "conflict" is absent when no address is shared.
        EXPECT_EQ(json.keys(), (QStringList{"ip", "link", "mac", "module", "netmask"}));
        EXPECT_EQ(json.value("module").toString(), row.shown);
        EXPECT_EQ(json.value("mac").toString(), QStringLiteral("00A0C9000001"));
        // Looks at the raw bytes, because the order in which keys were printed is lost once the
        // line is parsed.
        EXPECT_TRUE(object.startsWith("{\"mac\":"));
    }
}

// Hostile device texts: in columns every control character is shown escaped, so the device stays
// on its one line and nothing reaches the terminal as a command.
TEST(MorvctlOutput, ControlCharactersOfDeviceTextsAreEscapedInColumns)
{
    const struct {
        const char* name;
        std::string module;
        const char* shown;
    } rows[] = {
        {"title and clear screen", Bytes("\x1b]0;x\x07\x1b[2J"), "\\x1b]0;x\\x07\\x1b[2J"},
        {"forged line", Bytes("A\n00A0C9FFFFFF  FAKE"), "A\\x0a00A0C9FFFFFF  FAKE"},
        {"CR, BS, DEL", Bytes("ok\r\b\x7f"), "ok\\x0d\\x08\\x7f"},
        {"C1 as a Latin-1 byte", Bytes("\x9b" "31m"), "\\x9b31m"},
        {"C1 as UTF-8", Bytes("\xc2\x9b" "31m"), "\\x9b31m"},
        {"backslash", Bytes("a\\x1b"), "a\\\\x1b"},
        {"VT, FF, RS and NEL", Bytes("a\x0b\x0c\x1e\xc2\x85" "b"), "a\\x0b\\x0c\\x1e\\x85b"},
        {"line separator", Bytes("a\xe2\x80\xa8" "b"), "a\\u2028b"},
        {"right-to-left override", Bytes("rlo\xe2\x80\xaetxt.exe"), "rlo\\u202etxt.exe"},
        {"isolates and Arabic letter mark", Bytes("\xe2\x81\xa6x\xe2\x81\xa9\xd8\x9c"), "\\u2066x\\u2069\\u061c"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QByteArray line = morvctl::FormatDevice({"00A0C9000001", row.module, "10.0.0.1", "255.0.0.0", "eth1"}, false);
        // Counts line breaks instead of looking at the end alone: the forged row would otherwise
        // pass as a second device with the MAC 00A0C9FFFFFF.
        EXPECT_EQ(line.count('\n'), 1);
        EXPECT_TRUE(line.endsWith('\n'));
        for (char c : line.chopped(1))
            EXPECT_GE(static_cast<unsigned char>(c), 0x20) << "raw control byte in the line";
        // The loop above cannot see this one. U+009B in UTF-8 is c2 9b, both above 0x20, yet a
        // terminal may take the character as the start of a control sequence, just like ESC [.
        EXPECT_FALSE(line.contains("\xc2\x9b")) << "raw C1 in the line";
        EXPECT_TRUE(line.startsWith(QByteArray("00A0C9000001  ") + row.shown)) << line.toStdString();
        // The columns after the module must survive whatever it holds. The first row shows 19
        // characters, more than the column's 16, and two spaces still separate it from the
        // address.
        EXPECT_TRUE(line.endsWith("  10.0.0.1         255.0.0.0        eth1\n")) << line.toStdString();
    }
}

// JSON lines escape DEL, C1 and the layout controls too (\u007f, \u009b, \u202e), and still read
// back as the device's text.
TEST(MorvctlOutput, JsonEscapesDelAndC1)
{
    // inJson is the text as printed, escapes included; text is what a parser gives back. U+0080
    // and U+009F are the two ends of C1, and U+00A0, the next character after it, is kept as plain
    // UTF-8, so a range that is one too wide shows up.
    const struct {
        const char* name;
        std::string module;
        const char* inJson;
        QString text;
    } rows[] = {
        {"C1 as a Latin-1 byte", Bytes("\x9b" "2J"), "\"module\":\"\\u009b2J\"", QString(QChar(0x9B)) + QStringLiteral("2J")},
        {"C1 as UTF-8", Bytes("\xc2\x80\xc2\x9f"), "\"module\":\"\\u0080\\u009f\"",
         QString(QChar(0x80)) + QChar(0x9F)},
        {"DEL", Bytes("a\x7f"), "\"module\":\"a\\u007f\"", QStringLiteral("a\u007f")},
        {"no-break space kept", Bytes("a\xc2\xa0" "b"), "\"module\":\"a\xc2\xa0" "b\"", QStringLiteral("a\u00a0b")},
        {"right-to-left override", Bytes("rlo\xe2\x80\xaetxt"), "\"module\":\"rlo\\u202etxt\"", QStringLiteral("rlo\u202etxt")},
        {"paragraph separator", Bytes("a\xe2\x80\xa9" "b"), "\"module\":\"a\\u2029b\"", QStringLiteral("a\u2029b")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QByteArray line = morvctl::FormatDevice({"00A0C9000001", row.module, "10.0.0.1", "255.0.0.0"}, true);
        // Has to be checked on the raw line: after parsing, an escaped and an unescaped control
        // character look the same.
        EXPECT_TRUE(line.contains(row.inJson)) << line.toStdString();
        QJsonParseError error{};
        // A line that fails to parse gives an empty object here, not a crash, so the error can be
        // checked on the next line, before the value is used.
        const QJsonObject json = QJsonDocument::fromJson(line, &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
        EXPECT_EQ(json.value("module").toString(), row.text);
    }
}

// The limits the device operations state (protocol/devicemessages_test.cpp shows that they are
// what can be composed), in the help.
TEST(MorvctlPassword, LimitIsTheLongestPasswordARequestCarries)
{
    EXPECT_EQ(morvctl::PasswordLimit(CommandKind::Set), 8142u);
    EXPECT_EQ(morvctl::PasswordLimit(CommandKind::Get), 8150u);
    // Zero because discover takes no password; its command line refuses --password-stdin as well.
    EXPECT_EQ(morvctl::PasswordLimit(CommandKind::Discover), 0u);

    // The help says both limits, and that the bytes are passed unchanged.
    EXPECT_TRUE(morvctl::ProgramHelp().contains(QStringLiteral("at most 8142 bytes for set and 8150 for get")));
    // The help texts state the same numbers as PasswordLimit, so a limit that changes has to
    // change in the program's help and in the command's own.
    EXPECT_TRUE(morvctl::CommandHelp(CommandKind::Set).contains(QStringLiteral("at most 8142 bytes")));
    EXPECT_TRUE(morvctl::CommandHelp(CommandKind::Get).contains(QStringLiteral("at most 8150 bytes")));
    EXPECT_TRUE(morvctl::CommandHelp(CommandKind::Set).contains(QStringLiteral("unchanged")));
}

// Every status morvctl exits with is in its help.
TEST(MorvctlHelp, NamesEveryExitStatus)
{
    const QString help = morvctl::ProgramHelp();
    // The blank before "0 success" keeps it from matching the end of a larger number such as 10.
    // Failures of the device operations exit with the absolute value of their result code, by
    // ExitFor, so a new result code needs a line in the help too.
    for (const char* status : {" 0 success", "1 no device found", "64 bad usage", "74 the output", "3 password error",
                               "4 not done", "5 bad request type", "7 socket not", "8 socket read/write error",
                               "9 timeout", "10 bad packet", "11 unknown error", "12 address not valid",
                               "13 conflicting answers", "14 address already", "15 the read-back shows",
                               "16 the read-back was not"}) {
        SCOPED_TRACE(status);
        // simplified() turns each run of blanks and line breaks into one space, so the help may be
        // wrapped and indented freely without breaking these matches.
        EXPECT_TRUE(help.simplified().contains(QString::fromLatin1(status))) << help.toStdString();
    }
    const QString set = morvctl::CommandHelp(CommandKind::Set);
    // set has several ways to fail that a script must tell apart. SetFailureStatus even splits a
    // refused address in two: text that is no dotted quad keeps the bad value's status, while an
    // address that may not be sent exits as bad usage.
    for (const char* option : {"--force", "--no-check", "--no-verify", "exit 12", "exit 13", "exit 14", "exit 64", "1000 ms"})
        EXPECT_TRUE(set.simplified().contains(QString::fromLatin1(option))) << option;
}

} // namespace
