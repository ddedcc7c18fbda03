// SPDX-License-Identifier: Apache-2.0
// morv-snmp: an SNMPv1 and SNMPv2c client built only on the exported functions of the SNMP manager
// interface and its public header, as a client module is.
//
//   morv-snmp [options] get AGENT[:PORT] OID...
//   morv-snmp [options] getnext AGENT[:PORT] OID...
//   morv-snmp [options] set AGENT[:PORT] OID TYPE VALUE [OID TYPE VALUE]...
//   morv-snmp [options] walk AGENT[:PORT] OID
//   morv-snmp -v 2c [options] bulkget AGENT[:PORT] OID...
//   morv-snmp -v 2c [options] bulkwalk AGENT[:PORT] OID
//   morv-snmp [options] traps [--enterprise OID] [--count N]
//
// Exit status: 0 success; 1 no answer, or an answer that could not be read; 2 the agent answered
// with an error status, with fewer bindings than asked, or (walk) with a name that does not
// increase; 64 bad usage, a request that cannot be built included; 75 (in place of 0 or 1) traps or
// answers were lost on the way in.
#include <arpa/inet.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "morv_version.h"
#include "platform/addresstext.h"
#include "snmp/morv_snmp.h"
#include "tools/morv-snmp/format.h"

using namespace morv::snmpclient;

namespace {

constexpr char kUsage[] =
    "usage: morv-snmp [options] [--broadcast] get|getnext AGENT[:PORT] OID...\n"
    "       morv-snmp [options] set AGENT[:PORT] OID TYPE VALUE [OID TYPE VALUE]...\n"
    "       morv-snmp [options] walk AGENT[:PORT] OID\n"
    "       morv-snmp -v 2c [options] [--repetitions N] [--non-repeaters N] bulkget AGENT[:PORT] OID...\n"
    "       morv-snmp -v 2c [options] [--repetitions N] bulkwalk AGENT[:PORT] OID\n"
    "       morv-snmp [--timeout MS] traps [--enterprise OID] [--count N]\n"
    "options: -v 1|2c (default 1), --community C (default public), --timeout MS (default 3000;\n"
    "      traps: wait for ever), --retries N (default 1: sends again after each timeout).\n"
    "--repetitions: max-repetitions of a GetBulk (default 10); a bulkwalk that gets tooBig or no\n"
    "      answer halves it and goes on, down to GetNext. --non-repeaters: default 0.\n"
    "PORT: default 161. traps prints SNMPv1 traps, SNMPv2 traps and informs (informs acknowledged).\n"
    "TYPE: i INTEGER, u unsigned (Gauge), t TimeTicks, a IpAddress, o OID, s string, x hex string,\n"
    "      n NULL, c Counter, g Gauge.\n"
    "--help: this text. --version: the program's name and version.\n"
    "Exit 75 (in place of 0 or 1): traps or answers were lost on the way in (MORV_RECEIVE_BUFFER\n"
    "sets the receive buffer asked for).\n";

constexpr int kExitOk = 0;
constexpr int kExitNoAnswer = 1;
constexpr int kExitAgentError = 2;
constexpr int kExitUsage = 64;
constexpr int kExitLost = 75;
constexpr uintptr_t kTrapTimer = 1;
constexpr char kWindowClass[] = "MorvSnmpClient";

enum class Mode { Get, GetNext, Set, Walk, BulkGet, BulkWalk, Traps };

// One lost datagram is the usual reason for a missing answer on a LAN or loopback, and a second
// send covers it; more retries mostly lengthen the wait for an agent that is down (with the 3000 ms
// timeout, net-snmp's 5 retries would keep a user waiting 18 s before "no answer").
constexpr long kDefaultRetries = 1;
constexpr long kDefaultRepetitions = 10;

struct Binding {
    std::vector<uint32_t> name;
    ParsedValue value;
};

struct Run {
    Mode mode = Mode::Get;
    in_addr agent = {};
    std::string agentText;
    uint16_t port = 161;
    int32_t version = SNMP_V1;
    std::string community = "public";
    long retries = kDefaultRetries;
    long retriesLeft = kDefaultRetries;
    long repetitions = kDefaultRepetitions;
    long nonRepeaters = 0;
    bool versionGiven = false;
    uint32_t timeout = 3000;
    bool timeoutGiven = false;
    bool broadcast = false;
    std::vector<Binding> bindings;
    std::vector<uint32_t> enterprise;
    long count = 0;
    long trapsSeen = 0;
    bool answered = false;
    int errorExit = 0;
    std::size_t asked = 0; // bindings of the request in flight
    std::vector<uint32_t> walkRoot;
    std::vector<uint32_t> walkLast;
    bool walkDone = false;
    MorvWindow window = nullptr;
};

Run run;

// Standard output is collected here and written in large pieces: at the end, when it fills, before
// the program waits for a trap, and from a signal that ends the program. A line is copied in before
// the length that covers it is published, so a signal handler always writes whole lines.
struct Output {
    static constexpr std::size_t kSize = 1 << 16;
    char bytes[kSize];
    std::atomic<std::size_t> length{0};
};
Output output;

void writeAll(const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, data, size);
        if (n <= 0)
            return; // a closed pipe or a full disk: nothing more to do with the output
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void flushOutput()
{
    const std::size_t length = output.length.load();
    writeAll(output.bytes, length);
    output.length.store(0);
}

void printLine(const std::string& line)
{
    std::size_t length = output.length.load();
    if (length + line.size() + 1 > Output::kSize) {
        flushOutput();
        length = 0;
        if (line.size() + 1 > Output::kSize) {
            writeAll(line.data(), line.size());
            writeAll("\n", 1);
            return;
        }
    }
    std::memcpy(output.bytes + length, line.data(), line.size());
    output.bytes[length + line.size()] = '\n';
    std::atomic_signal_fence(std::memory_order_seq_cst);
    output.length.store(length + line.size() + 1);
}

// SIGINT, SIGTERM, SIGHUP: what was printed goes out, then the signal ends the program as it would
// have. write(2) is safe in a signal handler; stdio is not used for standard output at all.
void onSignal(int signal)
{
    writeAll(output.bytes, output.length.load());
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// An answer's bindings, kept past the answer: a walk sends its next request before printing them,
// so the agent works on it while they are formatted. Kept entries keep their room for the next.
struct HeldBinding {
    SnmpVarBind binding;
    std::vector<uint8_t> value; // what binding.value points at
};
std::vector<HeldBinding> held;
std::size_t heldCount = 0;

void hold(const SnmpVarBind& b)
{
    if (heldCount == held.size())
        held.emplace_back();
    HeldBinding& h = held[heldCount++];
    h.binding = b;
    h.binding.valueHandle = nullptr;
    const auto* bytes = static_cast<const uint8_t*>(b.value);
    h.value.assign(bytes, bytes ? bytes + b.valueLength : bytes);
    h.binding.value = h.value.empty() ? nullptr : h.value.data();
}

void printHeld()
{
    for (std::size_t i = 0; i < heldCount; ++i)
        printLine(FormatVarBind(held[i].binding));
    heldCount = 0;
}

[[noreturn]] void usage(const std::string& reason)
{
    std::fprintf(stderr, "morv-snmp: %s (see --help)\n", reason.c_str());
    std::exit(kExitUsage);
}

bool parseCount(const std::string& text, long& out, long min)
{
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    out = std::stol(text);
    return out >= min;
}

// What OVSnmpSend's codes mean to a user: the request itself cannot be built.
std::string buildFailure(int code)
{
    switch (code) {
    case SNMP_ERR_ENCODE_VARBIND:
        return "a binding cannot be encoded or does not fit in one message";
    case SNMP_ERR_MESSAGE_TOO_BIG:
        return "the request does not fit in one message of 8164 octets";
    default:
        return "the request cannot be encoded";
    }
}

bool isBuildFailure(int code)
{
    return code == SNMP_ERR_ENCODE_VARBIND || code == SNMP_ERR_MESSAGE_TOO_BIG
           || code == SNMP_ERR_ENCODE_FIELD || code == SNMP_ERR_ENCODE_AGENT_ADDR;
}

int send()
{
    SnmpContext context = {};
    const std::size_t n = std::min(run.community.size(), sizeof context.community);
    std::memcpy(context.community, run.community.data(), n);
    context.communityLength = static_cast<uint16_t>(n);
    context.broadcast = run.broadcast ? SNMP_BROADCAST : 0;
    context.timeout = run.timeout;
    context.clientTag = 1;
    context.window = run.window;

    std::vector<SnmpVarBind> binds(run.bindings.size());
    for (std::size_t i = 0; i < binds.size(); ++i) {
        const Binding& b = run.bindings[i];
        std::memcpy(binds[i].name, b.name.data(), b.name.size() * 4);
        binds[i].nameLength = static_cast<uint16_t>(b.name.size());
        binds[i].type = b.value.type;
        binds[i].value = b.value.bytes.empty() ? nullptr : const_cast<uint8_t*>(b.value.bytes.data());
        binds[i].valueLength = static_cast<uint16_t>(b.value.bytes.size());
    }
    SnmpPdu pdu = {};
    pdu.peer.sin_family = AF_INET;
    pdu.peer.sin_addr = run.agent;
    pdu.type = run.mode == Mode::Get     ? SNMP_PDU_GET
               : run.mode == Mode::Set   ? SNMP_PDU_SET
                                         : SNMP_PDU_GETNEXT;
    // A bulk walk whose repetitions have been halved to nothing goes on with GetNext.
    if (run.mode == Mode::BulkGet || (run.mode == Mode::BulkWalk && run.repetitions > 0)) {
        pdu.type = SNMP_PDU_GETBULK;
        pdu.errorStatus = static_cast<int32_t>(run.nonRepeaters); // non-repeaters
        pdu.errorIndex = static_cast<int32_t>(run.repetitions);   // max-repetitions
    }
    pdu.varBinds = binds.data();
    pdu.varBindCount = static_cast<uint16_t>(binds.size());
    run.asked = binds.size();
    return OVSnmpSendVersion(&context, &pdu, run.version, run.port);
}

bool bulk()
{
    return run.mode == Mode::BulkGet || run.mode == Mode::BulkWalk;
}

bool walking()
{
    return run.mode == Mode::Walk || run.mode == Mode::BulkWalk;
}

// Sends the walk's next request, or ends the program when it cannot.
void sendNext()
{
    run.bindings.assign(1, Binding{run.walkLast, {}});
    const int sent = send();
    if (sent != 0) {
        std::fprintf(stderr, "morv-snmp: sending failed (%d)\n", sent);
        MorvPostQuitMessage(kExitNoAnswer);
    }
}

std::string senderText(const SnmpPdu& pdu)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &pdu.peer.sin_addr, text, sizeof text);
    return text;
}

// True when name a comes after name b in the order of a walk (component by component).
bool after(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b)
{
    return std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end());
}

bool underRoot(const SnmpVarBind& b)
{
    if (b.nameLength <= run.walkRoot.size())
        return false;
    return std::memcmp(b.name, run.walkRoot.data(), run.walkRoot.size() * 4) == 0;
}

int onAnswer(SnmpPdu* pdu, SnmpRequestEntry*)
{
    heldCount = 0;
    if (pdu->errorStatus != 0) {
        // The end of the agent's view ends an SNMPv1 walk; any other error is the agent's answer.
        if (walking() && pdu->errorStatus == SNMP_ERROR_NO_SUCH_NAME) {
            printLine("End of MIB"); // as snmpwalk -v1 says it
            run.walkDone = true;
            return 0;
        }
        // A bulk walk whose answer would not fit asks for fewer repetitions (handleAnswer sends).
        if (run.mode == Mode::BulkWalk && pdu->errorStatus == SNMP_ERROR_TOO_BIG && run.repetitions > 0) {
            run.repetitions /= 2;
            return 0;
        }
        std::fprintf(stderr, "morv-snmp: the agent answered with error %s at index %d\n",
                     ErrorStatusName(pdu->errorStatus).c_str(), pdu->errorIndex);
        run.errorExit = kExitAgentError;
        return 0;
    }
    for (uint16_t i = 0; i < pdu->varBindCount; ++i) {
        const SnmpVarBind& b = pdu->varBinds[i];
        if (walking()) {
            const std::vector<uint32_t> name(b.name, b.name + b.nameLength);
            if (!underRoot(b)) {
                run.walkDone = true;
                return 0;
            }
            // An SNMPv2c walk ends at an exception (endOfMibView where the agent's view ends),
            // which is printed, as snmpwalk and snmpbulkwalk print it.
            if (b.type == SNMP_TYPE_END_OF_MIB_VIEW || b.type == SNMP_TYPE_NO_SUCH_OBJECT
                || b.type == SNMP_TYPE_NO_SUCH_INSTANCE) {
                hold(b);
                run.walkDone = true;
                return 0;
            }
            // An agent whose answers go backwards or cycle would keep a walk going for ever.
            if (!after(name, run.walkLast)) {
                std::fprintf(stderr, "morv-snmp: OID not increasing: %s >= %s\n",
                             FormatOid(run.walkLast.data(), run.walkLast.size()).c_str(),
                             FormatOid(name.data(), name.size()).c_str());
                run.walkDone = true;
                run.errorExit = kExitAgentError;
                return 0;
            }
            run.walkLast = name;
        }
        hold(b);
    }
    if (pdu->varBindCount < run.asked && !bulk()) {
        std::fprintf(stderr, "morv-snmp: the agent answered %u of the %zu bindings asked for\n",
                     pdu->varBindCount, run.asked);
        run.walkDone = true;
        run.errorExit = kExitAgentError;
    }
    return 0;
}

int onUnreadable(SnmpPdu* pdu, SnmpRequestEntry* entry)
{
    std::fprintf(stderr, "morv-snmp: answer from %s could not be read (%d)\n",
                 senderText(*pdu).c_str(), entry->answerResult);
    return 0;
}

int onTrap(SnmpPdu* pdu, SnmpRequestEntry*)
{
    printLine(FormatTrapLine(*pdu));
    for (uint16_t i = 0; i < pdu->varBindCount; ++i)
        printLine(FormatVarBind(pdu->varBinds[i]));
    flushOutput(); // the program waits for the next trap now
    ++run.trapsSeen;
    return 0;
}

void handleAnswer(uintptr_t wParam, uint32_t id)
{
    if (run.mode == Mode::Traps)
        return; // nothing was asked
    if (wParam == SNMP_NOTIFY_TIMEOUT) {
        if (run.broadcast && run.answered) {
            MorvPostQuitMessage(run.errorExit);
        } else if (run.mode == Mode::BulkWalk && run.repetitions > 0) {
            // Perhaps the answer was too large to arrive: fewer repetitions, down to GetNext.
            run.repetitions /= 2;
            sendNext();
        } else if (!run.broadcast && run.retriesLeft > 0) {
            --run.retriesLeft;
            const int sent = send(); // the same request again, under a new id
            if (sent != 0) {
                std::fprintf(stderr, "morv-snmp: sending failed (%d)\n", sent);
                MorvPostQuitMessage(kExitNoAnswer);
            }
        } else {
            std::fprintf(stderr, "morv-snmp: no answer from %s\n", run.agentText.c_str());
            MorvPostQuitMessage(kExitNoAnswer);
        }
        return;
    }
    if (wParam == SNMP_NOTIFY_PARSE_FAILED) {
        if (OVSnmpReceive(id, onUnreadable) != 0)
            return;
        if (run.broadcast) {
            run.answered = true; // the others still count; the exit says one could not be read
            if (!run.errorExit)
                run.errorExit = kExitNoAnswer;
        } else {
            MorvPostQuitMessage(kExitNoAnswer);
        }
        return;
    }
    if (OVSnmpReceive(id, onAnswer) != 0)
        return;
    run.answered = true;
    run.retriesLeft = run.retries;
    if (run.broadcast) {
        printHeld();
        return; // collect until the deadline
    }
    if (run.errorExit) {
        MorvPostQuitMessage(run.errorExit);
    } else if (walking() && !run.walkDone) {
        sendNext();
    } else {
        MorvPostQuitMessage(kExitOk);
    }
    printHeld();
}

intptr_t clientProc(MorvWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    const auto id = static_cast<uint32_t>(lParam);
    switch (message) {
    case WM_SNMP_ANSWER:
        handleAnswer(wParam, id);
        return 0;
    case WM_SNMP_TRAP:
        if (wParam != SNMP_NOTIFY_OK)
            return 0;
        // Traps that arrive together are all announced before the quit is taken: past the count,
        // they are taken and not printed.
        if (run.count && run.trapsSeen >= run.count) {
            OVSnmpReceive(id, nullptr);
            return 0;
        }
        if (OVSnmpReceive(id, onTrap) == 0 && run.count && run.trapsSeen >= run.count)
            MorvPostQuitMessage(kExitOk);
        return 0;
    case WM_TIMER:
        if (wParam == kTrapTimer)
            MorvPostQuitMessage(run.trapsSeen > 0 && !run.count ? kExitOk : kExitNoAnswer);
        return 0;
    default:
        return MorvDefWindowProc(window, message, wParam, lParam);
    }
}

// One line on standard error when traps (or answers) were lost on the way in; then the run counts
// as incomplete: 75 where it would have ended with 0 or 1.
int sayLosses(int code)
{
    const unsigned long lost = run.mode == Mode::Traps ? OVSnmpTrapsLost() : OVSnmpAnswersLost();
    if (lost == 0)
        return code;
    const std::string text = run.mode == Mode::Traps ? LostOnTheWayInText(lost, "trap", "traps")
                                                     : LostOnTheWayInText(lost, "answer", "answers");
    std::fprintf(stderr, "morv-snmp: %s\n", text.c_str());
    return code == kExitOk || code == kExitNoAnswer ? kExitLost : code;
}

std::vector<uint32_t> oidArgument(const std::string& text)
{
    auto oid = ParseOid(text);
    if (!oid)
        usage("not an OID: " + text);
    const std::string problem = OidProblem(*oid);
    if (!problem.empty())
        usage("cannot send the OID " + text + ": " + problem);
    return *oid;
}

void parseArguments(int argc, char** argv)
{
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char* option) {
            if (i + 1 >= argc)
                usage(std::string(option) + " needs a value");
            return std::string(argv[++i]);
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(kExitOk);
        } else if (arg == "--version") {
            std::fputs("morv-snmp " MORV_VERSION "\n", stdout);
            std::exit(kExitOk);
        } else if (arg == "--community") {
            run.community = value("--community");
            if (run.community.size() > SNMP_COMMUNITY_SIZE)
                usage("the community is longer than 32 octets");
        } else if (arg == "--timeout") {
            long ms = 0;
            if (!parseCount(value("--timeout"), ms, 1))
                usage("--timeout needs a number of milliseconds");
            run.timeout = static_cast<uint32_t>(ms);
            run.timeoutGiven = true;
        } else if (arg == "-v") {
            const std::string version = value("-v");
            if (version == "1")
                run.version = SNMP_V1;
            else if (version == "2c")
                run.version = SNMP_V2C;
            else
                usage("-v takes 1 or 2c");
            run.versionGiven = true;
        } else if (arg == "--retries") {
            if (!parseCount(value("--retries"), run.retries, 0))
                usage("--retries needs a number");
            run.retriesLeft = run.retries;
        } else if (arg == "--repetitions") {
            if (!parseCount(value("--repetitions"), run.repetitions, 1) || run.repetitions > 65535)
                usage("--repetitions needs a number from 1 to 65535");
        } else if (arg == "--non-repeaters") {
            if (!parseCount(value("--non-repeaters"), run.nonRepeaters, 0) || run.nonRepeaters > 65535)
                usage("--non-repeaters needs a number from 0 to 65535");
        } else if (arg == "--broadcast") {
            run.broadcast = true;
        } else if (arg == "--enterprise") {
            auto oid = ParseOid(value("--enterprise"));
            if (!oid)
                usage("--enterprise needs an OID such as 1.3.6.1.4.1.8072");
            run.enterprise = *oid;
        } else if (arg == "--count") {
            if (!parseCount(value("--count"), run.count, 1))
                usage("--count needs a positive number");
        } else if (arg.size() > 1 && arg[0] == '-' && arg[1] == '-') {
            usage("unknown option " + arg);
        } else {
            words.push_back(arg);
        }
    }
    if (words.empty())
        usage("no command given");
    const std::string& command = words[0];
    if (command == "traps") {
        if (words.size() != 1)
            usage("traps takes no arguments but options");
        run.mode = Mode::Traps;
        return;
    }
    if (command == "get")
        run.mode = Mode::Get;
    else if (command == "getnext")
        run.mode = Mode::GetNext;
    else if (command == "set")
        run.mode = Mode::Set;
    else if (command == "walk")
        run.mode = Mode::Walk;
    else if (command == "bulkget")
        run.mode = Mode::BulkGet;
    else if (command == "bulkwalk")
        run.mode = Mode::BulkWalk;
    else
        usage("unknown command " + command);
    // GetBulk exists only in SNMPv2c (RFC 3416); asking for it names the version.
    if (bulk() && run.version != SNMP_V2C) {
        if (run.versionGiven)
            usage(command + " needs -v 2c");
        run.version = SNMP_V2C;
    }
    if (run.enterprise.size() || run.count)
        usage("--enterprise and --count belong to traps");
    if (words.size() < 3)
        usage(command + " needs an agent and an OID");
    run.agentText = words[1];
    std::string address = run.agentText;
    if (const std::size_t colon = address.find(':'); colon != std::string::npos) {
        long port = 0;
        if (!parseCount(address.substr(colon + 1), port, 1) || port > 65535)
            usage("not a UDP port: " + address.substr(colon + 1));
        run.port = static_cast<uint16_t>(port);
        address.resize(colon);
    }
    const std::optional<uint32_t> agent = morv::ParseDottedQuad(address);
    if (!agent)
        usage("the agent must be an IPv4 address: " + address);
    run.agent.s_addr = htonl(*agent);
    if (run.mode == Mode::Set) {
        if ((words.size() - 2) % 3 != 0)
            usage("set needs OID TYPE VALUE triples");
        for (std::size_t i = 2; i < words.size(); i += 3) {
            const auto oid = oidArgument(words[i]);
            if (words[i + 1].size() != 1)
                usage("not a type letter: " + words[i + 1]);
            auto parsed = ParseValue(words[i + 1][0], words[i + 2]);
            if (!parsed)
                usage("not a value of type " + words[i + 1] + ": " + words[i + 2]);
            if (parsed->type == SNMP_TYPE_OID) {
                std::vector<uint32_t> value(parsed->bytes.size() / 4);
                std::memcpy(value.data(), parsed->bytes.data(), parsed->bytes.size());
                const std::string problem = OidProblem(value);
                if (!problem.empty())
                    usage("cannot send the OID value " + words[i + 2] + ": " + problem);
            }
            run.bindings.push_back({oid, *parsed});
        }
        return;
    }
    if (walking() && words.size() != 3)
        usage(command + " takes one OID");
    // A walk follows one agent's answers from name to name; many agents' answers make no walk.
    if (walking() && run.broadcast)
        usage("--broadcast cannot be used with " + command);
    for (std::size_t i = 2; i < words.size(); ++i)
        run.bindings.push_back({oidArgument(words[i]), {}});
    if (walking()) {
        run.walkRoot = run.bindings[0].name;
        run.walkLast = run.walkRoot;
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Qt's own event loop in place of GLib's, unless the user chose: a command-line program has
    // no other toolkit's sources to serve, and GLib's loop does more work at every turn (a walk
    // takes one turn per object; measured: about a tenth of the walk's processor time).
    ::setenv("QT_NO_GLIB", "1", 0);
    parseArguments(argc, argv);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        ::signal(signal, onSignal);

    InitSNMPModule(&run);
    const int opened = OVSnmpInit();
    if (opened != 0) {
        std::fprintf(stderr, "morv-snmp: the SNMP interface cannot be opened (%d)\n", opened);
        return kExitNoAnswer;
    }
    MorvRegisterClass(kWindowClass, &run, clientProc);
    run.window = MorvCreateWindow(kWindowClass, &run, 0);

    int code = kExitOk;
    bool ready = true;
    if (run.mode == Mode::Traps) {
        const int registered = OVSnmpTrapInit(run.window, run.enterprise.data(),
                                              static_cast<uint16_t>(run.enterprise.size()));
        if (registered != 0) {
            std::fprintf(stderr, "morv-snmp: cannot register for traps (%d)\n", registered);
            code = kExitNoAnswer;
            ready = false;
        } else if (const char* reason = OVSnmpTrapSocketError()) {
            std::fprintf(stderr, "morv-snmp: cannot receive traps on UDP port 162: %s\n", reason);
            code = kExitNoAnswer;
            ready = false;
        } else if (run.timeoutGiven) {
            MorvSetTimer(run.window, kTrapTimer, run.timeout);
        }
        flushOutput(); // nothing is held back while the program waits for traps
    } else {
        const int sent = send();
        if (isBuildFailure(sent)) {
            std::fprintf(stderr, "morv-snmp: %s (%d)\n", buildFailure(sent).c_str(), sent);
            code = kExitUsage;
            ready = false;
        } else if (sent != 0) {
            std::fprintf(stderr, "morv-snmp: the request cannot be sent (%d)\n", sent);
            code = kExitNoAnswer;
            ready = false;
        }
    }
    if (ready)
        code = MorvRunMessageLoop();
    code = sayLosses(code);

    OVSnmpTrapDone(run.window);
    MorvDestroyWindow(run.window);
    MorvUnregisterClass(kWindowClass, &run);
    OVSnmpDone(1);
    FinalSNMPModule();
    flushOutput();
    return code;
}
