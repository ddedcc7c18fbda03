// SPDX-License-Identifier: Apache-2.0
// The simulated devices without sockets (requests in, answers out), their command line, the
// --stats line, and the batch sender on loopback. Requests are composed and answers decoded as a
// client does, from and into values (protocol/devicemessages.h): the shared attribute tables are
// the control's alone.
#include "tools/morv-sim/cli.h"
#include "tools/morv-sim/devices.h"
#include "tools/morv-sim/sendbatch.h"
#include "tools/morv-sim/simulator.h"

#include "protocol/devicemessages.h"
#include "protocol/message.h"
#include "protocol/results.h"

#include "tests/support/prefixes.h"
#include "tests/support/requests.h"

#include <QHostAddress>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

namespace morv::sim {
namespace {

using Bytes = std::vector<uint8_t>;

// The base every device test starts from; tests that need a fault or another count change their
// own copy. The devices count up from the first MAC and IP, and both starting values sit just
// below a byte boundary, so three devices are enough to show a carry.
Options ThreeDevices()
{
    Options options;
    options.devices = 3;
    TextToMac("00A0C90000FF", options.firstMac);
    options.firstIp = 0x0A0000FE; // 10.0.0.254
    options.netmask = 0xFFFF0000;
    options.module = "SIM";
    options.password = "secret";
    return options;
}

// A request with sequence number 42 as a client composes it; a set carries 192.168.5.6 /
// 255.255.255.0.
Bytes Request(uint8_t command, const char* mac, const char* password)
{
    return test::ComposedRequest(command, mac, password, 42, {"192.168.5.6", "255.255.255.0"});
}

// An answer as a client checks it: a header accepted from port 64512.
std::span<const uint8_t> Checked(const QByteArray& answer)
{
    // The span owns nothing and points into the answer's own storage, so the answer must outlive
    // every use of the result.
    const std::span<const uint8_t> bytes = AsBytes(std::string_view(answer.constData(), size_t(answer.size())));
    // EXPECT rather than ASSERT: a fatal assertion needs a function that returns void. After a
    // failure the bytes still go on to the decoder, so one bad header can show up as two failures.
    EXPECT_EQ(CheckAnswerHeader(bytes, DevicePort), AnswerVerdict::Accepted);
    return bytes;
}

// The outcome of an answer as a client decodes it.
int DecodeSet(const QByteArray& answer)
{
    return DecodeSetAnswer(Checked(answer));
}
int DecodeGet(const QByteArray& answer, AddressValues& values)
{
    return DecodeGetAnswer(Checked(answer), values);
}
int DecodeDiscovery(const QByteArray& answer, DiscoveredDevice& device)
{
    return DecodeDiscoveryAnswer(Checked(answer), device);
}

// Holds no state. Each test builds its own DeviceSet, so an address changed by a set in one test
// cannot reach the next.
class DeviceSetTest : public ::testing::Test {};

TEST_F(DeviceSetTest, EveryDeviceAnswersADiscoveryWithItsOwnRecords)
{
    DeviceSet devices(ThreeDevices());
    const Bytes request = Request(CommandDiscover, "000000000000", "");
    const auto outcome = devices.Handle(request);
    // Fatal, because the loop below indexes three answers and would read past the end of a shorter
    // list.
    ASSERT_EQ(outcome.answers.size(), 3u);
    // The last bytes count up with a carry: MAC ending 00FF + 1 gives 0100, then 0101; 0x0A0000FE
    // + 2 gives 0x0A000100, which is 10.0.1.0. Adding to the last byte alone would wrap to 00 in
    // both.
    const char* macs[] = {"00A0C90000FF", "00A0C9000100", "00A0C9000101"};
    const char* ips[] = {"10.0.0.254", "10.0.0.255", "10.0.1.0"};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // The answer must repeat the request's sequence number; all requests here are composed
        // with 42, which fits in this one byte.
        EXPECT_EQ(uint8_t(outcome.answers[i].datagram[5]), 42);
        DiscoveredDevice device;
        EXPECT_EQ(DecodeDiscovery(outcome.answers[i].datagram, device), ResultOk);
        EXPECT_EQ(device.module, "SIM");
        EXPECT_EQ(device.mac, macs[i]);
        EXPECT_EQ(device.ip, ips[i]);
        EXPECT_EQ(device.netmask, "255.255.0.0");
    }
    EXPECT_TRUE(outcome.line.startsWith(QLatin1String("discover #42: 3 answers")));
}

// Runs three requests against one DeviceSet, and their order matters: the refused set must leave
// the old address for the next check, and the get at the end reads what the accepted set stored.
TEST_F(DeviceSetTest, SetNeedsThePasswordAndChangesOnlyItsDevice)
{
    DeviceSet devices(ThreeDevices());
    // Differs from the configured password in the case of one letter, so a comparison that ignores
    // case would fail here.
    auto wrong = devices.Handle(Request(CommandSet, "00A0C9000100", "Secret"));
    ASSERT_EQ(wrong.answers.size(), 1u);
    EXPECT_EQ(DecodeSet(wrong.answers[0].datagram), ResultPasswordError);
    EXPECT_EQ(devices.devices()[1].ip, 0x0A0000FFu);

    // The MAC is in lower case this time and must still find the second device, index 1.
    auto right = devices.Handle(Request(CommandSet, "00a0c9000100", "secret"));
    ASSERT_EQ(right.answers.size(), 1u);
    EXPECT_EQ(right.answers[0].device, 1u);
    EXPECT_EQ(DecodeSet(right.answers[0].datagram), ResultOk);
    EXPECT_EQ(devices.devices()[1].ip, 0xC0A80506u);
    EXPECT_EQ(devices.devices()[1].netmask, 0xFFFFFF00u);
    EXPECT_EQ(devices.devices()[0].ip, 0x0A0000FEu);

    auto get = devices.Handle(Request(CommandGet, "00A0C9000100", "secret"));
    ASSERT_EQ(get.answers.size(), 1u);
    AddressValues held;
    EXPECT_EQ(DecodeGet(get.answers[0].datagram, held), ResultOk);
    EXPECT_EQ(held, (AddressValues{"192.168.5.6", "255.255.255.0"}));
}

TEST_F(DeviceSetTest, RequestsToOtherAddressesOrMalformedAreIgnored)
{
    DeviceSet devices(ThreeDevices());
    // The MACs just outside the range on both sides: the devices hold 00FF to 0101, so 0102 is one
    // past the last and 00FE one before the first. An off-by-one in the lookup would answer one of
    // them.
    EXPECT_TRUE(devices.Handle(Request(CommandSet, "00A0C9000102", "secret")).answers.empty());
    EXPECT_TRUE(devices.Handle(Request(CommandSet, "00A0C90000FE", "secret")).answers.empty());
    Bytes request = Request(CommandDiscover, "000000000000", "");
    // The rest is a valid discovery, which would get three answers, so the changed first byte
    // alone must cause the silence.
    request[0] = 0x08;
    EXPECT_TRUE(devices.Handle(request).answers.empty());
}

// A set with a valid header and digest but no record the device can use gets a "not done" answer
// instead of silence, and the device keeps its address.
TEST_F(DeviceSetTest, SetWithUnusableRecordsIsNotDone)
{
    DeviceSet devices(ThreeDevices());
    const Bytes good = Request(CommandSet, "00A0C90000FF", "secret");
    struct Row {
        const char* name;
        Bytes records;
    };
    // A record is an id byte, a two-byte length with the high byte first, then the value; the
    // length counts those three bytes too. So {3, 0, 2, ...} claims less than its own start, {3,
    // 0, 9, ...} claims 9 bytes where 7 are left, and {9, 0, 4, 1} is well formed but has an id
    // the device does not know.
    const Row rows[] = {
        {"no records", {}},
        {"record length below 3", {3, 0, 2, 1, 2, 3, 4}},
        {"record running past the end", {3, 0, 9, 1, 2, 3, 4}},
        {"a lone id byte", {3}},
        {"only unknown records", {9, 0, 4, 1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Keeps the command, MAC and sequence number of a good request and replaces what follows
        // the header with the row's records.
        Bytes request(good.begin(), good.begin() + HeaderSize);
        request.insert(request.end(), row.records.begin(), row.records.end());
        // The length field covers the whole datagram, header included, high byte first. It must be
        // right before the digest is taken, since the digest covers it; a wrong length would get
        // the request ignored before its records are read.
        request[6] = static_cast<uint8_t>(request.size() >> 8);
        request[7] = static_cast<uint8_t>(request.size() & 0xFF);
        // Sign it as a device expects, so only the records are wrong.
        std::fill_n(request.begin() + 12, 16, uint8_t{0});
        // The digest is the MD5 of the request, with its 16 digest bytes zero, followed by the
        // password. The password goes into this copy alone and is not part of what is sent. With a
        // wrong digest the answer would be the password error, and the record check would not be
        // reached.
        Bytes signed_ = request;
        signed_.insert(signed_.end(), {'s', 'e', 'c', 'r', 'e', 't'});
        const auto digest = Md5(signed_);
        std::copy(digest.begin(), digest.end(), request.begin() + 12);

        const auto outcome = devices.Handle(request);
        ASSERT_EQ(outcome.answers.size(), 1u);
        EXPECT_EQ(DecodeSet(outcome.answers[0].datagram), ResultNotDone);
        EXPECT_EQ(devices.devices()[0].ip, 0x0A0000FEu);
    }
}

TEST_F(DeviceSetTest, EveryPrefixOfARequestIsHandledWithinItsBytes)
{
    DeviceSet devices(ThreeDevices());
    for (const Bytes& request : {Request(CommandSet, "00A0C90000FF", "secret"), Request(CommandGet, "00A0C90000FF", "secret"),
                                 Request(CommandDiscover, "000000000000", "")}) {
        // The requests are complete and correctly signed, so the cut is the one thing wrong with
        // them. Cuts fall inside the header as well as inside the records, where a device must not
        // read on to the length it was told.
        test::ForEveryPrefix(request, [&](std::span<const uint8_t> prefix) {
            const auto outcome = devices.Handle(prefix);
            EXPECT_TRUE(outcome.answers.empty()); // the length field no longer matches
        });
    }
}

TEST_F(DeviceSetTest, FaultsShapeTheAnswers)
{
    Options options = ThreeDevices();
    options.devices = 1;
    options.faults.wrongLength = true;
    options.faults.status = 4;
    DeviceSet devices(options);
    const auto outcome = devices.Handle(Request(CommandSet, "00A0C90000FF", "secret"));
    ASSERT_EQ(outcome.answers.size(), 1u);
    // A reference into the outcome, which must stay alive while the bytes are read below.
    const QByteArray& answer = outcome.answers[0].datagram;
    // Bytes 6 and 7 hold the length, and the fault makes it one more than was sent. The casts
    // matter: where char is signed, a byte from 0x80 up would become negative and spoil the sum.
    EXPECT_EQ((uint8_t(answer[6]) << 8 | uint8_t(answer[7])), answer.size() + 1);
    // The low four bits carry the status, so the forced 4 shows as 0x14. The request had the right
    // password, so the failure comes from the fault.
    EXPECT_EQ(uint8_t(answer[10]), 0x14);
    EXPECT_EQ(devices.devices()[0].ip, 0x0A0000FEu); // a forced failure changes nothing

    Options bad = ThreeDevices();
    bad.faults.badRecord = true;
    DeviceSet badDevices(bad);
    const auto discovery = badDevices.Handle(Request(CommandDiscover, "000000000000", ""));
    ASSERT_FALSE(discovery.answers.empty());
    DiscoveredDevice device;
    // The header still passes the check in Checked; the fault shows first when the records are
    // decoded.
    EXPECT_EQ(DecodeDiscovery(discovery.answers[0].datagram, device), ResultBadPacket);
}

// What a set answers under each fault, whether the device takes the address, and what a get
// reads back afterwards: a device with keep-address says "Set OK" and still holds its old address.
TEST_F(DeviceSetTest, SetUnderFaultsAnswersAndAppliesAsTold)
{
    // An absent status means that none is forced. That is not the same as a forced 0, which has a
    // row of its own and must still apply the address.
    const struct {
        const char* name;
        bool keepAddress;
        std::optional<uint8_t> status;
        const char* password;
        int setResult;
        const char* ipAfter; // what a get reads back
        const char* line;    // the end of the line about the set
    } rows[] = {
        {"no fault", false, std::nullopt, "secret", ResultOk, "192.168.5.6", "status 0, ip 192.168.5.6 netmask 255.255.255.0"},
        {"keep-address", true, std::nullopt, "secret", ResultOk, "10.0.0.254",
         "status 0, kept ip 10.0.0.254 netmask 255.255.0.0"},
        {"keep-address, wrong password", true, std::nullopt, "Secret", ResultPasswordError, "10.0.0.254",
         "status 1, wrong password"},
        {"status=4", false, 4, "secret", ResultUnknown, "10.0.0.254", "status 4, not applied"},
        {"status=0 applies", false, 0, "secret", ResultOk, "192.168.5.6",
         "status 0, ip 192.168.5.6 netmask 255.255.255.0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Options options = ThreeDevices();
        options.faults.keepAddress = row.keepAddress;
        options.faults.status = row.status;
        // A new set of devices for each row, so that an address applied in one row is not still
        // there in the next.
        DeviceSet devices(options);
        const auto set = devices.Handle(Request(CommandSet, "00A0C90000FF", row.password));
        ASSERT_EQ(set.answers.size(), 1u);
        EXPECT_EQ(DecodeSet(set.answers[0].datagram), row.setResult);
        // Compares the end of the line, where the result stands; the start describes the request.
        EXPECT_TRUE(set.line.endsWith(QLatin1String(row.line))) << set.line.toStdString();

        // Uses the right password even in the row whose set had a wrong one, so the read-back
        // shows the address the device holds and not a second refusal.
        const auto get = devices.Handle(Request(CommandGet, "00A0C90000FF", "secret"));
        ASSERT_EQ(get.answers.size(), 1u);
        // No forced status counts as 0 here, so the status=4 row is the one that skips decoding.
        // The check after this block still covers that row, from the device's own state.
        if (row.status.value_or(0) == 0) {
            AddressValues held;
            EXPECT_EQ(DecodeGet(get.answers[0].datagram, held), ResultOk);
            EXPECT_EQ(held.ip, row.ipAfter);
        }
        EXPECT_EQ(QHostAddress(devices.devices()[0].ip).toString().toStdString(), row.ipAfter);
    }
}

TEST(MorvSimOptions, ParsesValuesAndRefusesBadOnes)
{
    // Mixes both ways to give a value, "--devices=4" and "--mac" followed by its value, and
    // repeats --fault: the second fault must add to the first, not replace it.
    const ParsedCommandLine parsed = ParseCommandLine(
        {"morv-sim", "--devices=4", "--mac", "00a0c9000001", "--ip", "10.0.0.1", "--fault", "status=2",
         "--fault", "duplicate", "--delay", "5", "--rate", "0"});
    ASSERT_EQ(parsed.action, ParsedCommandLine::Action::Run) << parsed.error.toStdString();
    EXPECT_EQ(parsed.options.devices, 4u);
    // Given in lower case, printed in upper case: the text is turned into bytes and back.
    EXPECT_EQ(MacToText(parsed.options.firstMac), "00A0C9000001");
    EXPECT_EQ(parsed.options.firstIp, 0x0A000001u);
    EXPECT_EQ(parsed.options.faults.status, std::optional<uint8_t>(2));
    EXPECT_TRUE(parsed.options.faults.duplicate);
    EXPECT_EQ(parsed.options.delayMs, 5u);
    // The default rate is 20000, so 0 shows that the value was read. In the simulator 0 means no
    // rate limit: Pump then skips the token bucket.
    EXPECT_EQ(parsed.options.rate, 0u);

    EXPECT_EQ(ParseCommandLine({"morv-sim", "--help"}).action, ParsedCommandLine::Action::Help);
    EXPECT_TRUE(ParseCommandLine({"morv-sim", "--fault", "keep-address"}).options.faults.keepAddress);
    EXPECT_FALSE(ParseCommandLine({"morv-sim"}).options.faults.keepAddress);
    // "keep" is the start of a known name, so this also shows that a fault name must match in
    // full. The message lists the names that would have been taken.
    EXPECT_EQ(ParseCommandLine({"morv-sim", "--fault", "keep"}).error,
              QStringLiteral("unknown fault 'keep' (other-port, wrong-length, bad-record, duplicate, keep-address, "
                             "status=N, silent-from=S, silent-for=S)"));
    // The silence's times, in seconds with decimals, kept in milliseconds.
    const auto silent = ParseCommandLine({"morv-sim", "--fault", "silent-from=1.5", "--fault", "silent-for=0.25"});
    EXPECT_EQ(silent.options.faults.silentFromMs, std::optional<uint32_t>(1500));
    EXPECT_EQ(silent.options.faults.silentForMs, std::optional<uint32_t>(250));
    EXPECT_FALSE(ParseCommandLine({"morv-sim"}).options.faults.silentFromMs.has_value());
    // Empty, negative and non-numeric times are refused, and so is "nan", which many number
    // parsers accept and which slips through a test such as "less than 0". The last is 3000000 s,
    // or 3000000000 ms, more than a signed 32-bit number holds.
    for (const char* bad : {"silent-from=", "silent-from=-1", "silent-for=x", "silent-for=nan", "silent-from=3000000"})
        EXPECT_EQ(ParseCommandLine({"morv-sim", "--fault", bad}).action, ParsedCommandLine::Action::Error) << bad;
    // An address with a part missing, one with a letter after it, a jitter one millisecond over an
    // hour, and an option at the end of the line without its value.
    for (const QStringList& bad : {QStringList{"morv-sim", "--ip", "1.2.3"},
                                   QStringList{"morv-sim", "--ip", "01.2.3.4x"},
                                   QStringList{"morv-sim", "--jitter", "3600001"},
                                   QStringList{"morv-sim", "--mac"}}) {
        SCOPED_TRACE(bad.join(' ').toStdString());
        const ParsedCommandLine result = ParseCommandLine(bad);
        EXPECT_EQ(result.action, ParsedCommandLine::Action::Error);
        // Each reason must stay on one line.
        EXPECT_FALSE(result.error.contains(QLatin1Char('\n')));
    }
}

// A device never answers an answer: its own fed back, another device's, or a failure answer. Real
// requests of every kind are still answered.
TEST_F(DeviceSetTest, AnswersAreNeverAnswered)
{
    DeviceSet devices(ThreeDevices());
    std::vector<std::pair<std::string, Bytes>> answers;
    // A failed ASSERT leaves this lambda, not the test, so the test goes on with fewer answers;
    // the count checked below then stops it.
    auto collect = [&](const char* name, const Bytes& request) {
        const auto outcome = devices.Handle(request);
        ASSERT_FALSE(outcome.answers.empty()) << name << " was not answered";
        for (const auto& answer : outcome.answers)
            answers.emplace_back(name, Bytes(answer.datagram.begin(), answer.datagram.end()));
    };
    collect("discovery", Request(CommandDiscover, "000000000000", ""));
    collect("set", Request(CommandSet, "00A0C9000100", "secret"));
    collect("get", Request(CommandGet, "00A0C9000100", "secret"));
    collect("set with the wrong password", Request(CommandSet, "00A0C9000100", "wrong"));
    // A real device's answers carry some digest: these are not all zero.
    for (auto [name, answer] : std::vector(answers)) {
        // The loop walks a copy of the list, because emplace_back may move the list's storage
        // while it runs. Each entry is copied too, so the answer with its first digest stays in
        // the list beside this one.
        std::fill_n(answer.begin() + 12, 16, uint8_t{0x5A});
        answers.emplace_back(name + ", digest not zero", answer);
    }
    // Three answers to the discovery and one each to the set, the get and the wrong password make
    // 6; the copies with another digest double that to 12.
    ASSERT_EQ(answers.size(), 2 * 6u);
    for (const auto& [name, answer] : answers) {
        SCOPED_TRACE(name);
        const auto outcome = devices.Handle(answer);
        // Only a status-0 set answer from another device (digest set, no records) cannot be told
        // from a request: it earns one failure answer, and that one is never answered.
        if (name == "set, digest not zero") {
            EXPECT_FALSE(DeviceSet::IsAnswer(answer));
            ASSERT_EQ(outcome.answers.size(), 1u);
            const Bytes failure(outcome.answers[0].datagram.begin(), outcome.answers[0].datagram.end());
            // The low four bits are the status. It must not be 0, since a failure status lets
            // IsAnswer recognise this datagram, and that ends the exchange after one step.
            EXPECT_NE(failure[10] & 0x0F, 0);
            EXPECT_TRUE(DeviceSet::IsAnswer(failure));
            EXPECT_TRUE(devices.Handle(failure).answers.empty());
            continue;
        }
        EXPECT_TRUE(DeviceSet::IsAnswer(answer));
        EXPECT_TRUE(outcome.answers.empty());
        EXPECT_TRUE(outcome.ignored.startsWith(QLatin1String("an answer"))) << outcome.ignored.toStdString();
    }
    // The other side of the rule: real requests must not be taken for answers, not even a get made
    // with an empty password. IsAnswer sees the bytes alone and knows no device or password.
    for (const Bytes& request : {Request(CommandDiscover, "000000000000", ""), Request(CommandSet, "00A0C9000100", "secret"),
                                 Request(CommandGet, "00A0C9000100", "")})
        EXPECT_FALSE(DeviceSet::IsAnswer(request));
}

// A request whose answers do not fit in the room left is refused whole, and a set refused so
// changes nothing.
TEST_F(DeviceSetTest, RequestsBeyondTheRoomAreRefusedWhole)
{
    DeviceSet devices(ThreeDevices());
    const struct {
        const char* name;
        Bytes request;
        size_t room;
        size_t answers; // 0: refused for want of room
    } rows[] = {
        {"discovery, room for two of three", Request(CommandDiscover, "000000000000", ""), 2, 0},
        {"discovery, room for three", Request(CommandDiscover, "000000000000", ""), 3, 3},
        {"set, no room", Request(CommandSet, "00A0C90000FF", "secret"), 0, 0},
        {"get, no room", Request(CommandGet, "00A0C90000FF", "secret"), 0, 0},
        {"get, room for one", Request(CommandGet, "00A0C90000FF", "secret"), 1, 1},
    };
    // All rows share one DeviceSet, so the address check after the loop covers the refused set
    // whatever ran after it.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto outcome = devices.Handle(row.request, row.room);
        EXPECT_EQ(outcome.answers.size(), row.answers);
        // The flag separates "no room" from "ignored": both give no answers, but the simulator
        // counts the first as dropped and the second as ignored.
        EXPECT_EQ(outcome.full, row.answers == 0);
        if (row.answers == 0) {
            // Each refused row is exactly one place short: the discovery wants 3 with room for 2,
            // the set and the get want 1 with room for 0. The simulator adds this number to its
            // total of answers not sent.
            EXPECT_EQ(outcome.wanted, row.room + 1);
        }
    }
    EXPECT_EQ(devices.devices()[0].ip, 0x0A0000FEu) << "a refused set changed the device";
}

// The longest module name gives an answer of exactly the client's buffer, which the client
// accepts; one byte more is refused at start with the limit in the reason.
TEST_F(DeviceSetTest, ModuleNameLimitIsTheAnswerBuffer)
{
    // The buffer has 8912 bytes, so 62 are left for the rest of a discovery answer: the header and
    // the other records. A change to either size must show up here.
    EXPECT_EQ(MaxModuleSize, 8850u);
    Options options = ThreeDevices();
    options.devices = 1;
    options.module.assign(MaxModuleSize, 'M');
    DeviceSet devices(options);
    const auto outcome = devices.Handle(Request(CommandDiscover, "000000000000", ""));
    ASSERT_EQ(outcome.answers.size(), 1u);
    EXPECT_EQ(size_t(outcome.answers[0].datagram.size()), AnswerBufferSize);
    DiscoveredDevice device;
    EXPECT_EQ(DecodeDiscovery(outcome.answers[0].datagram, device), ResultOk);
    EXPECT_EQ(device.module, std::string(MaxModuleSize, 'M'));

    // The limit, one byte over it, and a size beyond 16 bits: 65540 cut to 16 bits would be 4 and
    // look like a short name.
    for (const size_t size : {MaxModuleSize, MaxModuleSize + 1, size_t{65540}}) {
        SCOPED_TRACE(size);
        const ParsedCommandLine parsed =
            ParseCommandLine({"morv-sim", "--module", QString(qsizetype(size), QLatin1Char('M'))});
        if (size <= MaxModuleSize) {
            EXPECT_EQ(parsed.action, ParsedCommandLine::Action::Run);
            continue;
        }
        EXPECT_EQ(parsed.action, ParsedCommandLine::Action::Error);
        EXPECT_EQ(parsed.error, QStringLiteral("--module has %1 bytes; a discovery answer must fit in 8912 bytes, "
                                               "so it may have at most 8850")
                                    .arg(size));
    }
    // Counted in bytes as sent: two bytes for each of these letters in UTF-8.
    EXPECT_EQ(ParseCommandLine({"morv-sim", "--module", QString(4426, QChar(0xE4))}).action,
              ParsedCommandLine::Action::Error);
    // The help text states the limit as well and must change together with it.
    EXPECT_TRUE(HelpText().contains(QLatin1String("at most 8850 bytes")));
}

// The options without a value: off until given, and refused with one.
TEST(MorvSimOptions, FlagsAreOffUntilGivenAndTakeNoValue)
{
    const struct {
        const char* name;
        bool Options::*flag;
    } flags[] = {
        {"--answer-broadcast", &Options::answerBroadcast},
        {"--burst", &Options::burst},
        {"--stats", &Options::stats},
    };
    for (const auto& f : flags) {
        SCOPED_TRACE(f.name);
        // The flag is a pointer to a member of Options, so one loop can read three different
        // fields.
        EXPECT_FALSE(ParseCommandLine({"morv-sim"}).options.*(f.flag));
        // Puts another option right after the flag. If the flag took a value, it would swallow
        // "--devices" and the count below would not be 2.
        const ParsedCommandLine parsed = ParseCommandLine({"morv-sim", f.name, "--devices", "2"});
        ASSERT_EQ(parsed.action, ParsedCommandLine::Action::Run) << parsed.error.toStdString();
        EXPECT_TRUE(parsed.options.*(f.flag));
        EXPECT_EQ(parsed.options.devices, 2u);
        const ParsedCommandLine withValue = ParseCommandLine({"morv-sim", QLatin1String(f.name) + "=yes"});
        EXPECT_EQ(withValue.action, ParsedCommandLine::Action::Error);
        EXPECT_EQ(withValue.error, QLatin1String(f.name) + " takes no value");
    }
}

// A burst is never paced or spread out: it sends at rate 0 and refuses --jitter and a rate; the
// seed takes any 64-bit number.
TEST(MorvSimOptions, BurstAndSeed)
{
    // An accepted row lists the rate and seed that must result; in a refused row those two are not
    // looked at. The conflict of --burst and --rate is tried in both orders, so it cannot depend
    // on which comes first. 18446744073709551615 is the largest 64-bit number, and one more must
    // be refused rather than wrap to 0.
    const struct {
        QStringList arguments;
        const char* error; // empty when accepted
        uint32_t rate;
        std::optional<uint64_t> seed;
    } rows[] = {
        {{"--burst"}, "", 0, std::nullopt},
        {{"--burst", "--rate", "0"}, "", 0, std::nullopt},
        {{"--burst", "--delay", "300"}, "", 0, std::nullopt},
        {{"--rate", "300", "--jitter", "5"}, "", 300, std::nullopt},
        {{"--seed", "0"}, "", 20000, 0},
        {{"--burst", "--seed=18446744073709551615"}, "", 0, 18446744073709551615ull},
        {{"--burst", "--rate", "5"}, "--burst sends without a rate limit; it does not go with --rate 5", 0, std::nullopt},
        {{"--rate=5", "--burst"}, "--burst sends without a rate limit; it does not go with --rate 5", 0, std::nullopt},
        {{"--burst", "--jitter", "10"}, "--burst sends each request's answers back to back; it does not go with --jitter",
         0, std::nullopt},
        {{"--seed", "18446744073709551616"},
         "--seed wants a number from 0 to 18446744073709551615, not '18446744073709551616'", 0, std::nullopt},
        {{"--seed", "-1"}, "--seed wants a number from 0 to 18446744073709551615, not '-1'", 0, std::nullopt},
        {{"--seed", "0x10"}, "--seed wants a number from 0 to 18446744073709551615, not '0x10'", 0, std::nullopt},
        {{"--seed"}, "--seed needs a value", 0, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arguments.join(' ').toStdString());
        const ParsedCommandLine parsed = ParseCommandLine(QStringList{"morv-sim"} + row.arguments);
        if (*row.error != '\0') {
            EXPECT_EQ(parsed.action, ParsedCommandLine::Action::Error);
            EXPECT_EQ(parsed.error, QLatin1String(row.error));
            continue;
        }
        ASSERT_EQ(parsed.action, ParsedCommandLine::Action::Run) << parsed.error.toStdString();
        EXPECT_EQ(parsed.options.rate, row.rate);
        // Seed 0 must differ from no seed at all: with none, the simulator draws a random one at
        // start.
        EXPECT_EQ(parsed.options.seed, row.seed);
    }
}

TEST(MorvSimOptions, VersionIsTheBuildsAndHelpNamesEveryOption)
{
    EXPECT_EQ(ParseCommandLine({"morv-sim", "--version"}).action, ParsedCommandLine::Action::Version);
    // --version takes effect after other valid options too, instead of starting a run.
    EXPECT_EQ(ParseCommandLine({"morv-sim", "--devices", "2", "--version"}).action, ParsedCommandLine::Action::Version);
    EXPECT_EQ(ParseCommandLine({"morv-sim", "--version=1"}).error, QStringLiteral("--version takes no value"));
    // The expected version is a string literal defined by the build, joined to the text around it
    // by the compiler.
    EXPECT_EQ(VersionText(), QStringLiteral("morv-sim " MORV_EXPECTED_VERSION "\n"));

    const QString help = HelpText();
    for (const char* option : {"--devices N", "--mac HEX12", "--ip A.B.C.D", "--netmask A.B.C.D", "--module NAME",
                               "--password PW", "--delay MS", "--jitter MS", "--rate N", "--answer-broadcast",
                               "--burst", "--seed N", "--stats", "--fault NAME", "keep-address", "--help",
                               "--version", "most-waiting=N"}) {
        SCOPED_TRACE(option);
        EXPECT_TRUE(help.contains(QLatin1String(option)));
    }
}

// The --stats line names each count once, in a fixed order that tests parse.
TEST(MorvSimStats, LineNamesEveryCount)
{
    // Ten different values, so two counts that change places in the line would be noticed. The
    // tenth also shows that its marker, %10, is not read as %1 followed by a 0.
    Stats stats;
    stats.discover = 1;
    stats.set = 2;
    stats.get = 3;
    stats.other = 4;
    stats.ignored = 5;
    stats.dropped = 6;
    stats.sent = 7;
    stats.failed = 8;
    stats.unsent = 9;
    stats.mostWaiting = 10;
    EXPECT_EQ(StatsLine(stats), QStringLiteral("morv-sim: stats: discover=1 set=2 get=3 other=4 ignored=5 dropped=6 "
                                               "sent=7 failed=8 unsent=9 most-waiting=10"));
    // The largest 64-bit count must print in full; going through a signed number would give -1.
    stats.sent = 18446744073709551615ull;
    EXPECT_EQ(StatsLine(stats), QStringLiteral("morv-sim: stats: discover=1 set=2 get=3 other=4 ignored=5 dropped=6 "
                                               "sent=18446744073709551615 failed=8 unsent=9 most-waiting=10"));
}

// The outcome names the command it answered, so that answered requests are counted by command;
// an ignored request names none.
TEST_F(DeviceSetTest, OutcomeNamesTheCommandItAnswered)
{
    DeviceSet devices(ThreeDevices());
    // A request with a wrong password or an unknown command is answered, with a failure, and so
    // keeps its command number: the simulator counts the first under get and 7 under other. The
    // last row gets no answer and leaves the command at 0.
    const struct {
        const char* name;
        Bytes request;
        uint8_t command;
        size_t answers;
    } rows[] = {
        {"discovery", Request(CommandDiscover, "000000000000", ""), CommandDiscover, 3},
        {"set", Request(CommandSet, "00A0C9000100", "secret"), CommandSet, 1},
        {"get with the wrong password", Request(CommandGet, "00A0C9000100", "wrong"), CommandGet, 1},
        {"unknown command 7", Request(7, "00A0C9000100", "secret"), 7, 1},
        {"set for no device here", Request(CommandSet, "00A0C9000102", "secret"), 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto outcome = devices.Handle(row.request);
        EXPECT_EQ(outcome.command, row.command);
        EXPECT_EQ(outcome.answers.size(), row.answers);
    }
}

// Datagrams leave in order until the system refuses one; the count and the error say where the
// batch stopped, and nothing after that datagram was sent. Loopback only: port 0 is refused.
TEST(MorvSimSendBatch, SendsInOrderAndStopsAtARefusal)
{
    const int receiver = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(receiver, 0);
    ASSERT_GE(sender, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the address is still 0, so the system picks a free one, and getsockname reads
    // back which. Binding before anything is sent lets the datagrams wait at the receiver until
    // they are read.
    ASSERT_EQ(bind(receiver, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    socklen_t size = sizeof(address);
    ASSERT_EQ(getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const uint16_t port = ntohs(address.sin_port);

    const struct {
        const char* name;
        std::vector<bool> refused; // one per datagram: sent to port 0, which the system refuses
        size_t sent;
        int error;
    } rows[] = {
        {"nothing to send", {}, 0, 0},
        {"all taken", {false, false, false, false, false}, 5, 0},
        {"refused in the middle", {false, false, true, false}, 2, EINVAL},
        {"refused first", {true, false}, 0, EINVAL},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Outgoing holds a view, not a copy, so these strings must outlive the batch. The list is
        // also filled completely before views are taken: growing it later could move the strings
        // and leave the views pointing at freed memory.
        std::vector<std::string> texts;
        for (size_t i = 0; i < row.refused.size(); ++i)
            texts.push_back(std::string(row.name) + " #" + std::to_string(i));
        std::vector<Outgoing> batch;
        // INADDR_LOOPBACK is in host byte order, as Outgoing wants it, so it needs no htonl here,
        // unlike in the sockaddr above.
        for (size_t i = 0; i < texts.size(); ++i)
            batch.push_back({AsBytes(texts[i]), INADDR_LOOPBACK, row.refused[i] ? uint16_t{0} : port});
        const BatchSent result = SendBatch(sender, batch);
        EXPECT_EQ(result.sent, row.sent);
        EXPECT_EQ(result.error, row.error);
        // Goes one step past the datagrams expected: that last read must find nothing. It also
        // leaves the receiver empty for the next row. For "refused in the middle" it reads #0 and
        // #1, then fails to read a third, so #3 was not sent after #2 was refused.
        for (size_t i = 0; i <= row.sent; ++i) {
            char buffer[256];
            // Does not wait, since the read that should find nothing would otherwise block for
            // ever.
            const ssize_t got = recv(receiver, buffer, sizeof(buffer), MSG_DONTWAIT);
            if (i == row.sent) {
                EXPECT_LT(got, 0) << "a datagram after the refused one was sent";
                break;
            }
            ASSERT_GT(got, 0) << "datagram " << i << " did not arrive";
            EXPECT_EQ(std::string(buffer, size_t(got)), texts[i]);
        }
    }
    close(sender);
    close(receiver);
}

} // namespace
} // namespace morv::sim
