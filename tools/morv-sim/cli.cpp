// SPDX-License-Identifier: Apache-2.0
#include "tools/morv-sim/cli.h"

#include "protocol/message.h"
#include "platform/addresstext.h"

#include "morv_version.h"

#include <algorithm>
#include <cctype>
#include <iterator>

namespace morv::sim {

namespace {

// A plain dotted quad, as every command line takes it.
std::optional<uint32_t> ParseIp(const QString& text)
{
    // The UTF-8 bytes get a name of their own because the string_view only points into them; they
    // have to live until ParseDottedQuad returns.
    const QByteArray bytes = text.toUtf8();
    return ParseDottedQuad(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

// Reads a decimal number within low..high, both ends included, and yields nullopt for anything
// else. The text is read as 64 bits and checked before it is narrowed, so 4294967297 is refused as
// too large instead of wrapping round to 1.
std::optional<uint32_t> ParseCount(const QString& text, uint32_t low, uint32_t high)
{
    bool ok = false;
    const qulonglong value = text.toULongLong(&ok, 10);
    // The test of ok is needed besides the range: a failed conversion returns 0, which would pass
    // as a real value wherever low is 0, as for --delay or --rate.
    if (!ok || value < low || value > high)
        return std::nullopt;
    return static_cast<uint32_t>(value);
}

} // namespace

// The limits and defaults in the text are typed by hand, apart from the three numbers filled in at
// the end, so a bound changed in ParseCommandLine has to be changed here too. Each arg() call
// fills the lowest-numbered marker left, which ties the order of the calls to %1, %2 and %3.
QString HelpText()
{
    return QStringLiteral(
        "Usage: morv-sim [OPTION...]\n"
        "Simulated devices of the device configuration protocol. They listen on UDP port 64512,\n"
        "answer from port 64512 to the requester's address and port, and run until ended.\n"
        "One line per answered request goes to standard output; a line on standard error tells\n"
        "when they listen.\n"
        "\n"
        "  --devices N       number of devices (default 1, at most 1000000)\n"
        "  --mac HEX12       the first device's MAC address; the others count up (default 020000000001)\n"
        "  --ip A.B.C.D      the first device's IP address; the others count up (default 192.168.1.10)\n"
        "  --netmask A.B.C.D every device's netmask (default 255.255.255.0)\n"
        "  --module NAME     every device's module name (default MORV-SIM), at most %1 bytes\n"
        "                    so that a discovery answer fits in a client's %2-byte buffer\n"
        "  --password PW     every device's password (default empty)\n"
        "  --delay MS        answer MS milliseconds after the request (default 0)\n"
        "  --jitter MS       add 0..MS milliseconds, drawn for each answer (default 0)\n"
        "  --rate N          send at most N answers per second, 0 for no limit (default 20000)\n"
        "  --answer-broadcast\n"
        "                    answer by limited broadcast (255.255.255.255) to the requester's\n"
        "                    port instead of to its address, as a device whose own address lies\n"
        "                    outside the requester's subnets must\n"
        "  --burst           send each request's answers back to back with no rate limit, in a\n"
        "                    new random order for each request, as many real devices answer at\n"
        "                    once (not with --jitter or a --rate other than 0)\n"
        "  --seed N          seed of the random order of bursts and of the jitter, so that a run\n"
        "                    repeats (default: drawn at start and told on standard error)\n"
        "  --stats           on exit, also by SIGTERM or SIGINT, write one line to standard error:\n"
        "                    \"morv-sim: stats:\" and discover=N set=N get=N other=N ignored=N\n"
        "                    dropped=N sent=N failed=N unsent=N most-waiting=N, where most-waiting\n"
        "                    is the most set and get requests that waited for their answers at once\n"
        "  --fault NAME      misbehave, for tests (may be repeated):\n"
        "                      other-port    answer from another port than 64512\n"
        "                      wrong-length  length field one more than the bytes sent\n"
        "                      bad-record    a record of the wrong size in discovery and get answers\n"
        "                      status=N      answer with status N (0..15); a set then changes nothing\n"
        "                      duplicate     send every answer twice\n"
        "                      keep-address  answer a set with status 0 (\"Set OK\") and keep the old\n"
        "                                    address and netmask\n"
        "                      silent-from=S every device answers nothing from S seconds after the\n"
        "                                    start on, as if unplugged (decimals allowed)\n"
        "                      silent-for=S  ... for S seconds, then answers again; alone: from the\n"
        "                                    start\n"
        "  --help            show this text\n"
        "  --version         show the version\n"
        "\n"
        "Datagrams from port 64512 (where answers come from) and datagrams that are answers\n"
        "are never answered. At most %3 answers (or two discoveries' worth, if more) wait to be\n"
        "sent; a request whose answers do not fit then is dropped whole and counted on standard\n"
        "error. A burst without --delay waits there only for what the system cannot take at\n"
        "once, and one request's answers always fit. An option value that cannot be sent is\n"
        "refused at start (exit 64).\n"
        "SIGTERM and SIGINT end it cleanly, with exit status 0. SIGUSR1 silences every device\n"
        "(\"morv-sim: silent\" on standard error), SIGUSR2 makes them answer again (\"morv-sim:\n"
        "answering\").\n"
        "\n"
        "Run it only inside a private network namespace (scripts/netns-run).\n")
        .arg(MaxModuleSize)
        .arg(AnswerBufferSize)
        .arg(QueueFloor);
}

QString VersionText()
{
    // The pieces are joined at compile time, so MORV_VERSION has to be a macro that expands to a
    // string literal.
    return QStringLiteral("morv-sim " MORV_VERSION "\n");
}

// Reads the arguments once, left to right, and reports through the returned action and error
// without printing or exiting. The first error, --help or --version ends the reading, so "--help
// --bogus" gives the help while "--bogus --help" gives an error. A value option given twice keeps
// the later value. Rules that involve two options wait until the loop is done, so their order on
// the command line does not matter.
ParsedCommandLine ParseCommandLine(const QStringList& arguments)
{
    ParsedCommandLine parsed;
    // Marks the result as an error and returns a copy of it, so that a check can fail in one
    // statement with "return fail(...)".
    auto fail = [&](const QString& message) {
        parsed.action = ParsedCommandLine::Action::Error;
        parsed.error = message;
        return parsed;
    };
    // An alias into the result: what is stored through it is already in place when parsed is
    // returned.
    Options& options = parsed.options;
    // Remembers that --rate was really given. The rate has a default other than 0, so its value
    // alone cannot tell a user's wish, which conflicts with --burst, from the default, which
    // --burst may override.
    bool rateGiven = false;

    // Starts at 1 because argument 0 is the program's name. The body moves i on once more when an
    // option's value is an argument of its own.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        QString name = arguments[i];
        std::optional<QString> inlineValue;
        if (name.startsWith(QLatin1String("--"))) {
            // Only the first '=' separates name and value, so "--fault=status=3" becomes "--fault"
            // with the value "status=3". "--password=" gives an empty value, which is still a
            // value and does not make the next argument be taken.
            const qsizetype equals = name.indexOf(QLatin1Char('='));
            if (equals > 0) {
                inlineValue = name.mid(equals + 1);
                name = name.left(equals);
            }
        }
        if (name == QLatin1String("--help") || name == QLatin1String("-h")) {
            if (inlineValue)
                return fail(QStringLiteral("--help takes no value"));
            parsed.action = ParsedCommandLine::Action::Help;
            return parsed;
        }
        if (name == QLatin1String("--version")) {
            if (inlineValue)
                return fail(QStringLiteral("--version takes no value"));
            parsed.action = ParsedCommandLine::Action::Version;
            return parsed;
        }
        // The options that take no value, each turning one thing on.
        static const struct {
            const char* name;
            // A pointer to member lets the table name the field without an Options object; it is
            // applied to this call's options once the name is found. A new option without a value
            // needs just a row here and its help text.
            bool Options::*flag;
        } flags[] = {
            {"--answer-broadcast", &Options::answerBroadcast},
            {"--burst", &Options::burst},
            {"--stats", &Options::stats},
        };
        const auto flag = std::find_if(std::begin(flags), std::end(flags),
                                       [&](const auto& f) { return name == QLatin1String(f.name); });
        if (flag != std::end(flags)) {
            if (inlineValue)
                return fail(QStringLiteral("%1 takes no value").arg(name));
            options.*(flag->flag) = true;
            continue;
        }
        // A name listed here also needs its branch in the chain below: without one, the option and
        // its value would be accepted and have no effect.
        static const QStringList withValue = {
            QStringLiteral("--devices"), QStringLiteral("--mac"),    QStringLiteral("--ip"),
            QStringLiteral("--netmask"), QStringLiteral("--module"), QStringLiteral("--password"),
            QStringLiteral("--delay"),   QStringLiteral("--jitter"), QStringLiteral("--rate"),
            QStringLiteral("--fault"),   QStringLiteral("--seed")};
        // Words that are no option at all end here too. The message quotes the argument as typed,
        // with any "=value" that was split off above.
        if (!withValue.contains(name))
            return fail(QStringLiteral("unknown option '%1' (see --help)").arg(arguments[i]));
        QString value;
        if (inlineValue) {
            value = *inlineValue;
        } else {
            if (i + 1 >= arguments.size())
                return fail(QStringLiteral("%1 needs a value").arg(name));
            // The next argument is the value whatever it looks like, so "--module --burst" names
            // the module "--burst". Moving i on keeps the loop from reading it again as an option.
            value = arguments[++i];
        }

        if (name == QLatin1String("--devices")) {
            const auto count = ParseCount(value, 1, 1000000);
            if (!count)
                return fail(QStringLiteral("--devices wants a number from 1 to 1000000, not '%1'").arg(value));
            options.devices = *count;
        } else if (name == QLatin1String("--mac")) {
            const QByteArray text = value.toUtf8();
            const std::optional<MacAddress> mac =
                ParseMacDigits(std::string_view(text.constData(), static_cast<size_t>(text.size())));
            if (!mac)
                return fail(QStringLiteral("--mac wants 12 hexadecimal digits, not '%1'").arg(value));
            options.firstMac = *mac;
        } else if (name == QLatin1String("--ip") || name == QLatin1String("--netmask")) {
            // Both options share the parsing and the message; the conditional below picks the
            // field that is assigned.
            const auto ip = ParseIp(value);
            if (!ip)
                return fail(QStringLiteral("%1 wants an IPv4 address A.B.C.D, not '%2'").arg(name, value));
            (name == QLatin1String("--ip") ? options.firstIp : options.netmask) = *ip;
        } else if (name == QLatin1String("--module")) {
            // The length is checked after the loop, in UTF-8 bytes and not in characters, as
            // toStdString() encodes it.
            options.module = value.toStdString();
        } else if (name == QLatin1String("--password")) {
            options.password = value.toStdString();
        } else if (name == QLatin1String("--delay") || name == QLatin1String("--jitter")) {
            const auto ms = ParseCount(value, 0, 3600000);
            if (!ms)
                return fail(QStringLiteral("%1 wants milliseconds from 0 to 3600000, not '%2'").arg(name, value));
            (name == QLatin1String("--delay") ? options.delayMs : options.jitterMs) = *ms;
        } else if (name == QLatin1String("--rate")) {
            const auto rate = ParseCount(value, 0, 100000000);
            if (!rate)
                return fail(QStringLiteral("--rate wants answers per second (0 for no limit), not '%1'").arg(value));
            options.rate = *rate;
            rateGiven = true;
        } else if (name == QLatin1String("--seed")) {
            // A seed may use all 64 bits, more than ParseCount with its 32-bit bounds and result
            // can carry.
            bool ok = false;
            const qulonglong seed = value.toULongLong(&ok, 10);
            if (!ok)
                return fail(QStringLiteral("--seed wants a number from 0 to 18446744073709551615, not '%1'").arg(value));
            options.seed = seed;
        } else if (name == QLatin1String("--fault")) {
            // The faults that are simply on or off, by name; status=N takes a value.
            static const struct {
                const char* name;
                // The same kind of table as for the options, here pointing into Faults. Repeated
                // --fault options add up, since each one sets its own field and leaves the others
                // alone.
                bool Faults::*flag;
            } switches[] = {
                {"other-port", &Faults::otherPort},   {"wrong-length", &Faults::wrongLength},
                {"bad-record", &Faults::badRecord},   {"duplicate", &Faults::duplicate},
                {"keep-address", &Faults::keepAddress},
            };
            Faults& faults = options.faults;
            const auto known = std::find_if(std::begin(switches), std::end(switches),
                                            [&](const auto& s) { return value == QLatin1String(s.name); });
            if (known != std::end(switches)) {
                faults.*(known->flag) = true;
            } else if (value.startsWith(QLatin1String("status="))) {
                // Skips the 7 characters of "status=", so "status=3" is read as 3. The upper bound
                // of 15 also makes the cast to uint8_t lossless.
                const auto status = ParseCount(value.mid(7), 0, 15);
                if (!status)
                    return fail(QStringLiteral("--fault status=N wants N from 0 to 15, not '%1'").arg(value.mid(7)));
                faults.status = static_cast<uint8_t>(*status);
            } else if (value.startsWith(QLatin1String("silent-from=")) || value.startsWith(QLatin1String("silent-for="))) {
                const qsizetype equals = value.indexOf(QLatin1Char('='));
                const QString seconds = value.mid(equals + 1);
                bool ok = false;
                // Inside this branch the name parsed means the seconds and hides the result
                // object; fail() still works on the outer one, which it captured earlier.
                const double parsed = seconds.toDouble(&ok);
                // Written as !(parsed >= 0) so that NaN is refused too, since it compares false
                // with everything. The upper limit gives at most 2000000000 ms, which fits in 32
                // bits; converting a double beyond that range would be undefined.
                if (!ok || !(parsed >= 0) || parsed > 2000000)
                    return fail(QStringLiteral("--fault %1 wants seconds from 0 to 2000000, not '%2'")
                                    .arg(value.left(equals + 1) + QLatin1Char('S'), seconds));
                // Adding 0.5 rounds to the nearest millisecond where the cast alone would cut off:
                // 0.0006 s is 0.6 ms, becomes 1.1 and is stored as 1, not 0.
                const uint32_t ms = static_cast<uint32_t>(parsed * 1000 + 0.5);
                (value.startsWith(QLatin1String("silent-from=")) ? faults.silentFromMs : faults.silentForMs) = ms;
            } else {
                // The on/off names come from the table, so a new row shows up in the message by
                // itself; the faults that take a value are added by hand.
                QStringList names;
                for (const auto& s : switches)
                    names << QLatin1String(s.name);
                names << QStringLiteral("status=N") << QStringLiteral("silent-from=S") << QStringLiteral("silent-for=S");
                return fail(QStringLiteral("unknown fault '%1' (%2)").arg(value, names.join(QLatin1String(", "))));
            }
        }
    }
    // A burst leaves back to back: neither spread out nor paced.
    if (options.burst && options.jitterMs != 0)
        return fail(QStringLiteral("--burst sends each request's answers back to back; it does not go with --jitter"));
    // "--burst --rate 0" passes, as it asks for what a burst does anyway, while "--burst --rate
    // 500" is refused.
    if (options.burst && rateGiven && options.rate != 0)
        return fail(QStringLiteral("--burst sends without a rate limit; it does not go with --rate %1").arg(options.rate));
    // Replaces the default rate. This has to follow the check above, which would otherwise see 0
    // and let every given rate through.
    if (options.burst)
        options.rate = 0;
    // Every answer must fit in a client's answer buffer, or no client could ever read it.
    if (options.module.size() > MaxModuleSize)
        return fail(QStringLiteral("--module has %1 bytes; a discovery answer must fit in %2 bytes, so it "
                                   "may have at most %3")
                        .arg(options.module.size())
                        .arg(AnswerBufferSize)
                        .arg(MaxModuleSize));
    // Reached only when every argument was understood and the combinations hold; the action is
    // then still the one that parsed started with.
    return parsed;
}

} // namespace morv::sim
