/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// The command line of morvctl: what to do, parsed and checked before anything is sent.
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace morvctl {

enum class CommandKind {
    None, // no command given (only --help makes sense then)
    Discover,
    Set,
    Get,
    Links, // list the usable links
    Apply, // give many devices their addresses from a plan
};

inline constexpr uint32_t DefaultTimeout = 3000;          // ms, as the window uses
inline constexpr uint32_t LargestTimeout = 2147483647;    // deadlines compare by signed difference
inline constexpr uint32_t DefaultInterval = 5000;         // ms between the starts of watch rounds
inline constexpr uint32_t SmallestInterval = 100;         // ms: a round needs its answers' time
inline constexpr uint32_t DefaultGoneAfter = 3;           // rounds
inline constexpr uint32_t LargestGoneAfter = 1000;

struct Invocation {
    CommandKind command = CommandKind::None;
    bool help = false;          // print the help of `command` (of the program when None)
    bool version = false;       // print the program's name and version
    QString mac;                // set, get: 12 upper-case hexadecimal digits (typed in any form
                                // NormalizeMacText takes)
    QString ip;                 // set: checked by the codec before sending, not here
    QString netmask;            // set
    uint32_t timeout = DefaultTimeout;
    bool json = false;          // discover, get
    bool passwordStdin = false; // set, get
    QString broadcast;          // empty: 255.255.255.255
    QString interfaceName;      // discover, set, get: only this link; empty: every link
    bool force = false;         // set: send a subnet's network/broadcast address or a taken address
    bool noCheck = false;       // set: no look for a device or host that holds the address
    bool noVerify = false;      // set: no read-back after "Set OK !"
    QString plan;               // apply: the plan's file, "-" for standard input
    bool dryRun = false;        // apply: decide and look, send no set
    bool csv = false;           // discover: the plan's columns as CSV
    uint32_t settle = 0;        // discover: end this many ms after the last new device; 0: at the timeout
    uint32_t count = 0;         // discover: end once this many devices are listed; 0: at the timeout
    bool watch = false;         // discover: repeat the discovery until interrupted, print events
    uint32_t interval = DefaultInterval; // discover --watch: ms from one round's start to the next's
    uint32_t goneAfter = DefaultGoneAfter; // discover --watch: rounds missed before a device is gone
};

struct ParseResult {
    std::optional<Invocation> invocation; // set when the command line is usable
    QString error;                        // otherwise a one-line reason
};

// Parses the arguments that follow the program name. Options may come before or after the
// positional arguments, as `--name VALUE` or `--name=VALUE`; `--` ends the options.
ParseResult ParseCommandLine(const QStringList& arguments);

// The longest password, in bytes, that a request of `command` (Set or Get; Apply sends sets) can
// carry, as the device operations state it. 0 for the other commands, which send no password.
size_t PasswordLimit(CommandKind command);

// A reason as it is printed: control characters escaped (\x1b, \\), so it stays one line.
QString OneLine(const QString& reason);

// Help texts, each ending with a newline.
QString ProgramHelp();
QString CommandHelp(CommandKind command);

} // namespace morvctl
