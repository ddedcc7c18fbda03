// SPDX-License-Identifier: Apache-2.0
// The SNMP manager interface against real peers, inside a private network namespace: snmpd on
// 127.0.0.1:161 answering get, getnext and set through the exported functions and through
// morv-snmp (compared with what net-snmp's own tools print), and snmptrap -v 1 sending traps to
// port 162. Only 127.0.0.1 is ever addressed.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <csignal>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/memblock_testing.h"
#include "platform/msgwindow.h"
#include "snmp/morv_snmp.h"
#include "snmp/request_table.h"
#include "snmp/snmp_codec.h"
#include "snmp/snmp_module.h"
#include "tests/support/private_network.h"
#include "tests/support/programs.h"
#include "tests/support/wait.h"
#include "tools/morv-snmp/format.h"

namespace {

using morv::snmpclient::FormatVarBind;

// One message as the test window received it. `id` is lParam cut to 32 bits, the number that the
// tests hand back to OVSnmpReceive.
struct Note {
    MorvWindow window;
    uint32_t message;
    uintptr_t wParam;
    uint32_t id;
};
// Global because a window procedure is a plain function and has no fixture to write into. It
// outlives a test, so SetUp clears it, and so does any step that goes on to look at notes[0].
std::vector<Note> notes;

// Procedure of the "ModuleTestClient" windows. It only records; the tests poll `notes` and call
// OVSnmpReceive themselves, so they control when an entry is consumed.
intptr_t clientProc(MorvWindow w, uint32_t m, uintptr_t wp, intptr_t lp)
{
    // Other window messages must stay out of `notes`, because the tests take an empty list as
    // proof that nothing was announced and compare its size with exact counts.
    if (m == WM_SNMP_ANSWER || m == WM_SNMP_TRAP)
        notes.push_back({w, m, wp, static_cast<uint32_t>(lp)});
    return MorvDefWindowProc(w, m, wp, lp);
}

// What a receive callback saw, copied out of the entry.
struct Received {
    int32_t errorStatus = 0;
    int32_t errorIndex = 0;
    uint16_t type = 0;
    sockaddr_in peer = {};
    std::vector<std::string> lines;
    std::string clientData;
    SnmpPdu trap = {};
};
Received received;

// Callback given to OVSnmpReceive. It resets `received` first, so nothing from an earlier answer
// survives, and renders the varbinds as text while the entry is at hand. Returning 0 is what lets
// the callers expect 0 from OVSnmpReceive.
int copyOut(SnmpPdu* pdu, SnmpRequestEntry* entry)
{
    received = {};
    received.errorStatus = pdu->errorStatus;
    received.errorIndex = pdu->errorIndex;
    received.type = pdu->type;
    received.peer = pdu->peer;
    received.trap = *pdu;
    // The struct copy above is shallow. The varbind pointer is cleared so that no test follows it
    // after the callback has returned; the bindings live on as text in `lines`.
    received.trap.varBinds = nullptr;
    for (uint16_t i = 0; i < pdu->varBindCount; ++i)
        received.lines.push_back(FormatVarBind(pdu->varBinds[i]));
    // The length is given because context() stores "client-data!" as exactly 12 characters with no
    // terminator. The two places must change together.
    received.clientData.assign(reinterpret_cast<const char*>(entry->context.clientData), 12);
    return 0;
}

// Environment for net-snmp's programs and for morv-snmp. Configuration and persistent state are
// looked up in the suite's temporary directory, so the host's own settings do not alter what the
// tools print, and what they write goes away with the directory.
QProcessEnvironment toolEnvironment(const QString& dir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MIBS", "");
    env.insert("MIBDIRS", "/nonexistent");
    env.insert("SNMPCONFPATH", dir);
    env.insert("SNMP_PERSISTENT_DIR", dir + "/persist");
    return env;
}

// Outcome of one finished program. The initial -1 stands for "did not end normally", so it cannot
// pass for any exit code that the tests expect.
struct Result {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs a program to its end and collects its output. It blocks without running this process's
// event loop, so a datagram sent to the module meanwhile waits in the socket until a later step
// runs events. `timeoutMs` covers the run alone; starting has its own 5 seconds.
Result runTool(const QString& program, const QStringList& args, const QString& dir,
               int timeoutMs = 20000)
{
    QProcess p;
    p.setProcessEnvironment(toolEnvironment(dir));
    p.start(program, args);
    Result r;
    // On a failed start or an overrun the process is killed and reaped, and what it printed is
    // dropped. The caller sees exit code -1 and "did not finish".
    if (!p.waitForStarted(5000) || !p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        r.err = "did not finish";
        return r;
    }
    // QProcess::exitCode means nothing after a crash, so a crash is turned into -1 and cannot look
    // like success.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput().toStdString();
    r.err = p.readAllStandardError().toStdString();
    return r;
}

// Lines of net-snmp's output, without the trailing blank that some of its tools add.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out = morv::test::SplitLines(text);
    // Only empty lines at the end are taken off. One in the middle stays and shows up as a
    // difference between two outputs.
    while (!out.empty() && out.back().empty())
        out.pop_back();
    return out;
}

const std::vector<uint32_t> kSysDescr = {1, 3, 6, 1, 2, 1, 1, 1, 0};
const std::vector<uint32_t> kSysObjectId = {1, 3, 6, 1, 2, 1, 1, 2, 0};
const std::vector<uint32_t> kSysContact = {1, 3, 6, 1, 2, 1, 1, 4, 0};
const std::vector<uint32_t> kSysLocation = {1, 3, 6, 1, 2, 1, 1, 6, 0};
const std::vector<uint32_t> kIpAdEntAddr = {1, 3, 6, 1, 2, 1, 4, 20, 1, 1, 127, 0, 0, 1};
// The description object without its instance number 0. A getnext from here therefore lands on
// kSysDescr.
const std::vector<uint32_t> kSystem = {1, 3, 6, 1, 2, 1, 1, 1};

// One snmpd serves the whole suite, since starting it is slow, while each test gets its own window
// and a freshly initialised module. What a test writes into the agent therefore remains for the
// tests after it.
class SnmpPeers : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        dir = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(dir->isValid());
        QDir().mkpath(dir->path() + "/persist");
        QFile conf(dir->path() + "/snmpd.conf");
        ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
        // Three communities: "public" reads, "private" also writes, and "steady" reads a reduced
        // view for comparing long walks. There is no sysLocation directive, because snmpd makes
        // that object read-only when its configuration sets it, and the set tests write to it.
        conf.write("agentAddress udp:127.0.0.1:161\n"
                   "rocommunity public 127.0.0.1\n"
                   "rwcommunity private 127.0.0.1\n"
                   "sysDescr morv test agent\n"
                   "sysContact ops@example.invalid\n"
                   "sysObjectID .1.3.6.1.4.1.8072.3.2.10\n"
                   // MIB-2 without what changes while it is walked: the running processes (the
                   // walkers among them) and the UDP sockets (theirs among them).
                   "view steady included .1.3.6.1.2.1\n"
                   "view steady excluded .1.3.6.1.2.1.25\n"
                   "view steady excluded .1.3.6.1.2.1.7.5\n"
                   "view steady excluded .1.3.6.1.2.1.7.7\n"
                   "rocommunity steady 127.0.0.1 -V steady\n");
        // Closing flushes the text to disk, so snmpd finds a complete file when it starts.
        conf.close();
        agent = std::make_unique<QProcess>();
        agent->setProcessEnvironment(toolEnvironment(dir->path()));
        // Its output stays out of ours, and it dies with this process whatever ends it.
        agent->setStandardOutputFile(QProcess::nullDevice());
        agent->setStandardErrorFile(QProcess::nullDevice());
        // The modifier runs in the child between fork and exec, and the death signal stays set
        // across the exec.
        agent->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
        // -f keeps snmpd in the foreground, so the process that QProcess started is the agent
        // itself and terminate() reaches it. -C with -c makes it read the generated file and not
        // the default ones.
        agent->start("/usr/sbin/snmpd", {"-f", "-C", "-r", "-c", dir->path() + "/snmpd.conf",
                                         "-Lf", dir->path() + "/snmpd.log"});
        ASSERT_TRUE(agent->waitForStarted(5000));
        QElapsedTimer t;
        t.start();
        // waitForStarted only says that the program runs, not that its port is bound. So a real
        // get is tried until one succeeds: each try waits 0.3 s without retries, then pauses 100
        // ms, for at most about 15 s.
        while (t.elapsed() < 15000) {
            if (net({"snmpget", "-t", "0.3", "-r", "0"}, kSysDescr).exitCode == 0)
                return;
            QThread::msleep(100);
        }
        FAIL() << "snmpd did not answer on 127.0.0.1:161";
    }
    static void TearDownTestSuite()
    {
        // The agent is absent when the setup failed before creating it. Otherwise it gets SIGTERM
        // and 5 seconds, then SIGKILL, and the last wait reaps it.
        if (agent) {
            agent->terminate();
            if (!agent->waitForFinished(5000))
                agent->kill();
            agent->waitForFinished(5000);
        }
        // The agent goes before the directory, because its configuration, log and persistent files
        // are in there.
        agent.reset();
        dir.reset();
    }

protected:
    void SetUp() override
    {
        notes.clear();
        received = {};
        // The address of instanceTag plays the part of the module instance.
        // FailedOpeningsLeaveNoWindowBehind registers a window class under the same address.
        InitSNMPModule(&instanceTag);
        // This runs again for each test and its result is not looked at. The check on the window
        // below is what tells whether the class can be used.
        MorvRegisterClass("ModuleTestClient", nullptr, clientProc);
        window = MorvCreateWindow("ModuleTestClient", nullptr, 0);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override
    {
        // Trap registrations are dropped while their window still exists. Then the module is
        // closed once per opening, since openings are counted; a test may leave it open or closed,
        // and the loop copes with both.
        OVSnmpTrapDone(window);
        while (morv::snmp::SnmpOpenCount() > 0)
            OVSnmpDone(0);
        MorvDestroyWindow(window);
        FinalSNMPModule();
        // The last OVSnmpDone posts a quit message. It has to be consumed here, or it would end a
        // message loop in a later test.
        drainQuits();
        // Whatever requests or traps a test left unreceived must be gone once the module is closed
        // and finalised.
        EXPECT_EQ(morv::snmp::SnmpRequestCount(), 0u);
    }

    // Quits posted by earlier closings end no later loop by surprise.
    static void drainQuits()
    {
        // -777 serves as an end marker. Each quit already waiting ends one run of the loop with
        // its own code, and the loop is started again until the marker comes back. With one
        // pending quit of code 0, the first run returns 0 and the second -777.
        QTimer::singleShot(0, [] { MorvPostQuitMessage(-777); });
        // The limit of 100 runs keeps a marker that never arrives from hanging the suite.
        for (int i = 0; i < 100 && MorvRunMessageLoop() != -777; ++i) {
        }
    }

    // net-snmp's tool, numeric output, no MIB files.
    static Result net(QStringList command, const std::vector<uint32_t>& oid,
                      const QString& community = "public", const QStringList& more = {})
    {
        const QString program = command.takeFirst();
        QStringList args = {"-v1", "-c", community, "-On"};
        args += command;
        args += "127.0.0.1";
        args += QString::fromStdString(morv::snmpclient::FormatOid(oid.data(), oid.size()));
        args += more;
        return runTool(program, args, dir->path());
    }

    static Result morvSnmp(const QStringList& args, int timeoutMs = 20000)
    {
        return runTool(morv::test::ProgramPath("morv-snmp"), args, dir->path(), timeoutMs);
    }

    // Builds the record for OVSnmpSend with answers going to the fixture's window. `tag` names the
    // client whose requests OVSnmpDone(tag) removes, and `timeout` is in milliseconds.
    SnmpContext context(const char* community = "public", int16_t broadcast = 0,
                        uint32_t timeout = 3000, uint32_t tag = 1)
    {
        SnmpContext c = {};
        // The community is stored as a length and bytes without a terminator, so it has to fit the
        // record's array.
        c.communityLength = static_cast<uint16_t>(std::strlen(community));
        std::memcpy(c.community, community, c.communityLength);
        c.broadcast = broadcast;
        c.timeout = timeout;
        c.clientTag = tag;
        c.window = window;
        // Twelve characters, no terminator. copyOut reads back the same twelve to show that the
        // client's data travels with the request.
        std::memcpy(c.clientData, "client-data!", 12);
        return c;
    }

    // A PDU together with the storage its varBinds pointer refers to. Moving a Request keeps the
    // vector's buffer and so the pointer, but a copy still points into the original's bindings and
    // must be redirected, as the test with two clients does.
    struct Request {
        SnmpPdu pdu = {};
        std::vector<SnmpVarBind> binds;
        std::vector<std::vector<uint8_t>> values;
    };
    static Request request(uint16_t type, const std::vector<std::vector<uint32_t>>& names,
                           uint16_t port = 161)
    {
        Request r;
        r.binds.resize(names.size());
        for (std::size_t i = 0; i < names.size(); ++i) {
            // Four bytes per sub-identifier. nameLength counts sub-identifiers, not bytes.
            std::memcpy(r.binds[i].name, names[i].data(), names[i].size() * 4);
            r.binds[i].nameLength = static_cast<uint16_t>(names[i].size());
            r.binds[i].type = SNMP_TYPE_NULL;
        }
        r.pdu.type = type;
        r.pdu.peer.sin_family = AF_INET;
        r.pdu.peer.sin_port = htons(port);
        r.pdu.peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Taken after the vector has its final size, since a later resize could move the bindings
        // away from under the pointer.
        r.pdu.varBinds = r.binds.data();
        r.pdu.varBindCount = static_cast<uint16_t>(r.binds.size());
        return r;
    }

    // Sends, waits for the notification and receives the answer into `received`.
    uint32_t ask(Request& r, const SnmpContext& c)
    {
        // Emptied before sending, so that notes[0] below can only be about something that happened
        // after this point.
        notes.clear();
        EXPECT_EQ(OVSnmpSend(&c, &r.pdu), 0);
        // OVSnmpSend writes the chosen id into the PDU, so it is read after the call. The field is
        // signed; the cast turns -1 back into 4294967295.
        const auto id = static_cast<uint32_t>(r.pdu.requestId);
        EXPECT_TRUE(morv::test::WaitUntil([] { return !notes.empty(); }, 5000)) << "no notification";
        // Without a notification there is no notes[0] to look at. The failure is already recorded,
        // and `received` still holds whatever it held before.
        if (notes.empty())
            return id;
        EXPECT_EQ(notes[0].message, static_cast<uint32_t>(WM_SNMP_ANSWER));
        // SNMP_NOTIFY_OK means that an answer came. An agent's refusal arrives this way too and
        // shows in received.errorStatus.
        EXPECT_EQ(notes[0].wParam, static_cast<uintptr_t>(SNMP_NOTIFY_OK));
        EXPECT_EQ(notes[0].id, id);
        EXPECT_EQ(OVSnmpReceive(id, copyOut), 0);
        return id;
    }

    static std::unique_ptr<QTemporaryDir> dir;
    static std::unique_ptr<QProcess> agent;
    // Only its address is used, as an instance identity; the value plays no part.
    static int instanceTag;
    MorvWindow window = nullptr;
};

std::unique_ptr<QTemporaryDir> SnmpPeers::dir;
std::unique_ptr<QProcess> SnmpPeers::agent;
int SnmpPeers::instanceTag = 0;

// Sends one request with several names and compares the rendered bindings with a single run of
// net-snmp's tool for the same names. The comparison is by position, so the order must agree on
// both sides.
TEST_F(SnmpPeers, GetAndGetNextAnswerAsSnmpgetPrintsThem)
{
    ASSERT_EQ(OVSnmpInit(), 0);
    // The last argument puts port 9999 into the peer address, which the check on the sender's port
    // below relies on.
    Request get = request(SNMP_PDU_GET, {kSysDescr, kSysObjectId, kSysContact, kIpAdEntAddr}, 9999);
    ask(get, context());
    EXPECT_EQ(received.errorStatus, 0);
    EXPECT_EQ(received.type, SNMP_PDU_RESPONSE);
    EXPECT_EQ(received.clientData, "client-data!");
    // Sent to port 161 whatever the record said; the answer's sender is in the entry's peer.
    EXPECT_EQ(ntohs(received.peer.sin_port), 161);
    EXPECT_EQ(ntohl(received.peer.sin_addr.s_addr), INADDR_LOOPBACK);
    // net() puts kSysDescr first and the extra names after it, in the same order as in the request
    // above.
    const Result expected = net({"snmpget"}, kSysDescr, "public",
                                {".1.3.6.1.2.1.1.2.0", ".1.3.6.1.2.1.1.4.0",
                                 ".1.3.6.1.2.1.4.20.1.1.127.0.0.1"});
    ASSERT_EQ(expected.exitCode, 0) << expected.err;
    EXPECT_EQ(received.lines, lines(expected.out));

    // kSystem leads to the description's instance. kSysContact is already an instance, so its
    // successor is the next object in the group.
    Request next = request(SNMP_PDU_GETNEXT, {kSystem, kSysContact});
    ask(next, context());
    const Result nextExpected =
        net({"snmpgetnext"}, kSystem, "public", {".1.3.6.1.2.1.1.4.0"});
    ASSERT_EQ(nextExpected.exitCode, 0) << nextExpected.err;
    EXPECT_EQ(received.lines, lines(nextExpected.out));
    // Receiving the answer to a request without broadcast uses it up, so a second receive for the
    // same id finds nothing.
    EXPECT_EQ(OVSnmpReceive(static_cast<uint32_t>(next.pdu.requestId), copyOut),
              SNMP_RESULT_NOTHING_TO_RECEIVE);
}

// Writes a value through the module and reads it back with net-snmp's tool, so the check does not
// lean on the module's own decoding.
TEST_F(SnmpPeers, SetChangesWhatSnmpgetReads)
{
    ASSERT_EQ(OVSnmpInit(), 0);
    Request set = request(SNMP_PDU_SET, {kSysLocation});
    const char location[] = "rack 7, set by morv";
    set.binds[0].type = SNMP_TYPE_OCTET_STRING;
    set.binds[0].value = const_cast<char*>(location);
    // Leaves out the terminating zero: the array has 20 bytes and the string 19. With the zero
    // included, the agent would store one character more than snmpget is expected to print.
    set.binds[0].valueLength = sizeof location - 1;
    ask(set, context("private"));
    EXPECT_EQ(received.errorStatus, 0);
    const Result check = net({"snmpget"}, kSysLocation);
    EXPECT_EQ(lines(check.out),
              std::vector<std::string>{".1.3.6.1.2.1.1.6.0 = STRING: \"rack 7, set by morv\""});

    // A read-only community is refused by the agent with an error status.
    ask(set, context("public"));
    // The same request was sent again with only the community changed. The index counts bindings
    // from 1, so 1 points at the sole binding.
    EXPECT_NE(received.errorStatus, 0);
    EXPECT_EQ(received.errorIndex, 1);
}

// Ids traced through this test: the counter is set to 4294967294, the first send gets 4294967295,
// the failed one gets 1 because 0 is skipped, and the last gets 2.
TEST_F(SnmpPeers, IdsWrapToOneAndAFailedEncodingUsesOneUp)
{
    ASSERT_EQ(OVSnmpInit(), 0);
    morv::snmp::SnmpSetRequestIdCounterForTesting(4294967294u);
    Request get = request(SNMP_PDU_GET, {kSysDescr});
    // The highest id travels as a negative INTEGER and still finds its request.
    EXPECT_EQ(ask(get, context()), 4294967295u);
    EXPECT_EQ(received.lines.size(), 1u);

    Request bad = request(SNMP_PDU_GET, {kSysDescr});
    int16_t shortInteger = 5;
    // An INTEGER given with a two-byte value is refused by the encoder, which produces the failure
    // after the id has been assigned.
    bad.binds[0].type = SNMP_TYPE_INTEGER;
    bad.binds[0].value = &shortInteger;
    bad.binds[0].valueLength = 2;
    const SnmpContext c = context();
    EXPECT_EQ(OVSnmpSend(&c, &bad.pdu), SNMP_ERR_ENCODE_VARBIND);
    // The id is written into the PDU although nothing was sent, while the request table keeps no
    // entry for it.
    EXPECT_EQ(bad.pdu.requestId, 1);
    EXPECT_EQ(morv::snmp::SnmpRequestCount(), 0u);
    EXPECT_EQ(ask(get, context()), 2u);
}

// A broadcast request stays open after its first answer, because more agents may reply. It
// produces an answer notification first and, when its 800 ms have passed, a timeout notification
// with the same id that also removes it.
TEST_F(SnmpPeers, ABroadcastCollectsUntilItsDeadlineThenSays4203)
{
    ASSERT_EQ(OVSnmpInit(), 0);
    Request get = request(SNMP_PDU_GET, {kSysDescr});
    const uint32_t id = ask(get, context("public", SNMP_BROADCAST, 800));
    EXPECT_EQ(received.lines.size(), 1u);
    // The answer has been taken and no further one has come. The request itself still lives, as
    // the timeout below shows.
    EXPECT_EQ(OVSnmpReceive(id, copyOut), SNMP_RESULT_NOTHING_TO_RECEIVE);
    // Without this the wait would end at once on the answer's notification, and the checks below
    // would look at that one.
    notes.clear();
    ASSERT_TRUE(morv::test::WaitUntil([] { return !notes.empty(); }, 5000));
    EXPECT_EQ(notes[0].message, static_cast<uint32_t>(WM_SNMP_ANSWER));
    EXPECT_EQ(notes[0].wParam, static_cast<uintptr_t>(SNMP_NOTIFY_TIMEOUT));
    EXPECT_EQ(notes[0].id, id);
    EXPECT_EQ(morv::snmp::SnmpRequestCount(), 0u);
}

// Destroys the client window between sending and the arrival of the answer. Nothing may be
// announced, and the request must leave the table.
TEST_F(SnmpPeers, ARequestWhoseWindowWentAwayEndsSilently)
{
    ASSERT_EQ(OVSnmpInit(), 0);
    // A second window of the same class, so a message that did reach it would be recorded in
    // `notes` like one to the fixture's window.
    MorvWindow gone = MorvCreateWindow("ModuleTestClient", nullptr, 0);
    Request get = request(SNMP_PDU_GET, {kSysDescr});
    SnmpContext c = context();
    c.window = gone;
    ASSERT_EQ(OVSnmpSend(&c, &get.pdu), 0);
    MorvDestroyWindow(gone);
    // Long enough for the local agent to answer, yet well below the request's timeout of 3000 ms.
    // An empty table afterwards therefore does not come from the deadline.
    morv::test::RunEventsFor(300);
    EXPECT_TRUE(notes.empty());
    EXPECT_EQ(morv::snmp::SnmpRequestCount(), 0u);
    EXPECT_EQ(OVSnmpReceive(static_cast<uint32_t>(get.pdu.requestId), copyOut),
              SNMP_RESULT_NOTHING_TO_RECEIVE);
}

// Follows two openings through their closings: one hidden window is shared, OVSnmpDone(tag)
// removes the requests with that tag, and the closing that brings the count to zero destroys the
// window and ends the message loop.
TEST_F(SnmpPeers, OpeningsCountAndTheLastClosingEndsTheLoop)
{
    // This test checks the code with which the message loop ends, so a leftover quit must not end
    // it first.
    drainQuits();
    // Compared as a difference, since the fixture's own window is already counted.
    const std::size_t windowsBefore = morv::windowCount();
    ASSERT_EQ(OVSnmpInit(), 0);
    ASSERT_EQ(OVSnmpInit(), 0);
    MorvWindow hidden = morv::snmp::SnmpHiddenWindow();
    EXPECT_TRUE(MorvIsWindow(hidden));
    EXPECT_EQ(morv::windowCount(), windowsBefore + 1) << "a second opening made another window";
    // Requests to an address nobody answers, of two clients.
    Request a = request(SNMP_PDU_GET, {kSysDescr});
    a.pdu.peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1);
    Request b = a;
    // The copy of `a` has its own bindings, but its pointer still refers to those of `a`.
    b.pdu.varBinds = b.binds.data();
    // A minute is far longer than the test takes, so the counts below change through closings and
    // not through timeouts.
    SnmpContext ca = context("public", 0, 60000, 1);
    SnmpContext cb = context("public", 0, 60000, 2);
    ASSERT_EQ(OVSnmpSend(&ca, &a.pdu), 0);
    ASSERT_EQ(OVSnmpSend(&cb, &b.pdu), 0);
    // Two requests now carry tag 1 and one carries tag 2. Closing tag 1 must take both of its
    // requests and leave the other.
    ASSERT_EQ(OVSnmpSend(&ca, &a.pdu), 0);

    EXPECT_EQ(OVSnmpDone(1), 0);
    ASSERT_EQ(morv::snmp::SnmpRequestCount(), 1u);
    EXPECT_EQ(morv::snmp::SnmpFirstRequest()->context.clientTag, 2u);
    EXPECT_TRUE(MorvIsWindow(hidden));
    // Finalising while open empties the table but cannot take the class of a living window.
    EXPECT_EQ(FinalSNMPModule(), 0);
    EXPECT_EQ(morv::snmp::SnmpRequestCount(), 0u);

    // The closing has to happen while the loop runs, hence the timer. The loop's return value of 0
    // is then the quit code of that last closing.
    QTimer::singleShot(50, [] { OVSnmpDone(2); });
    EXPECT_EQ(MorvRunMessageLoop(), 0) << "the last closing did not end the loop";
    EXPECT_FALSE(MorvIsWindow(hidden));
    EXPECT_EQ(morv::snmp::SnmpRequestCount(), 0u);
    EXPECT_EQ(OVSnmpDone(2), 0); // closed: nothing happens
    EXPECT_EQ(OVSnmpSend(&ca, &a.pdu), SNMP_RESULT_FAILED);

    // Opening again works with the class the first opening registered.
    ASSERT_EQ(OVSnmpInit(), 0);
    Request get = request(SNMP_PDU_GET, {kSysDescr});
    ask(get, context());
    EXPECT_EQ(received.lines.size(), 1u);
    OVSnmpDone(0);
    // Now the hidden window is gone, so its class can be removed and the result is non-zero,
    // unlike the call made earlier while the window lived.
    EXPECT_NE(FinalSNMPModule(), 0);
}

// Makes OVSnmpInit fail at two different steps, the socket and then the window. After each failure
// the open count is 0 and the number of windows is unchanged, and a final opening succeeds.
TEST_F(SnmpPeers, FailedOpeningsLeaveNoWindowBehind)
{
    const std::size_t windowsBefore = morv::windowCount();
    // No descriptor left for the request socket.
    rlimit saved = {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // open() returns the lowest free descriptor number, which reveals where the next one would go.
    // Closing it frees that number again.
    const int lowestFree = open("/dev/null", O_RDONLY);
    ASSERT_GE(lowestFree, 0);
    close(lowestFree);
    rlimit tight = saved;
    // The limit is one above the highest descriptor allowed. If 23 is the lowest free number, 0 to
    // 22 are in use and a limit of 23 leaves none to hand out. Only the soft limit is lowered, so
    // it can be raised again.
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    const int opened = OVSnmpInit();
    // Restored before anything is checked, so that reporting a failure or any later step can open
    // files again.
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(opened, SNMP_RESULT_NO_SOCKETS);
    EXPECT_EQ(morv::snmp::SnmpOpenCount(), 0u);
    EXPECT_EQ(morv::windowCount(), windowsBefore);
    EXPECT_EQ(morv::snmp::SnmpHiddenWindow(), nullptr);

    // A class of that name whose procedure refuses to make the window.
    FinalSNMPModule();
    auto refuse = [](MorvWindow w, uint32_t m, uintptr_t wp, intptr_t lp) -> intptr_t {
        return m == WM_CREATE ? -1 : MorvDefWindowProc(w, m, wp, lp);
    };
    // Registered under the module's class name and instance, so the module's attempt to create its
    // window meets this procedure. Returning -1 for WM_CREATE makes the creation fail.
    ASSERT_TRUE(MorvRegisterClass("SnmpWndClass", &instanceTag, refuse));
    EXPECT_EQ(OVSnmpInit(), SNMP_RESULT_NO_WINDOW);
    EXPECT_EQ(morv::snmp::SnmpOpenCount(), 0u);
    EXPECT_EQ(morv::windowCount(), windowsBefore);
    EXPECT_TRUE(MorvUnregisterClass("SnmpWndClass", &instanceTag));

    EXPECT_EQ(OVSnmpInit(), 0);
}

// Registers two enterprise prefixes for one window, sends a v1 trap with net-snmp's tool and
// checks the announcement, the trap's header fields and its bindings. It ends with the removal of
// the registrations.
TEST_F(SnmpPeers, SnmptrapReachesTheRegisteredWindow)
{
    ASSERT_EQ(OVSnmpInit(), 0);
    const uint32_t netSnmp[] = {1, 3, 6, 1, 4, 1, 8072};
    EXPECT_FALSE(morv::snmp::SnmpTrapSocketOpen());
    ASSERT_EQ(OVSnmpTrapInit(window, netSnmp, 7), 0);
    EXPECT_TRUE(morv::snmp::SnmpTrapSocketOpen());
    EXPECT_EQ(OVSnmpTrapSocketError(), nullptr);
    // A length of 6 uses only 1.3.6.1.4.1, which counts as a different registration. The same
    // seven numbers a second time are refused, so the count stays at 2.
    EXPECT_EQ(OVSnmpTrapInit(window, netSnmp, 6), 0); // shorter: accepted
    EXPECT_EQ(OVSnmpTrapInit(window, netSnmp, 7), SNMP_RESULT_ALREADY_REGISTERED);
    EXPECT_EQ(morv::snmp::SnmpTrapRegistrationCount(), 2);

    notes.clear();
    // After the target come enterprise, agent address, generic type 6, specific type 17 and
    // uptime, then the bindings. The enterprise extends the registered prefix by 2.3. Uptime
    // counts hundredths of a second, so 4242 is printed as 0:00:42.42.
    const Result sent = runTool("snmptrap",
                                {"-v1", "-c", "public", "127.0.0.1:162", ".1.3.6.1.4.1.8072.2.3",
                                 "127.0.0.1", "6", "17", "4242", ".1.3.6.1.2.1.1.5.0", "s",
                                 "hello from snmptrap", ".1.3.6.1.2.1.1.7.0", "i", "72"},
                                dir->path());
    ASSERT_EQ(sent.exitCode, 0) << sent.err;
    ASSERT_TRUE(morv::test::WaitUntil([] { return !notes.empty(); }, 5000));
    EXPECT_EQ(notes[0].message, static_cast<uint32_t>(WM_SNMP_TRAP));
    EXPECT_EQ(notes[0].wParam, static_cast<uintptr_t>(SNMP_NOTIFY_OK));
    ASSERT_EQ(OVSnmpReceive(notes[0].id, copyOut), 0);
    EXPECT_EQ(received.type, SNMP_PDU_TRAP);
    EXPECT_EQ(morv::snmpclient::FormatTrapLine(received.trap),
              "TRAP .1.3.6.1.4.1.8072.2.3 127.0.0.1 generic=6 specific=17 uptime=(4242) "
              "0:00:42.42");
    EXPECT_EQ(received.lines, (std::vector<std::string>{
                                  ".1.3.6.1.2.1.1.5.0 = STRING: \"hello from snmptrap\"",
                                  ".1.3.6.1.2.1.1.7.0 = INTEGER: 72"}));

    // A trap nobody registered for is dropped.
    notes.clear();
    // This enterprise differs from both prefixes at the fifth number, 6 instead of 4.
    runTool("snmptrap", {"-v1", "-c", "public", "127.0.0.1:162", ".1.3.6.1.6.3.1", "127.0.0.1",
                         "6", "1", "1"},
            dir->path());
    morv::test::RunEventsFor(300);
    EXPECT_TRUE(notes.empty());

    // One OVSnmpTrapDone takes all of the window's registrations, and the socket goes with the last.
    EXPECT_EQ(OVSnmpTrapDone(window), 0);
    EXPECT_FALSE(morv::snmp::SnmpTrapSocketOpen());
    EXPECT_EQ(morv::snmp::SnmpFirstTrapRegistration(), nullptr);
    // Nothing is left to remove, yet the call succeeds and lowers the count. The count drops by
    // one per call and not per registration taken, which is why it reaches 0 only here.
    EXPECT_EQ(OVSnmpTrapDone(window), 0);
    EXPECT_EQ(morv::snmp::SnmpTrapRegistrationCount(), 0);
}

// The socket follows the list of registrations and not the count. The second half uses the open
// socket to check how an overlong datagram is treated.
TEST_F(SnmpPeers, TheTrapSocketIsOpenExactlyWhileARegistrationExists)
{
    ASSERT_EQ(OVSnmpInit(), 0);
    MorvWindow second = MorvCreateWindow("ModuleTestClient", nullptr, 0);
    const uint32_t a[] = {1, 3, 6, 1, 4, 1, 8072};
    const uint32_t b[] = {1, 3, 6, 1, 4, 1, 9};
    const uint32_t c[] = {1, 3, 6, 1, 4, 1, 311};

    // Makes the next allocation fail, so the registration cannot be stored. Neither the count nor
    // the socket may show a trace of it.
    MemBlockFailNextAllocations(1);
    EXPECT_EQ(OVSnmpTrapInit(window, a, 7), SNMP_RESULT_FAILED);
    // Withdraws any failure not used up, so it cannot strike a later allocation.
    MemBlockFailNextAllocations(0);
    EXPECT_EQ(morv::snmp::SnmpTrapRegistrationCount(), 0);
    EXPECT_FALSE(morv::snmp::SnmpTrapSocketOpen());

    ASSERT_EQ(OVSnmpTrapInit(window, a, 7), 0);
    ASSERT_EQ(OVSnmpTrapInit(window, b, 7), 0);
    ASSERT_EQ(OVSnmpTrapInit(second, c, 7), 0);
    // The first window's single closing takes both its registrations; the second's keeps the port.
    OVSnmpTrapDone(window);
    EXPECT_TRUE(morv::snmp::SnmpTrapSocketOpen());
    OVSnmpTrapDone(second);
    EXPECT_FALSE(morv::snmp::SnmpTrapSocketOpen());
    // The count still holds one, yet a new registration opens the socket again.
    EXPECT_EQ(morv::snmp::SnmpTrapRegistrationCount(), 1);
    // A null prefix of length 0 sets no condition on the enterprise, so the trap built below
    // reaches this window.
    ASSERT_EQ(OVSnmpTrapInit(second, nullptr, 0), 0);
    EXPECT_TRUE(morv::snmp::SnmpTrapSocketOpen());

    // A datagram longer than an entry holds is dropped, even though the message in front of it
    // is a good trap; the next trap still arrives.
    SnmpVarBind bind = {};
    const uint32_t name[] = {1, 3, 6, 1, 2, 1, 1, 5, 0};
    std::memcpy(bind.name, name, sizeof name);
    bind.nameLength = 9;
    bind.type = SNMP_TYPE_NULL;
    SnmpPdu trap = {};
    trap.type = SNMP_PDU_TRAP;
    std::memcpy(trap.enterprise, a, sizeof a);
    trap.enterpriseLength = 7;
    trap.varBinds = &bind;
    trap.varBindCount = 1;
    // The encoder writes into this buffer and reports the used length through its last argument;
    // the resize below then trims the buffer to the message itself.
    std::vector<uint8_t> bytes(SNMP_MAX_MESSAGE_SIZE);
    uint16_t length = 0;
    ASSERT_EQ(morv::snmp::SnmpBuildMessage(reinterpret_cast<const uint8_t*>("public"), 6, trap,
                                           bytes.data(), length),
              0);
    bytes.resize(length);
    std::vector<uint8_t> padded = bytes;
    // Extends the datagram to 9000 bytes with zeros behind the complete message. Its first bytes
    // are the same as those of the trap sent afterwards, so the length is the only difference.
    padded.resize(9000);
    QUdpSocket sender;
    notes.clear();
    ASSERT_EQ(sender.writeDatagram(reinterpret_cast<const char*>(padded.data()), padded.size(),
                                   QHostAddress::LocalHost, 162),
              static_cast<qint64>(padded.size()));
    morv::test::RunEventsFor(300);
    EXPECT_TRUE(notes.empty()) << "an overlong trap datagram was taken";
    ASSERT_EQ(sender.writeDatagram(reinterpret_cast<const char*>(bytes.data()), bytes.size(),
                                   QHostAddress::LocalHost, 162),
              static_cast<qint64>(bytes.size()));
    ASSERT_TRUE(morv::test::WaitUntil([] { return !notes.empty(); }, 5000));
    EXPECT_EQ(notes[0].window, second);
    OVSnmpTrapDone(second);
    MorvDestroyWindow(second);
}

// Another socket holds port 162. Registering still returns 0, and the missing socket is reported
// apart from that, through OVSnmpTrapSocketError.
TEST_F(SnmpPeers, ABusyTrapPortIsReportedWithItsReason)
{
    ASSERT_EQ(OVSnmpInit(), 0);
    QUdpSocket squatter;
    // DontShareAddress makes a second bind to the port fail instead of sharing it.
    ASSERT_TRUE(squatter.bind(QHostAddress::AnyIPv4, 162, QUdpSocket::DontShareAddress));
    EXPECT_EQ(OVSnmpTrapInit(window, nullptr, 0), 0);
    ASSERT_NE(OVSnmpTrapSocketError(), nullptr);
    EXPECT_FALSE(morv::snmp::SnmpTrapSocketOpen());
    // morv-snmp runs as a process of its own and meets the same occupied port.
    const Result r = morvSnmp({"traps", "--count", "1", "--timeout", "2000"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("cannot receive traps on UDP port 162: "), std::string::npos) << r.err;
    // The fixed text with its newline is the shortest possible message. A longer one shows that a
    // reason follows the colon.
    EXPECT_GT(r.err.size(), std::string("morv-snmp: cannot receive traps on UDP port 162: \n").size());
    OVSnmpTrapDone(window);
    squatter.close();
    // Once the port is free, the next registration binds it.
    EXPECT_EQ(OVSnmpTrapInit(window, nullptr, 0), 0);
    EXPECT_TRUE(morv::snmp::SnmpTrapSocketOpen());
    EXPECT_EQ(OVSnmpTrapSocketError(), nullptr);
}

// morv-snmp against net-snmp's own tools, line for line.
TEST_F(SnmpPeers, MorvSnmpPrintsWhatNetSnmpPrints)
{
    // Each row holds the same question for both programs. For the set row both write the same
    // value, so the order of the runs does not affect what they print.
    struct Row {
        const char* name;
        QStringList ours;
        QStringList theirs;
    } rows[] = {
        {"get", {"get", "127.0.0.1", "1.3.6.1.2.1.1.1.0", ".1.3.6.1.2.1.1.2.0", "1.3.6.1.2.1.1.4.0"},
         {"snmpget", "-v1", "-c", "public", "-On", "127.0.0.1", "1.3.6.1.2.1.1.1.0",
          ".1.3.6.1.2.1.1.2.0", "1.3.6.1.2.1.1.4.0"}},
        {"getnext", {"getnext", "127.0.0.1", "1.3.6.1.2.1.1.1", "1.3.6.1.2.1.4.20.1.1"},
         {"snmpgetnext", "-v1", "-c", "public", "-On", "127.0.0.1", "1.3.6.1.2.1.1.1",
          "1.3.6.1.2.1.4.20.1.1"}},
        {"walk", {"walk", "127.0.0.1", "1.3.6.1.2.1.4.20"},
         {"snmpwalk", "-v1", "-c", "public", "-On", "127.0.0.1", "1.3.6.1.2.1.4.20"}},
        {"set", {"--community", "private", "set", "127.0.0.1", "1.3.6.1.2.1.1.6.0", "s", "hall"},
         {"snmpset", "-v1", "-c", "private", "-On", "127.0.0.1", "1.3.6.1.2.1.1.6.0", "s", "hall"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Result ours = morvSnmp(row.ours);
        // takeFirst changes the list, and the row is const, so it works on a copy.
        QStringList theirsArgs = row.theirs;
        const QString program = theirsArgs.takeFirst();
        const Result theirs = runTool(program, theirsArgs, dir->path());
        // Two failed runs or two empty outputs would also compare equal. This check and the one
        // for non-empty output rule that out.
        ASSERT_EQ(theirs.exitCode, 0) << theirs.err;
        EXPECT_EQ(ours.exitCode, 0) << ours.err;
        EXPECT_EQ(lines(ours.out), lines(theirs.out));
        EXPECT_FALSE(ours.out.empty());
    }
}

// Exit codes of morv-snmp: 2 when the agent reports an error, 1 when no answer comes, 0 on success
// and 64 for a wrong command line.
TEST_F(SnmpPeers, MorvSnmpExitCodes)
{
    // No such object exists. SNMPv1 answers with an error for the whole request, naming the
    // binding by an index that starts at 1.
    const Result error = morvSnmp({"get", "127.0.0.1", "1.3.6.1.2.1.1.99.0"});
    EXPECT_EQ(error.exitCode, 2);
    EXPECT_NE(error.err.find("noSuchName at index 1"), std::string::npos) << error.err;
    const Result silent = morvSnmp({"--timeout", "300", "get", "127.0.0.2", "1.3.6.1.2.1.1.1.0"});
    EXPECT_EQ(silent.exitCode, 1);
    EXPECT_TRUE(silent.out.empty());
    // A broadcast ends by running into its deadline. With an answer collected before that, the
    // deadline counts as success.
    const Result collected =
        morvSnmp({"--broadcast", "--timeout", "500", "get", "127.0.0.1", "1.3.6.1.2.1.1.1.0"});
    EXPECT_EQ(collected.exitCode, 0) << collected.err;
    EXPECT_EQ(lines(collected.out),
              std::vector<std::string>{".1.3.6.1.2.1.1.1.0 = STRING: \"morv test agent\""});
    // One mistake per row: no command, an unknown command, no OID, a host name instead of an
    // address, an empty OID component, an unknown value type, a missing value, a timeout that is
    // no number, an unknown option, and a count of zero.
    for (const QStringList& bad :
         {QStringList{}, QStringList{"fetch", "127.0.0.1", "1.3"}, QStringList{"get", "127.0.0.1"},
          QStringList{"get", "localhost", "1.3"}, QStringList{"get", "127.0.0.1", "1..3"},
          QStringList{"set", "127.0.0.1", "1.3", "q", "1"},
          QStringList{"set", "127.0.0.1", "1.3", "i"}, QStringList{"--timeout", "x", "get"},
          QStringList{"--bogus", "get", "127.0.0.1", "1.3"},
          QStringList{"traps", "--count", "0"}}) {
        SCOPED_TRACE(bad.join(' ').toStdString());
        const Result r = morvSnmp(bad);
        EXPECT_EQ(r.exitCode, 64);
        // Bad usage yields exactly one line on standard error and nothing on standard output.
        EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
        EXPECT_TRUE(r.out.empty());
    }
}

TEST_F(SnmpPeers, MorvSnmpPrintsTrapsFromSnmptrap)
{
    // Started by hand and not through runTool, which would wait for its end while the traps still
    // have to be sent.
    QProcess listener;
    listener.setProcessEnvironment(toolEnvironment(dir->path()));
    listener.start(morv::test::ProgramPath("morv-snmp"),
                   {"traps", "--enterprise", "1.3.6.1.4.1.8072", "--count", "1", "--timeout",
                    "15000"});
    ASSERT_TRUE(listener.waitForStarted(5000));
    // Until it listens, traps go nowhere: send one every 200 ms until it has printed one.
    QElapsedTimer t;
    t.start();
    while (listener.state() != QProcess::NotRunning && t.elapsed() < 15000) {
        runTool("snmptrap", {"-v1", "-c", "public", "127.0.0.1:162", ".1.3.6.1.4.1.8072.4",
                             "127.0.0.1", "2", "0", "99", ".1.3.6.1.2.1.2.2.1.1.1", "i", "1"},
                dir->path());
        // Serves as the pause between two traps and also brings state() up to date, since no event
        // loop runs here to notice that the listener has ended.
        listener.waitForFinished(200);
    }
    ASSERT_EQ(listener.state(), QProcess::NotRunning);
    EXPECT_EQ(listener.exitCode(), 0) << listener.readAllStandardError().toStdString();
    // With --count 1 the listener stops after one trap, so repeated sends do not add lines. An
    // uptime of 99 hundredths prints as 0:00:00.99.
    EXPECT_EQ(lines(listener.readAllStandardOutput().toStdString()),
              (std::vector<std::string>{
                  "TRAP .1.3.6.1.4.1.8072.4 127.0.0.1 generic=2 specific=0 uptime=(99) 0:00:00.99",
                  ".1.3.6.1.2.1.2.2.1.1.1 = INTEGER: 1"}));
}

// ---- SNMPv2c ------------------------------------------------------------------------------

// Lines of a walk with the values that change from one moment to the next (counters, gauges,
// time) reduced to their type, so two walks a moment apart compare line for line.
std::vector<std::string> steadyLines(const std::string& text)
{
    std::vector<std::string> out = lines(text);
    for (std::string& line : out) {
        // The line is cut just behind the type, so "x = Gauge32: 17" becomes "x = Gauge32: ". The
        // name and type are still compared, and only the number is ignored.
        for (const char* moving : {" = Counter32: ", " = Counter64: ", " = Gauge32: ", " = Timeticks: "}) {
            const std::size_t at = line.find(moving);
            if (at != std::string::npos)
                line.resize(at + std::strlen(moving));
        }
    }
    return out;
}

TEST_F(SnmpPeers, MorvSnmpV2cPrintsWhatNetSnmpPrints)
{
    // In SNMPv2c a missing object is marked in its own binding, so a get for one still succeeds
    // and prints a line. In the bulkget row the first name is asked once and the other two up to
    // four times each, giving at most 1 + 2 * 4 = 9 lines.
    struct Row {
        const char* name;
        QStringList ours;
        QStringList theirs;
    } rows[] = {
        {"get with the exceptions",
         {"-v", "2c", "get", "127.0.0.1", "1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.1.3.99", "1.3.6.1.2.1.99.1.0"},
         {"snmpget", "-v2c", "-c", "public", "-On", "127.0.0.1", "1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.1.3.99",
          "1.3.6.1.2.1.99.1.0"}},
        {"getnext past the end", {"-v", "2c", "getnext", "127.0.0.1:161", "1.3.6.1.2.1.1.1", "2.99"},
         {"snmpgetnext", "-v2c", "-c", "public", "-On", "127.0.0.1", "1.3.6.1.2.1.1.1", "2.99"}},
        {"walk", {"-v", "2c", "walk", "127.0.0.1", "1.3.6.1.2.1.1"},
         {"snmpwalk", "-v2c", "-c", "public", "-On", "127.0.0.1", "1.3.6.1.2.1.1"}},
        {"walk to the end of the view", {"-v", "2c", "walk", "127.0.0.1", "1.3.6.1.6.3.16.1.5"},
         {"snmpwalk", "-v2c", "-c", "public", "-On", "127.0.0.1", "1.3.6.1.6.3.16.1.5"}},
        {"bulkget", {"--non-repeaters", "1", "--repetitions", "4", "bulkget", "127.0.0.1", "1.3.6.1.2.1.1.1",
                     "1.3.6.1.2.1.2.2.1.2", "1.3.6.1.2.1.4.20.1.1"},
         {"snmpbulkget", "-v2c", "-c", "public", "-On", "-Cn1", "-Cr4", "127.0.0.1", "1.3.6.1.2.1.1.1",
          "1.3.6.1.2.1.2.2.1.2", "1.3.6.1.2.1.4.20.1.1"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Result ours = morvSnmp(row.ours);
        QStringList theirsArgs = row.theirs;
        const QString program = theirsArgs.takeFirst();
        const Result theirs = runTool(program, theirsArgs, dir->path());
        ASSERT_EQ(theirs.exitCode, 0) << theirs.err;
        EXPECT_EQ(ours.exitCode, 0) << ours.err;
        // The two programs ask one after the other, so uptime and counters may have moved on
        // between the runs.
        EXPECT_EQ(steadyLines(ours.out), steadyLines(theirs.out));
        EXPECT_FALSE(ours.out.empty());
    }
}

// The whole of MIB-2 (less what changes while it is walked) walked by each tool, line for line.
TEST_F(SnmpPeers, WholeMib2WalksAsNetSnmpWalksIt)
{
    // The second row gives morv-snmp no --repetitions and compares it with -Cr10, which pins down
    // its default. The output must not depend on how many objects travel in one response.
    struct Row {
        const char* name;
        QStringList ours;
        QStringList theirs;
    } rows[] = {
        {"walk -v1", {"--community", "steady", "walk", "127.0.0.1", "1.3.6.1.2.1"},
         {"snmpwalk", "-v1", "-c", "steady", "-On", "127.0.0.1", "1.3.6.1.2.1"}},
        {"bulkwalk, repetitions 10", {"--community", "steady", "bulkwalk", "127.0.0.1", "1.3.6.1.2.1"},
         {"snmpbulkwalk", "-v2c", "-c", "steady", "-On", "-Cr10", "127.0.0.1", "1.3.6.1.2.1"}},
        {"bulkwalk, repetitions 50",
         {"--community", "steady", "--repetitions", "50", "bulkwalk", "127.0.0.1", "1.3.6.1.2.1"},
         {"snmpbulkwalk", "-v2c", "-c", "steady", "-On", "-Cr50", "127.0.0.1", "1.3.6.1.2.1"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A full walk takes many exchanges, hence two minutes instead of the usual 20 seconds.
        const Result ours = morvSnmp(row.ours, 120000);
        QStringList theirsArgs = row.theirs;
        const QString program = theirsArgs.takeFirst();
        const Result theirs = runTool(program, theirsArgs, dir->path(), 120000);
        ASSERT_EQ(theirs.exitCode, 0) << theirs.err;
        EXPECT_EQ(ours.exitCode, 0) << ours.err;
        const auto oursLines = steadyLines(ours.out);
        const auto theirLines = steadyLines(theirs.out);
        // Guards against a view so small that the comparison would prove little.
        EXPECT_GT(theirLines.size(), 100u);
        EXPECT_EQ(oursLines.size(), theirLines.size());
        // Reports the first difference only. After one missing line all later ones are shifted and
        // would differ too. The bound is the shorter output, as the sizes may differ.
        for (std::size_t i = 0; i < std::min(oursLines.size(), theirLines.size()); ++i) {
            if (oursLines[i] != theirLines[i]) {
                ADD_FAILURE() << "line " << i + 1 << ": ours " << oursLines[i] << "\n theirs " << theirLines[i];
                break;
            }
        }
    }
}

// Port numbers just outside the valid range, 0 and 65536, are refused like any other bad argument,
// before anything is sent.
TEST_F(SnmpPeers, MorvSnmpVersionOptionsAndAgentPort)
{
    // A bulk command takes SNMPv2c; asking for it with -v 1 is bad usage, as are bad ports and counts.
    for (const QStringList& bad :
         {QStringList{"-v", "1", "bulkget", "127.0.0.1", "1.3"}, QStringList{"-v", "3", "get", "127.0.0.1", "1.3"},
          QStringList{"get", "127.0.0.1:0", "1.3"}, QStringList{"get", "127.0.0.1:65536", "1.3"},
          QStringList{"--repetitions", "0", "bulkwalk", "127.0.0.1", "1.3"},
          QStringList{"--retries", "x", "get", "127.0.0.1", "1.3"}}) {
        SCOPED_TRACE(bad.join(' ').toStdString());
        const Result r = morvSnmp(bad);
        EXPECT_EQ(r.exitCode, 64);
        EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
    }
    // Nothing answers on port 1161: one send and --retries 2 more, then "no answer".
    const Result silent = morvSnmp({"--timeout", "200", "--retries", "2", "-v", "2c", "get", "127.0.0.1:1161",
                                    "1.3.6.1.2.1.1.1.0"});
    EXPECT_EQ(silent.exitCode, 1);
    EXPECT_NE(silent.err.find("no answer"), std::string::npos) << silent.err;
}

// snmptrap -v 2c and snmpinform reach a registration by their snmpTrapOID.0; the inform is
// acknowledged (snmpinform exits 0 only on its Response), a notification under no registration is
// not delivered.
TEST_F(SnmpPeers, SnmpV2TrapsAndInformsReachTheirRegistration)
{
    ASSERT_EQ(OVSnmpInit(), 0);
    // Nine numbers that both notifications below extend by one more, 3 for the trap and 4 for the
    // inform.
    const uint32_t linkDownPrefix[] = {1, 3, 6, 1, 6, 3, 1, 1, 5};
    ASSERT_EQ(OVSnmpTrapInit(window, linkDownPrefix, 9), 0);
    struct Row {
        const char* name;
        QStringList command;
        uint16_t type;
    } rows[] = {
        {"snmptrap -v 2c", {"snmptrap", "-v", "2c", "-c", "public", "127.0.0.1:162", "1234", ".1.3.6.1.6.3.1.1.5.3",
                            ".1.3.6.1.2.1.2.2.1.1.2", "i", "2"}, SNMP_PDU_TRAPV2},
        {"snmpinform", {"snmpinform", "-v", "2c", "-c", "public", "-t", "2", "-r", "0", "127.0.0.1:162", "1234",
                        ".1.3.6.1.6.3.1.1.5.4", ".1.3.6.1.2.1.2.2.1.1.2", "i", "2"}, SNMP_PDU_INFORM},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        notes.clear();
        QStringList args = row.command;
        const QString program = args.takeFirst();
        // Not run through runTool, which would block this process. snmpinform waits for a Response
        // that the module sends from here while events are being processed.
        QProcess sender;
        sender.setProcessEnvironment(toolEnvironment(dir->path()));
        sender.start(program, args);
        ASSERT_TRUE(sender.waitForStarted(5000));
        // The notification is announced while the sender (an inform's) waits for its Response.
        ASSERT_TRUE(morv::test::WaitUntil([] { return !notes.empty(); }, 5000)) << "no notification";
        ASSERT_TRUE(morv::test::WaitUntil([&] { return sender.state() == QProcess::NotRunning; }, 5000));
        EXPECT_EQ(sender.exitCode(), 0) << sender.readAllStandardError().toStdString();
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0].message, static_cast<uint32_t>(WM_SNMP_TRAP));
        // The sender has already ended with 0 at this point, so the acknowledgement does not wait
        // for the client to receive the entry.
        EXPECT_EQ(OVSnmpReceive(notes[0].id, copyOut), 0);
        EXPECT_EQ(received.type, row.type);
        // Two bindings come before the one given on the command line: the uptime, where 1234
        // hundredths are 12.34 s, and the notification's OID.
        ASSERT_EQ(received.lines.size(), 3u);
        EXPECT_EQ(received.lines[0], ".1.3.6.1.2.1.1.3.0 = Timeticks: (1234) 0:00:12.34");
        EXPECT_EQ(received.lines[2], ".1.3.6.1.2.1.2.2.1.1.2 = INTEGER: 2");
        // The registration matched the snmpTrapOID.0, which the PDU carries as its enterprise.
        const std::string trapOid = row.type == SNMP_PDU_INFORM ? ".1.3.6.1.6.3.1.1.5.4" : ".1.3.6.1.6.3.1.1.5.3";
        EXPECT_EQ(received.lines[1], ".1.3.6.1.6.3.1.1.4.1.0 = OID: " + trapOid);
        EXPECT_EQ(morv::snmpclient::FormatOid(received.trap.enterprise, received.trap.enterpriseLength), trapOid);
    }
    // An inform under no registration is not acknowledged: snmpinform reports a timeout.
    notes.clear();
    const Result unregistered =
        runTool("snmpinform", {"-v", "2c", "-c", "public", "-t", "0.5", "-r", "0", "127.0.0.1:162", "1",
                               ".1.3.6.1.4.1.8072.9.9"},
                dir->path());
    EXPECT_NE(unregistered.exitCode, 0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(notes.empty());
}

// An InformRequest of snmpTrapOID linkUp with request-id `id`, as a sender builds it.
QByteArray informBytes(uint32_t id)
{
    // The length bytes are written by hand: 0x29 is 41, made up of one entry of 2 + 14 bytes and
    // one of 2 + 23. Changing a binding means adjusting its own length and this one.
    const QByteArray bindings = QByteArray::fromHex(
        "3029"
        "300e" "06082b06010201010300" "43023039"             // sysUpTime.0 = 12345
        "3017" "060a2b060106030101040100" "06092b0601060301010504"); // snmpTrapOID.0 = linkUp
    QByteArray pdu = QByteArray::fromHex("0204");
    // The id is written as four bytes, highest first, so 0x1234ABCD becomes 12 34 ab cd. The fixed
    // width keeps the message size the same for every id.
    for (int shift = 24; shift >= 0; shift -= 8)
        pdu.append(static_cast<char>((id >> shift) & 0xFF));
    pdu += QByteArray::fromHex("020100020100") + bindings;
    // Each length fits in a single byte because it is below 128: the PDU has 6 + 6 + 43 = 55 bytes
    // and the body 3 + 8 + 2 + 55 = 68. Longer contents would need the multi-byte length form.
    const QByteArray body = QByteArray::fromHex("020101") + QByteArray::fromHex("0406") + "public"
        + QByteArray::fromHex("a6") + static_cast<char>(pdu.size()) + pdu;
    return QByteArray::fromHex("30") + static_cast<char>(body.size()) + body;
}

// A sender whose Response was lost sends its inform again, with the same request-id: every copy is
// acknowledged, the registration hears of it once. The same request-id from another sender, or
// another request-id from the same sender, is another inform.
TEST_F(SnmpPeers, AnInformSentAgainIsAcknowledgedAgainAndDeliveredOnce)
{
    ASSERT_EQ(OVSnmpInit(), 0);
    const uint32_t linkPrefix[] = {1, 3, 6, 1, 6, 3, 1, 1, 5};
    ASSERT_EQ(OVSnmpTrapInit(window, linkPrefix, 9), 0);
    QUdpSocket first;
    QUdpSocket second;
    // Each socket keeps one port of its own for the whole test. Both use the same address, so the
    // port is what tells the two senders apart.
    ASSERT_TRUE(first.bind(QHostAddress::LocalHost, 0));
    ASSERT_TRUE(second.bind(QHostAddress::LocalHost, 0));
    // Sends `copies` copies of inform `id` from `sender`, each after the Response to the one before,
    // and returns the request-ids of the Responses.
    const auto send = [](QUdpSocket& sender, uint32_t id, int copies) {
        std::vector<QByteArray> responses;
        for (int i = 0; i < copies; ++i) {
            sender.writeDatagram(informBytes(id), QHostAddress::LocalHost, 162);
            // On a missing Response the loop stops, and the short result makes the size check at
            // the caller fail.
            if (!morv::test::WaitUntil([&] { return sender.hasPendingDatagrams(); }, 5000))
                break;
            // The whole datagram is kept, and isResponseTo looks into it for the id.
            const QByteArray response = sender.receiveDatagram().data();
            responses.push_back(response);
        }
        return responses;
    };
    // The id as it is encoded in the message, type and length byte first, so the match covers the
    // complete integer.
    const QByteArray idBytes = QByteArray::fromHex("02041234abcd");
    const auto isResponseTo = [&](const QByteArray& response) {
        // A search for the Response tag and the encoded id, not a full decoding of the message.
        return response.contains(QByteArray::fromHex("a2")) && response.contains(idBytes);
    };
    notes.clear();
    const std::vector<QByteArray> answered = send(first, 0x1234ABCD, 3);
    ASSERT_EQ(answered.size(), 3u);
    for (const QByteArray& response : answered)
        EXPECT_TRUE(isResponseTo(response)) << response.toHex().toStdString();
    // Lets a second announcement still in the queue arrive before the count is checked.
    QCoreApplication::processEvents();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].message, static_cast<uint32_t>(WM_SNMP_TRAP));
    EXPECT_EQ(OVSnmpReceive(notes[0].id, copyOut), 0);
    EXPECT_EQ(received.type, SNMP_PDU_INFORM);

    // Another sender with the same request-id, and the first with another: two more informs.
    ASSERT_EQ(send(second, 0x1234ABCD, 1).size(), 1u);
    ASSERT_EQ(send(first, 0x1234ABCE, 2).size(), 2u);
    QCoreApplication::processEvents();
    // `notes` has not been cleared since the first inform: one for it, one for the second sender,
    // and one for the two copies with the new id.
    EXPECT_EQ(notes.size(), 3u);
}

} // namespace
