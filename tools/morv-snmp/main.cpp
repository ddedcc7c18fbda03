// morv-snmp: an SNMPv1 client built only on the exported functions of the SNMP manager interface
// and its public header, as a client module is.
//
//   morv-snmp [options] get AGENT OID...
//   morv-snmp [options] getnext AGENT OID...
//   morv-snmp [options] set AGENT OID TYPE VALUE [OID TYPE VALUE]...
//   morv-snmp [options] walk AGENT OID
//   morv-snmp [options] traps [--enterprise OID] [--count N]
//
// Exit status: 0 success; 1 no answer, or an answer that could not be read; 2 the agent answered
// with an error status, with fewer bindings than asked, or (walk) with a name that does not
// increase; 64 bad usage, a request that cannot be built included; 75 (in place of 0 or 1) traps or
// answers were lost on the way in.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "morv_version.h"
#include "snmp/morv_snmp.h"
#include "tools/morv-snmp/format.h"

using namespace morv::snmpclient;

namespace {

constexpr char kUsage[] =
    "usage: morv-snmp [--community C] [--timeout MS] [--broadcast] get|getnext AGENT OID...\n"
    "       morv-snmp [options] set AGENT OID TYPE VALUE [OID TYPE VALUE]...\n"
    "       morv-snmp [options] walk AGENT OID\n"
    "       morv-snmp [--timeout MS] traps [--enterprise OID] [--count N]\n"
    "TYPE: i INTEGER, u unsigned (Gauge), t TimeTicks, a IpAddress, o OID, s string, x hex string,\n"
    "      n NULL, c Counter, g Gauge. --timeout: default 3000 ms (traps: wait for ever).\n"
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

enum class Mode { Get, GetNext, Set, Walk, Traps };

struct Binding {
    std::vector<uint32_t> name;
    ParsedValue value;
};

struct Run {
    Mode mode = Mode::Get;
    in_addr agent = {};
    std::string agentText;
    std::string community = "public";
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
    pdu.varBinds = binds.data();
    pdu.varBindCount = static_cast<uint16_t>(binds.size());
    run.asked = binds.size();
    return OVSnmpSend(&context, &pdu);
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
    if (pdu->errorStatus != 0) {
        // The end of the agent's view ends a walk; any other error is the agent's answer.
        if (run.mode == Mode::Walk && pdu->errorStatus == 2) {
            run.walkDone = true;
            return 0;
        }
        std::fprintf(stderr, "morv-snmp: the agent answered with error %s at index %d\n",
                     ErrorStatusName(pdu->errorStatus).c_str(), pdu->errorIndex);
        run.errorExit = kExitAgentError;
        return 0;
    }
    for (uint16_t i = 0; i < pdu->varBindCount; ++i) {
        const SnmpVarBind& b = pdu->varBinds[i];
        if (run.mode == Mode::Walk) {
            const std::vector<uint32_t> name(b.name, b.name + b.nameLength);
            if (!underRoot(b)) {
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
        std::printf("%s\n", FormatVarBind(b).c_str());
    }
    std::fflush(stdout);
    if (pdu->varBindCount < run.asked) {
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
    std::printf("%s\n", FormatTrapLine(*pdu).c_str());
    for (uint16_t i = 0; i < pdu->varBindCount; ++i)
        std::printf("%s\n", FormatVarBind(pdu->varBinds[i]).c_str());
    std::fflush(stdout);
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
    if (run.broadcast)
        return; // collect until the deadline
    if (run.errorExit) {
        MorvPostQuitMessage(run.errorExit);
    } else if (run.mode == Mode::Walk && !run.walkDone) {
        run.bindings.assign(1, Binding{run.walkLast, {}});
        const int sent = send();
        if (sent != 0) {
            std::fprintf(stderr, "morv-snmp: sending failed (%d)\n", sent);
            MorvPostQuitMessage(kExitNoAnswer);
        }
    } else {
        MorvPostQuitMessage(kExitOk);
    }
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
    else
        usage("unknown command " + command);
    if (run.enterprise.size() || run.count)
        usage("--enterprise and --count belong to traps");
    if (words.size() < 3)
        usage(command + " needs an agent and an OID");
    run.agentText = words[1];
    if (inet_pton(AF_INET, run.agentText.c_str(), &run.agent) != 1)
        usage("the agent must be an IPv4 address: " + run.agentText);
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
    if (run.mode == Mode::Walk && words.size() != 3)
        usage("walk takes one OID");
    // A walk follows one agent's answers from name to name; many agents' answers make no walk.
    if (run.mode == Mode::Walk && run.broadcast)
        usage("--broadcast cannot be used with walk");
    for (std::size_t i = 2; i < words.size(); ++i)
        run.bindings.push_back({oidArgument(words[i]), {}});
    if (run.mode == Mode::Walk) {
        run.walkRoot = run.bindings[0].name;
        run.walkLast = run.walkRoot;
    }
}

} // namespace

int main(int argc, char** argv)
{
    parseArguments(argc, argv);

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
    return code;
}
