// SPDX-License-Identifier: Apache-2.0
#include "tools/morvctl/cli.h"

#include "protocol/addresscheck.h"
#include "protocol/apply.h"
#include "protocol/devicemessages.h"
#include "protocol/devices.h"
#include "protocol/devicetext.h"
#include "protocol/message.h"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <vector>

namespace morvctl {

namespace {

// A table row ties an option to the commands that accept it, one flag per command. The links flag
// defaults to false, so a row may stop after the get flag: the --timeout row does, and links
// refuses --timeout. There is no flag for apply, which AppliesTo looks up by name in ApplyOptions.
// An option meant for apply therefore needs its name there as well as a row in one of the two
// tables, as --dry-run has, whose flags are all false.
struct OptionSpec {
    const char* name;
    bool takesValue;
    bool discover;
    bool set;
    bool get;
    bool links = false;
};

// Every option the program knows, and the commands it belongs to.
constexpr std::array<OptionSpec, 15> Options{{
    {"--help", false, true, true, true, true},
    {"--version", false, false, false, false, false},
    {"--timeout", true, true, true, true},
    {"--json", false, true, false, true, true},
    {"--broadcast", true, true, true, true},
    {"--password-stdin", false, false, true, true},
    {"--interface", true, true, true, true},
    {"--force", false, false, true, false},
    {"--no-check", false, false, true, false},
    {"--no-verify", false, false, true, false},
    {"--settle", true, true, false, false},
    {"--count", true, true, false, false},
    {"--watch", false, true, false, false},
    {"--interval", true, true, false, false},
    {"--gone-after", true, true, false, false},
}};

// The options of plans: --csv writes a discovery as a plan, --dry-run tries a plan out.
constexpr std::array<OptionSpec, 2> PlanOptions{{
    {"--csv", false, true, false, false},
    {"--dry-run", false, false, false, false},
}};

// The options apply takes.
constexpr std::array<std::string_view, 7> ApplyOptions{
    "--help", "--timeout", "--json", "--password-stdin", "--interface", "--broadcast", "--dry-run",
};

// Compares the whole name, case included, and returns a pointer into one of the two static tables,
// so the pointer stays valid for the life of the program. ParseCommandLine relies on the same
// option giving the same pointer each time: it compares pointers to spot repeats and to recognise
// --help and --version.
const OptionSpec* FindOption(const QString& name)
{
    // The two arrays differ in length and so in type. Viewing both as spans lets one loop search
    // them in turn.
    for (const std::span<const OptionSpec> table : {std::span<const OptionSpec>(Options), std::span<const OptionSpec>(PlanOptions)}) {
        for (const OptionSpec& spec : table) {
            if (name == QLatin1String(spec.name))
                return &spec;
        }
    }
    // Null means that neither table has the name; ParseCommandLine turns that into "unknown
    // option".
    return nullptr;
}

// Tells whether a command accepts an option. Four commands read their flag in the row and apply
// searches its own list. The --version row would be refused for every command, but
// ParseCommandLine has returned before it asks about that option.
bool AppliesTo(const OptionSpec& spec, CommandKind command)
{
    switch (command) {
    case CommandKind::Discover:
        return spec.discover;
    case CommandKind::Set:
        return spec.set;
    case CommandKind::Get:
        return spec.get;
    case CommandKind::Links:
        return spec.links;
    case CommandKind::Apply:
        // Both sides are string views, so the characters are compared and not the addresses of the
        // two literals.
        return std::find(ApplyOptions.begin(), ApplyOptions.end(), std::string_view(spec.name)) != ApplyOptions.end();
    case CommandKind::None:
        break;
    }
    // Reached for None, which accepts no option.
    return false;
}

// The one spelling of each command, used in error messages and, through CommandFromName, to
// recognise the typed word. Changing a name here changes what the command line accepts; the help
// texts spell the names out themselves and have to be changed with it.
QString CommandName(CommandKind command)
{
    switch (command) {
    case CommandKind::Discover:
        return QStringLiteral("discover");
    case CommandKind::Set:
        return QStringLiteral("set");
    case CommandKind::Get:
        return QStringLiteral("get");
    case CommandKind::Links:
        return QStringLiteral("links");
    case CommandKind::Apply:
        return QStringLiteral("apply");
    case CommandKind::None:
        break;
    }
    // None has no name and gives an empty string, which is why CommandFromName leaves it out of
    // its list.
    return {};
}

// Finds the command by comparing the typed word with CommandName of each kind, so matching is
// exact and case counts: "Set" is not a command. A new command must be added to this list as well
// as to CommandName, or it cannot be typed.
std::optional<CommandKind> CommandFromName(const QString& name)
{
    // None is left out on purpose of the comparison: its name is empty, so an empty first word
    // would match it and pass as a command instead of being refused as unknown.
    for (CommandKind kind :
         {CommandKind::Discover, CommandKind::Set, CommandKind::Get, CommandKind::Links, CommandKind::Apply}) {
        if (name == CommandName(kind))
            return kind;
    }
    return std::nullopt;
}

// Accepts exactly what the protocol library's ParseDottedQuad accepts, and keeps only whether it
// could be read, not the number.
bool IsIpv4Text(const QString& text)
{
    // The UTF-8 bytes need a named local because the string view below points into them and does
    // not keep them alive.
    const QByteArray bytes = text.toUtf8();
    return morv::ParseDottedQuad(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size()))).has_value();
}

// The value of `option`: a whole number of `unit` from `low` to `high`.
std::optional<uint32_t> ParseNumber(const char* option, const QString& text, uint32_t low, uint32_t high,
                                    const char* unit, QString& error)
{
    // Starting from "not empty" makes an empty value, as in --timeout=, fail like any other text
    // that is not a number.
    bool digitsOnly = !text.isEmpty();
    // Only the digits 0 to 9 pass. QString's own conversion is more lenient: it would skip spaces
    // around the number and take a leading plus sign, so " 30" and "+30" have to be stopped here.
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            digitsOnly = false;
    }
    if (!digitsOnly) {
        // All three texts go into one arg call, which fills the places in a single pass. With
        // chained calls, a "%3" typed by the user inside the value could itself be taken for a
        // place to fill.
        error = QStringLiteral("%1 needs a whole number of %2, not '%3'")
                    .arg(QLatin1String(option), QLatin1String(unit), text);
        return std::nullopt;
    }
    bool ok = false;
    // Converting to 64 bits keeps values just past 32 bits exact, so the range check can refuse
    // them: 4294967296 arrives as itself and not as 0. A number too long even for 64 bits clears
    // ok.
    const qulonglong value = text.toULongLong(&ok);
    if (!ok || value > high || value < low) {
        // The chained calls fill the lowest places first: option, low, high, and then the unit and
        // the typed text together. Their order must follow the numbering in the message.
        error = QStringLiteral("%1 must be between %2 and %3 %4, not %5")
                    .arg(QLatin1String(option))
                    .arg(low)
                    .arg(high)
                    .arg(QLatin1String(unit), text);
        return std::nullopt;
    }
    // The cast loses nothing, because value is at most high, which is itself a 32-bit number.
    return static_cast<uint32_t>(value);
}

// The reason quotes what was typed; a control character in it must not break the one line.
ParseResult Failure(const QString& reason)
{
    // A failed parse has no invocation and a reason; a successful one has an invocation and an
    // empty reason. Every refusal of ParseCommandLine is built here, so each one gets the
    // escaping.
    return ParseResult{std::nullopt, OneLine(reason)};
}

} // namespace

QString OneLine(const QString& reason)
{
    return morv::EscapeControlCharacters(reason);
}

// The most bytes a password may have for a command, taken from the protocol's limit for the
// request it sends. The help texts print these numbers, so they follow the protocol library. Apply
// shares the limit of set because the requests that give its devices their addresses are sets.
size_t PasswordLimit(CommandKind command)
{
    switch (command) {
    case CommandKind::Set:
    case CommandKind::Apply:
        return morv::RequestPasswordLimit(morv::CommandSet);
    case CommandKind::Get:
        return morv::RequestPasswordLimit(morv::CommandGet);
    // Discover, links and None end here. They take no password, so 0 stands for "none" and not for
    // a limit worth printing.
    default:
        return 0;
    }
}

// Works in two passes because options may stand before the command that decides whether they are
// allowed. The first pass only sorts the arguments and attaches values; then --version, --help and
// the command word are settled; after that each option is checked against the command and stored,
// and the positional arguments are checked last. The first problem found ends the parse. The list
// must not hold the program's name, since the first positional word is taken as the command.
ParseResult ParseCommandLine(const QStringList& arguments)
{
    // One option as typed. The spec is not null once it is in the list, because unknown names are
    // refused before anything is appended.
    struct GivenOption {
        const OptionSpec* spec;
        QString value;
    };
    // Kept in the order typed, so when several options are wrong for the command, the message
    // names the first of them.
    QList<GivenOption> given;
    QStringList positional;

    // First pass: tell options from positional arguments and take the values of options.
    bool optionsEnded = false;
    // An index and not a range loop, because an option that takes a value may consume the
    // following argument by advancing i.
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // A lone "-" counts as positional because apply uses it to mean standard input. After "--"
        // everything is positional, so "apply -- -plan.csv" can name a file that starts with a
        // dash.
        if (optionsEnded || !argument.startsWith(u'-') || argument == u"-") {
            positional.append(argument);
            continue;
        }
        // Only the first "--" is dropped. A second one meets the test above with optionsEnded
        // already true and is kept as a positional argument.
        if (argument == u"--") {
            optionsEnded = true;
            continue;
        }
        // The split is at the first equals sign only, so "--interface=a=b" gives the name
        // --interface and the value "a=b". Without a sign the whole argument is the name.
        const qsizetype equals = argument.indexOf(u'=');
        const QString name = argument.left(equals < 0 ? argument.size() : equals);
        // Refused whatever follows it, and its value is never repeated back.
        if (name == u"--password")
            return Failure(QStringLiteral(
                "--password is refused: other users of this host could read it; use "
                "--password-stdin or the MORV_PASSWORD environment variable"));
        // The short form is mapped to the row of --help, so the pointer comparison further down
        // recognises both spellings.
        const OptionSpec* spec = name == u"-h" ? FindOption(QStringLiteral("--help")) : FindOption(name);
        // The message quotes the name alone. Whatever followed an equals sign, as in
        // "--pasword=abc", is not repeated on the screen.
        if (!spec)
            return Failure(QStringLiteral("unknown option '%1'").arg(name));
        GivenOption option{spec, {}};
        if (spec->takesValue) {
            // A value attached with an equals sign may be empty, and the next argument is then
            // left alone; whether empty is acceptable is decided in the second pass.
            if (equals >= 0) {
                option.value = argument.mid(equals + 1);
            } else if (i + 1 < arguments.size()) {
                // The next argument is taken whatever it looks like. In "--timeout --json" the
                // text "--json" becomes the timeout's value, which ParseNumber then refuses; it
                // does not also switch JSON on.
                option.value = arguments[++i];
            } else {
                return Failure(QStringLiteral("%1 needs a value").arg(name));
            }
        } else if (equals >= 0) {
            // A switch written with a value, such as "--json=no", is refused, since taking it as a
            // plain --json would do the opposite of what it says.
            return Failure(QStringLiteral("%1 takes no value").arg(name));
        }
        // The comparison is by table row, so "--count 3 --count=5" is caught although the two are
        // written differently. A repeated switch such as "--json --json" passes, because setting
        // it twice changes nothing.
        for (const GivenOption& earlier : given) {
            // Two values for one setting: which one was meant is not ours to guess.
            if (earlier.spec == spec && spec->takesValue)
                return Failure(QStringLiteral("%1 is given more than once").arg(name));
        }
        given.append(option);
    }

    Invocation invocation;
    // Help and version are looked for before any command rule is applied, so they work wherever
    // they stand on the line. Unknown options and missing values have been refused by now, even
    // beside --help.
    for (const GivenOption& option : given) {
        if (option.spec == FindOption(QStringLiteral("--help")))
            invocation.help = true;
        if (option.spec == FindOption(QStringLiteral("--version")))
            invocation.version = true;
    }
    // Asking for the version needs no command, and the positional words are not looked at. When
    // both are given, help wins.
    if (invocation.version && !invocation.help)
        return ParseResult{invocation, {}};

    if (positional.isEmpty()) {
        if (invocation.help)
            return ParseResult{invocation, {}};
        return Failure(QStringLiteral("no command given: use discover, set, get, links or apply (see --help)"));
    }
    // Taking the command off the list moves the rest down, so from here positional[0] is the MAC
    // or the PLAN.
    const QString commandText = positional.takeFirst();
    const std::optional<CommandKind> command = CommandFromName(commandText);
    if (!command)
        return Failure(QStringLiteral("unknown command '%1': use discover, set, get, links or apply").arg(commandText));
    // Stored before the help return below, so that the result of "set --help" still says which
    // command's help is wanted.
    invocation.command = *command;
    // With --help the remaining checks are skipped: "set --help" does not complain about the
    // missing MAC, nor "set --help --count 5" about an option that set does not take.
    if (invocation.help)
        return ParseResult{invocation, {}};

    const QString name = CommandName(*command);
    // Checks that each option belongs to the command, then reads its value into the invocation. An
    // option with a value occurs at most once by now, so no assignment here overwrites an earlier
    // one.
    for (const GivenOption& option : given) {
        if (!AppliesTo(*option.spec, *command))
            return Failure(QStringLiteral("%1 does not apply to %2").arg(QLatin1String(option.spec->name), name));
        // The chain below has no final else. A new table row without its own branch would be
        // accepted for its commands and then have no effect. --help and --version need no branch,
        // since neither gets this far.
        const QString optionName = QLatin1String(option.spec->name);
        if (optionName == u"--timeout" || optionName == u"--settle" || optionName == u"--count") {
            const bool timeout = optionName == u"--timeout";
            const bool count = optionName == u"--count";
            QString error;
            // Timeout starts at 30, settle and count at 1, so "--settle 20" is accepted and
            // "--timeout 20" is not. All three share the upper bound LargestTimeout, the number of
            // devices included.
            const std::optional<uint32_t> value = ParseNumber(option.spec->name, option.value, timeout ? 30 : 1,
                                                              LargestTimeout, count ? "devices" : "milliseconds", error);
            if (!value)
                return Failure(error);
            // Picks the member to fill by reference, so the three options share one check and one
            // assignment.
            uint32_t& field = timeout ? invocation.timeout : count ? invocation.count : invocation.settle;
            field = *value;
        } else if (optionName == u"--interval" || optionName == u"--gone-after") {
            // Interval counts milliseconds from SmallestInterval to LargestTimeout; gone-after
            // counts rounds from 1 to LargestGoneAfter.
            const bool interval = optionName == u"--interval";
            QString error;
            const std::optional<uint32_t> value =
                ParseNumber(option.spec->name, option.value, interval ? SmallestInterval : 1,
                            interval ? LargestTimeout : LargestGoneAfter, interval ? "milliseconds" : "rounds", error);
            if (!value)
                return Failure(error);
            (interval ? invocation.interval : invocation.goneAfter) = *value;
        } else if (optionName == u"--watch") {
            invocation.watch = true;
        } else if (optionName == u"--json") {
            invocation.json = true;
        } else if (optionName == u"--broadcast") {
            // Only the form of the address is checked here, not whether it is a broadcast address
            // of some network. The text is stored as typed.
            if (!IsIpv4Text(option.value))
                return Failure(QStringLiteral("--broadcast needs an IPv4 address, not '%1'").arg(option.value));
            invocation.broadcast = option.value;
        } else if (optionName == u"--password-stdin") {
            // Only notes the wish; nothing is read from standard input while parsing.
            invocation.passwordStdin = true;
        } else if (optionName == u"--interface") {
            // An empty name must be refused here because an empty interfaceName means "not given"
            // further down: "--interface=" would otherwise slip past the check against
            // --broadcast.
            if (option.value.isEmpty())
                return Failure(QStringLiteral("--interface needs the name of a link (see morvctl links)"));
            invocation.interfaceName = option.value;
        } else if (optionName == u"--force") {
            invocation.force = true;
        } else if (optionName == u"--no-check") {
            invocation.noCheck = true;
        } else if (optionName == u"--no-verify") {
            invocation.noVerify = true;
        } else if (optionName == u"--csv") {
            invocation.csv = true;
        } else if (optionName == u"--dry-run") {
            invocation.dryRun = true;
        }
    }
    // Rules between options wait until all of them are stored, so the order in which they were
    // typed does not matter.
    if (invocation.csv && invocation.json)
        return Failure(QStringLiteral("--csv and --json cannot be used together"));
    // A watch repeats whole rounds and prints events, not a list: the options that end or shape
    // one listing do not fit it, and its own options need it.
    for (const GivenOption& option : given) {
        // This needs a loop of its own: in "--interval 5000 --watch" the first loop meets
        // --interval before it knows about --watch. Options in neither group, such as --timeout
        // and --json, fit both kinds of discovery.
        const QString optionName = QLatin1String(option.spec->name);
        const bool watchOnly = optionName == u"--interval" || optionName == u"--gone-after";
        const bool listOnly = optionName == u"--csv" || optionName == u"--settle" || optionName == u"--count";
        if (watchOnly && !invocation.watch)
            return Failure(QStringLiteral("%1 needs --watch").arg(optionName));
        if (listOnly && invocation.watch)
            return Failure(QStringLiteral("%1 cannot be used with --watch").arg(optionName));
    }
    // A directed broadcast leaves by the routing table, never through a chosen link.
    if (!invocation.interfaceName.isEmpty() && !invocation.broadcast.isEmpty())
        return Failure(QStringLiteral("--interface and --broadcast cannot be used together"));

    // How many positional arguments must follow the command: none for discover and links, three
    // for set (MAC IP NETMASK), one for get. Apply also gets 1 here, but its branch below returns
    // before the number is used.
    const qsizetype wanted = *command == CommandKind::Discover || *command == CommandKind::Links ? 0
        : *command == CommandKind::Set                                                      ? 3
                                                                                            : 1;
    // Apply is handled apart because its single argument is a plan and not a MAC; falling through
    // would send the file name to the MAC check.
    if (*command == CommandKind::Apply) {
        // The size is either 0, which means the plan is missing, or at least 2, so positional[1]
        // exists when the second message quotes it.
        if (positional.size() != 1)
            return Failure(positional.isEmpty()
                               ? QStringLiteral("apply: missing PLAN (usage: morvctl apply PLAN, - for standard input)")
                               : QStringLiteral("apply: unexpected argument '%1'").arg(positional[1]));
        invocation.plan = positional[0];
        // An argument can be present and still empty, for example when a shell variable in quotes
        // is unset; it is told apart from a missing one.
        if (invocation.plan.isEmpty())
            return Failure(QStringLiteral("apply: PLAN must name a file, or be - for standard input"));
        // Both would read standard input: which line is the password is not ours to guess.
        if (invocation.plan == u"-" && invocation.passwordStdin)
            return Failure(QStringLiteral("apply: the plan and --password-stdin cannot both come from standard "
                                          "input; give the password in MORV_PASSWORD"));
        return ParseResult{invocation, {}};
    }
    if (positional.size() < wanted) {
        const char* missing = positional.isEmpty() ? "MAC" : positional.size() == 1 ? "IP" : "NETMASK";
        return Failure(QStringLiteral("%1: missing %2 (usage: %3)")
                           .arg(name, QLatin1String(missing),
                                *command == CommandKind::Set ? QStringLiteral("morvctl set MAC IP NETMASK")
                                                             : QStringLiteral("morvctl get MAC")));
    }
    // With more arguments than wanted, the index wanted is the first one too many: for "get MAC x"
    // it is positional[1], and for "links x" positional[0].
    if (positional.size() > wanted)
        return Failure(QStringLiteral("%1: unexpected argument '%2'").arg(name, positional[wanted]));

    if (wanted > 0) {
        // Any 12 characters would name some device to the protocol: only hexadecimal digits, as
        // typed or as `ip link` prints them, name the one meant.
        const QByteArray typed = positional[0].toUtf8();
        // The view points into typed, which therefore has to outlive this call. The result is
        // empty when the text is in none of the accepted forms.
        const std::optional<std::string> mac =
            morv::NormalizeMacText(std::string_view(typed.constData(), static_cast<size_t>(typed.size())));
        if (!mac)
            return Failure(QStringLiteral("MAC must be %1, not '%2'")
                               .arg(QLatin1String(morv::MacTextForms.data(), morv::MacTextForms.size()), positional[0]));
        // The normalised text is kept and not the typed one, so later code need not know which of
        // the accepted forms was used.
        invocation.mac = QString::fromStdString(*mac);
    }
    // Address and netmask are passed on as typed and unchecked. The help gives a malformed address
    // its own exit status, 12, apart from the 64 of bad usage, so it is not reported as a parse
    // failure here.
    if (wanted == 3) {
        invocation.ip = positional[1];
        invocation.netmask = positional[2];
    }
    return ParseResult{invocation, {}};
}

// The general help. Its two password limits are filled in from PasswordLimit, while the port, the
// exit codes and the option names are plain text that must be kept in step by hand.
QString ProgramHelp()
{
    // The first arg call fills %1 with the limit for set and the second fills %2 with the limit
    // for get, so swapping them would swap the numbers. A further "%" followed by a digit in this
    // text would be taken as another place to fill.
    return QStringLiteral(
        "Usage: morvctl COMMAND [OPTIONS]\n"
        "\n"
        "Finds the devices that speak the device configuration protocol and sets their address.\n"
        "Requests are broadcast to UDP port 64512 of 255.255.255.255 on every usable IPv4\n"
        "link of the host (or on the one link --interface NAME names), or sent to\n"
        "--broadcast ADDR.\n"
        "\n"
        "Commands:\n"
        "  discover              list every device that answers, one line per MAC address\n"
        "  set MAC IP NETMASK    give the device MAC a new IP address and netmask\n"
        "  get MAC               show the IP address and netmask of the device MAC\n"
        "  links                 list the links requests go out on\n"
        "  apply PLAN            give the devices of a CSV plan their addresses\n"
        "\n"
        "The password of set and get is read from the first line of standard input (without\n"
        "its LF or CRLF) with --password-stdin, otherwise from the environment variable\n"
        "MORV_PASSWORD, otherwise it is empty. It is never taken from the command line.\n"
        "Its bytes go into the request's digest exactly as read, with no conversion of\n"
        "character set. It may have at most %1 bytes for set and %2 for get.\n"
        "\n"
        "Device texts are printed with their control characters escaped (\\x1b, and a\n"
        "backslash as \\\\), so each device is one line.\n"
        "\n"
        "MAC is 12 hexadecimal digits, or six pairs of them separated by colons or dashes\n"
        "as `ip link` prints them, in either case; it is printed as 12 upper-case digits.\n"
        "\n"
        "Exit status: 0 success; 1 no device found; 64 bad usage, or an address that set\n"
        "refuses before sending; 74 the output could not be written; 75 a discovery lost\n"
        "answers and could not make them up (devices may be missing); otherwise the result\n"
        "code's number: 3 password error, 4 not done, 5 bad request type, 7 socket not\n"
        "ready, 8 socket read/write error, 9 timeout, 10 bad packet, 11 unknown error,\n"
        "12 address not valid dotted decimal, 13 conflicting answers, 14 address already\n"
        "in use, 15 the read-back shows other values, 16 the read-back was not answered.\n"
        "apply exits 0 when every row is ok or unchanged, 1 when any is not, 64 for a\n"
        "plan with a wrong line, 66 for a plan that cannot be read.\n"
        "\n"
        "'morvctl COMMAND --help' describes a command; 'morvctl --version' prints the\n"
        "program's name and version.\n")
        .arg(PasswordLimit(CommandKind::Set))
        .arg(PasswordLimit(CommandKind::Get));
}

namespace {

// The closing paragraph for the help of set, get and apply. It begins with an empty line, so it
// has to follow the list of options. For a command without a password it would state a limit of 0
// bytes.
QString PasswordNote(CommandKind command)
{
    return QStringLiteral(
               "\n"
               "The password's bytes are used as read, unchanged (no character set conversion);\n"
               "it may have at most %1 bytes, else it is refused before anything is sent (exit 64).\n")
        .arg(PasswordLimit(command));
}

} // namespace

// Puts a command's help together from its own text and the paragraphs shared with other commands.
// The options listed here are written by hand and separate from the tables that ParseCommandLine
// checks, so a change to an option has to be made in both places.
QString CommandHelp(CommandKind command)
{
    // Used by the four commands that send requests. Links sends nothing and takes neither of these
    // two options, so it carries its own --help line.
    const QString common = QStringLiteral(
        "  --interface NAME      send only on the link NAME (see morvctl links) instead of\n"
        "                        on every link\n"
        "  --broadcast ADDR      send to this directed broadcast address instead of\n"
        "                        255.255.255.255, by the routing table (not with --interface)\n"
        "  -h, --help            show this help\n");
    // The options of the commands that address one device, after each one's own.
    const QString answerTimeout = QStringLiteral(
        "  --timeout MS          how long to wait for the answer (default 3000, at least 30)\n");
    // Shared by set, get and apply, the commands whose help also ends with PasswordNote.
    const QString passwordStdin = QStringLiteral(
        "  --password-stdin      read the password from the first line of standard input\n"
        "                        (otherwise MORV_PASSWORD, otherwise empty); an empty\n"
        "                        line is an empty password, no line at all is refused\n");
    switch (command) {
    case CommandKind::Discover:
        // The four arg calls fill %1 to %4 in order: most rounds, default interval, smallest
        // interval, default of --gone-after. They bind to this literal alone, before the plus
        // signs join the rest, so the appended pieces take no part in the filling.
        return QStringLiteral(
                   "Usage: morvctl discover [--timeout MS] [--settle MS] [--count N] [--json | --csv]\n"
                   "                        [--interface NAME | --broadcast ADDR]\n"
                   "       morvctl discover --watch [--interval MS] [--gone-after N] [--timeout MS]\n"
                   "                        [--json] [--interface NAME | --broadcast ADDR]\n"
                   "\n"
                   "Broadcasts a discovery request and prints each device as soon as it answers,\n"
                   "once per MAC address (the first answer wins): MAC  MODULE  IP  NETMASK  LINK, or\n"
                   "one JSON object per line with the keys \"mac\", \"module\", \"ip\", \"netmask\" and\n"
                   "\"link\". LINK is the interface the answer arrived on (\"-\" when not known).\n"
                   "A device that holds the same IP address as one listed before it is reported on\n"
                   "standard error, and its JSON object carries the key \"conflict\": the MAC\n"
                   "addresses of the others (a line printed before is not printed again).\n"
                   "When answers are lost on the way in (the host's receive queues overflow as\n"
                   "thousands of devices answer at once), the request is sent again, up to %1 times\n"
                   "in all, while there is time. Answers lost and not made up are reported on\n"
                   "standard error (exit 75); raising net.core.rmem_max helps.\n"
                   "Exits 0 when at least one device answered and nothing was lost, 1 when none did.\n"
                   "\n"
                   "Options:\n"
                   "  --timeout MS          how long to listen for answers (default 3000, at least 30)\n"
                   "  --settle MS           end MS milliseconds after the last new device (after the\n"
                   "                        request when none answers), once nothing lost waits to\n"
                   "                        be made up; at the latest at the timeout\n"
                   "  --count N             end once N devices are listed; at the latest at the timeout\n"
                   "  --json                one JSON object per device (per event with --watch)\n"
                   "\n"
                   "With --watch the discovery is repeated, a round every --interval, until SIGINT\n"
                   "or SIGTERM ends it (exit 0, every event printed). One line per event, flushed\n"
                   "at once: EVENT  MAC  MODULE  IP  NETMASK  LINK, where EVENT is appeared (the\n"
                   "device's first answer), changed (an answer with other values), gone (it missed\n"
                   "--gone-after rounds in a row that lost no answer) or back (it answered again).\n"
                   "A round that lost answers on the way in declares nobody gone. With --json one\n"
                   "object per event: \"event\", \"mac\", \"module\", \"ip\", \"netmask\", \"link\",\n"
                   "\"last_seen\" (its last answer, RFC 3339 UTC with milliseconds) and, for changed,\n"
                   "\"was\" (an object of the values before). A closed output ends it with exit 74.\n"
                   "  --watch               watch: repeat the discovery and print what changes\n"
                   "  --interval MS         from one round's start to the next's (default %2, at\n"
                   "                        least %3); each round listens --timeout, at most MS\n"
                   "  --gone-after N        rounds a device may miss before it is gone (default %4)\n")
                   .arg(morv::MaxDiscoveryRounds)
                   .arg(DefaultInterval)
                   .arg(SmallestInterval)
                   .arg(DefaultGoneAfter)
            + QStringLiteral("  --csv                 the devices as a plan for apply: a header line, then\n"
                             "                        mac,ip,netmask,link,module per device (CR LF)\n")
            + common;
    case CommandKind::Set:
        // The one place to fill is the length of the short discovery, read from DeviceOperations
        // so that the text follows the value there. --json is not offered, in line with its table
        // row, which refuses it for set.
        return QStringLiteral(
                   "Usage: morvctl set MAC IP NETMASK [--timeout MS] [--password-stdin]\n"
                   "                  [--force] [--no-check] [--no-verify]\n"
                   "                  [--interface NAME | --broadcast ADDR]\n"
                   "\n"
                   "Sends the device MAC its new IP address and netmask, prints \"MAC : Set OK !\"\n"
                   "when it accepts them, then reads the address back and prints\n"
                   "\"MAC : read back IP NETMASK\". Exits 0 only when the device holds the values\n"
                   "sent: 15 when it holds others, 16 when it does not answer the read-back, 13 when\n"
                   "answers for MAC disagree.\n"
                   "\n"
                   "Checked before anything is sent: an address that is not valid dotted decimal\n"
                   "(exit 12); a netmask whose ones are not contiguous, of /0 or /32, or of /1 to /7;\n"
                   "0.0.0.0/8, 255.255.255.255, a loopback, multicast or reserved address, or the\n"
                   "network or broadcast address of its own subnet (exit 64; --force sends a /1 to /7\n"
                   "netmask and those last two). A short discovery (%1 ms) looks for another device\n"
                   "that holds the address (exit 14) and for two devices that answer for MAC with\n"
                   "different values (exit 13, \"Conflicting answers!\" naming both) and, where the\n"
                   "address lies in a subnet of the link the set goes out on, the host asks whether\n"
                   "any host answers for it: a taken address is refused (exit 14). The set goes out\n"
                   "on the link the device answered that discovery on, else on --interface or every\n"
                   "link.\n"
                   "\n"
                   "Options:\n")
                   .arg(morv::DeviceOperations::LookTimeout.count())
            + answerTimeout + passwordStdin
            + QStringLiteral(
                "  --force               send a /1 to /7 netmask, a subnet's network or broadcast\n"
                "                        address, an address another device or host holds, or to\n"
                "                        a MAC that two devices answered for\n"
                "  --no-check            do not look for a device or host that holds the address\n"
                "  --no-verify           do not read the address back after \"Set OK !\"\n")
            + common + PasswordNote(CommandKind::Set);
    case CommandKind::Get:
        // Nothing is filled in here; the only number that varies, the password limit, comes with
        // PasswordNote.
        return QStringLiteral(
                   "Usage: morvctl get MAC [--timeout MS] [--json] [--password-stdin]\n"
                   "                  [--interface NAME | --broadcast ADDR]\n"
                   "\n"
                   "Asks the device MAC for its IP address and netmask and prints them:\n"
                   "IP  NETMASK, or a JSON object with the keys \"ip\" and \"netmask\".\n"
                   "\n"
                   "Options:\n")
            + answerTimeout + QStringLiteral("  --json                print a JSON object\n") + passwordStdin + common
            + PasswordNote(CommandKind::Get);
    case CommandKind::Links:
        // Complete in itself: links accepts just --json and --help, so none of the shared
        // paragraphs fits.
        return QStringLiteral(
            "Usage: morvctl links [--json]\n"
            "\n"
            "Prints each usable IPv4 link of the host (up, not loopback, able to broadcast,\n"
            "with an IPv4 address), the links that requests go out on:\n"
            "NAME  ADDRESS/PREFIX  BROADCAST, or one JSON object per line with the keys \"name\",\n"
            "\"address\", \"prefix\" and \"broadcast\". With none, requests go once, by the\n"
            "routing table. Sends nothing.\n"
            "\n"
            "Options:\n"
            "  --json                one JSON object per link\n"
            "  -h, --help            show this help\n");
    case CommandKind::Apply:
        // Apply describes --timeout itself and does not use answerTimeout, because the time counts
        // for each set and each read-back separately and not once for the whole run. %1 is the
        // length of its discovery and %2 the number of devices handled at a time.
        return QStringLiteral(
                   "Usage: morvctl apply PLAN [--dry-run] [--json] [--timeout MS] [--password-stdin]\n"
                   "                    [--interface NAME | --broadcast ADDR]\n"
                   "\n"
                   "Gives each device of the plan its IP address and netmask. PLAN is a CSV file\n"
                   "(- for standard input): a header line naming the columns mac, ip and netmask,\n"
                   "and link if wanted (module is allowed and not read), in any order; then one\n"
                   "device per line. Cells may be quoted (\"...\", a quote inside written twice);\n"
                   "spaces around cells, blank lines and lines starting with # are skipped; LF or\n"
                   "CR LF; a byte order mark is skipped. 'morvctl discover --csv' writes one.\n"
                   "\n"
                   "The whole plan is checked first: a malformed line, a MAC or IP address planned\n"
                   "twice, or an address that set refuses (there is no --force) names its line, and\n"
                   "nothing is sent (exit 64). Then one discovery (%1 ms) finds the devices; a\n"
                   "planned address held by a listed device that the plan does not move away is\n"
                   "refused, and a device whose address another planned device takes is set\n"
                   "first. Every address to be set is looked for on its link at once, then the sets\n"
                   "go out, at most %2 devices at a time, each read back.\n"
                   "\n"
                   "One line per row, in the plan's order: MAC  IP  NETMASK  LINK  RESULT  MESSAGE,\n"
                   "or one JSON object with the keys \"mac\", \"ip\", \"netmask\", \"link\",\n"
                   "\"result\" and \"message\". RESULT is ok (set and read back), unchanged (held\n"
                   "already), not-found, refused (not sent) or failed (sent, not confirmed). While it\n"
                   "runs, a progress line is shown on standard error when that is a terminal.\n"
                   "Exits 0 when every row is ok or unchanged, 1 when any is not, 64 for a plan with\n"
                   "a wrong line, 66 for a plan that cannot be read.\n"
                   "\n"
                   "Options:\n"
                   "  --dry-run             discover and look, print what would be set (ok: \"would\n"
                   "                        set\"), send no set\n"
                   "  --json                one JSON object per row\n"
                   "  --timeout MS          how long each set and each read-back waits for its\n"
                   "                        answer (default 3000, at least 30)\n")
                   .arg(morv::DeviceOperations::LookTimeout.count())
                   .arg(morv::PlanApplier::MaxInFlight)
            + passwordStdin + common + PasswordNote(CommandKind::Set);
    // None has no help of its own and leaves the switch for the general help below.
    case CommandKind::None:
        break;
    }
    return ProgramHelp();
}

} // namespace morvctl
