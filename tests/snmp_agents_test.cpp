// SPDX-License-Identifier: Apache-2.0
// morv-snmp against small agents that answer in wrong ways, inside a private network namespace: an
// agent here is a socket on 127.0.0.1:161 in this process whose behaviour is one function from the
// request it received to the datagrams it sends back (from its own port, or from another port or
// address of loopback). Each row runs morv-snmp against one behaviour and checks what it prints
// and how it exits. Only loopback addresses are ever used.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QProcess>
#include <QTimer>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "snmp/morv_snmp.h"
#include "snmp/snmp_codec.h"
#include "tests/support/bytes.h"
#include "tests/support/private_network.h"
#include "tests/support/programs.h"
#include "tests/support/wait.h"
#include "tools/morv-snmp/format.h"

namespace {

using Bytes = std::vector<uint8_t>;
using morv::test::Cat;
using morv::test::Hex;
using morv::test::Tlv;

// The value becomes the shortest two's complement INTEGER: four octets, high octet first, from
// which a leading 00 or FF goes while the next octet's top bit already carries the same sign. So
// 300 is encoded as 01 2C, -1 as FF, and 128 keeps its zero as 00 80, because 80 alone would read
// as -128.
Bytes integer(int32_t value)
{
    Bytes out(4);
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (24 - 8 * i));
    while (out.size() > 1 && ((out[0] == 0 && !(out[1] & 0x80)) || (out[0] == 0xFF && (out[1] & 0x80))))
        out.erase(out.begin());
    return Tlv(0x02, out);
}

// Needs at least two components, since the first two share one subidentifier, 40 * first + second:
// 1.3 becomes 43, or 2B. Every later component is written in groups of seven bits.
Bytes oid(const std::vector<uint32_t>& components)
{
    Bytes content;
    auto put = [&](uint32_t v) {
        // The low seven bits go in first, without the continuation bit, so even zero gives one
        // octet. Higher groups are then put in front with bit 0x80 set: 200 leaves 48, then 81
        // goes before it, giving 81 48.
        Bytes groups{static_cast<uint8_t>(v & 0x7F)};
        for (v >>= 7; v; v >>= 7)
            groups.insert(groups.begin(), static_cast<uint8_t>(0x80 | (v & 0x7F)));
        content.insert(content.end(), groups.begin(), groups.end());
    };
    put(components[0] * 40 + components[1]);
    for (std::size_t i = 2; i < components.size(); ++i)
        put(components[i]);
    return Tlv(0x06, content);
}

// What an agent received: the PDU type, its id and the names asked for.
struct Request {
    uint16_t type = 0;
    int32_t id = 0;
    int32_t version = 0;
    // Holds a repetition count only if type is GetBulk; in other requests the same position in the
    // PDU is the error index.
    int32_t maxRepetitions = 0; // a GetBulk's (its error-index field)
    std::vector<std::vector<uint32_t>> names;
    std::vector<Bytes> values; // each binding's value element as sent
};

// A message around a PDU of any type with the given id and binding elements.
Bytes message(uint8_t pduType, int32_t id, const std::vector<Bytes>& bindings, int32_t status = 0)
{
    Bytes list;
    for (const Bytes& b : bindings)
        list = Cat({list, b});
    // The error index is always 0, even with a nonzero status. The type is not restricted to
    // responses, which lets a row send a request PDU back as if it were an answer.
    const Bytes pdu =
        Tlv(pduType, Cat({integer(id), integer(status), integer(0), Tlv(0x30, list)}));
    // Version 0 on the wire is SNMPv1, so rows built on this function need a client that speaks
    // v1; v2Response() is the SNMPv2c counterpart.
    return Tlv(0x30, Cat({Hex("02 01 00"), Tlv(0x04, Bytes{'p', 'u', 'b', 'l', 'i', 'c'}), pdu}));
}

// The value is a complete element with its own tag and length, and it is not checked here. That is
// how rows put in tags the codec does not know.
Bytes binding(const std::vector<uint32_t>& name, const Bytes& value)
{
    return Tlv(0x30, Cat({oid(name), value}));
}

// kA comes directly before kB in OID order. The walk rows depend on this: A then B is progress, B
// then A is a step backwards.
const std::vector<uint32_t> kA = {1, 3, 6, 1, 2, 1, 1, 1, 0};
const std::vector<uint32_t> kB = {1, 3, 6, 1, 2, 1, 1, 2, 0};
const Bytes kText = Hex("04 05 68 65 6C 6C 6F"); // "hello"

// The names asked for, each with a value, as a GetResponse.
Bytes answer(const Request& r, const Bytes& value = kText, std::size_t count = SIZE_MAX)
{
    // Bindings keep the order of the request, and count cuts the list from the end: with two names
    // asked for and a count of 1, just the first is answered, and a count of 0 gives a well-formed
    // response with an empty list.
    std::vector<Bytes> bindings;
    for (std::size_t i = 0; i < r.names.size() && i < count; ++i)
        bindings.push_back(binding(r.names[i], value));
    return message(SNMP_PDU_RESPONSE, r.id, bindings);
}

// One datagram an agent sends back, and where from.
struct Reply {
    Bytes bytes;
    // A reply leaves from the agent's own socket only while both port and address keep these
    // defaults; changing either makes sendReply() open another socket.
    quint16 fromPort = 161;
    const char* fromAddress = "127.0.0.1";
    int afterMs = 0; // sent this long after the request came
};
using Behaviour = std::function<std::vector<Reply>(const Request&)>;

Request readRequest(const Bytes& datagram)
{
    Request r;
    std::vector<SnmpVarBind> binds(SNMP_MAX_OID_LENGTH);
    SnmpPdu pdu = {};
    // The parser writes the bindings into storage the caller provides, so the vector has to live
    // as long as the PDU is read, and its size is passed along as the limit.
    pdu.varBinds = binds.data();
    if (morv::snmp::SnmpParseMessageVersion(pdu, datagram.data(), datagram.size(), binds.size(),
                                            r.version)
        != 0)
        ADD_FAILURE() << "the agent got a request it cannot read";
    r.type = pdu.type;
    r.id = pdu.requestId;
    r.maxRepetitions = pdu.errorIndex;
    for (uint16_t i = 0; i < pdu.varBindCount; ++i) {
        // The name is copied into the Request because binds ends with this function. The value's
        // memory block is released for each binding, as nothing else here would free it.
        r.names.emplace_back(binds[i].name, binds[i].name + binds[i].nameLength);
        MemBlockFree(binds[i].valueHandle);
    }
    return r;
}

// The agent on 127.0.0.1:161, and the sockets it may answer from instead.
class FakeAgent {
public:
    // Port 161 is bound for as long as the object lives, so two agents cannot exist at once. Tests
    // that use several create each in its own scope, and the port is free again before the next
    // bind.
    explicit FakeAgent(Behaviour behaviour) : behaviour_(std::move(behaviour))
    {
        EXPECT_TRUE(socket_.bind(QHostAddress("127.0.0.1"), 161)) << "port 161 is taken";
        QObject::connect(&socket_, &QUdpSocket::readyRead, [this] { serve(); });
    }
    // In order of arrival, including requests the behaviour leaves unanswered. Tests use it to
    // check what was sent, or that nothing was sent.
    std::vector<Request> requests;

private:
    void serve()
    {
        // All waiting datagrams are taken in one go, since Qt does not signal readyRead again for
        // datagrams that arrive while earlier ones are left unread.
        while (socket_.hasPendingDatagrams()) {
            Bytes datagram(static_cast<std::size_t>(socket_.pendingDatagramSize()));
            QHostAddress from;
            quint16 port = 0;
            socket_.readDatagram(reinterpret_cast<char*>(datagram.data()), datagram.size(), &from,
                                 &port);
            const Request request = readRequest(datagram);
            requests.push_back(request);
            for (const Reply& reply : behaviour_(request)) {
                // A delayed reply is captured by value because the loop's variables are gone when
                // the timer fires. The socket is the timer's context object, so a reply still
                // pending when the agent is destroyed is dropped instead of using a dead agent.
                if (reply.afterMs > 0)
                    QTimer::singleShot(reply.afterMs, &socket_,
                                       [this, reply, from, port] { sendReply(reply, from, port); });
                else
                    sendReply(reply, from, port);
            }
        }
    }
    void sendReply(const Reply& reply, const QHostAddress& to, quint16 port)
    {
        QUdpSocket* out = &socket_;
        std::unique_ptr<QUdpSocket> other;
        // A reply from elsewhere needs a socket bound to that source. It lives until the end of
        // this call, which is long enough for the one datagram, and the client sees a sender other
        // than the one it asked.
        if (reply.fromPort != 161 || std::strcmp(reply.fromAddress, "127.0.0.1") != 0) {
            other = std::make_unique<QUdpSocket>();
            EXPECT_TRUE(other->bind(QHostAddress(reply.fromAddress), reply.fromPort));
            out = other.get();
        }
        out->writeDatagram(reinterpret_cast<const char*>(reply.bytes.data()),
                           static_cast<qint64>(reply.bytes.size()), to, port);
    }
    Behaviour behaviour_;
    QUdpSocket socket_;
};

struct Result {
    // Stays -1 if the program did not start, had to be killed or crashed, so such a run cannot
    // match a row that expects an exit code of 0, 1, 2 or 64.
    int exitCode = -1;
    std::string out;
    std::string err;
    std::vector<std::string> lines;
};


// Runs a program while this thread's events (the agent's socket) go on; killed after limitMs.
Result run(const QString& path, const QStringList& args, int limitMs = 15000,
           const std::function<void()>& whileRunning = {})
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MIBS", "");
    // net-snmp's tools look for MIB files here; a directory that does not exist keeps the files
    // installed on the machine from changing what snmpget prints.
    env.insert("MIBDIRS", "/nonexistent");
    p.setProcessEnvironment(env);
    p.start(path, args);
    Result r;
    if (!p.waitForStarted(5000)) {
        r.err = "did not start";
        return r;
    }
    // `whileRunning` is called at least every 10 ms until the program ends.
    const bool ended = morv::test::WaitUntil(
        [&] {
            // The state is tested before the callback, so whileRunning is not called again once
            // the program is seen to have ended.
            if (p.state() == QProcess::NotRunning)
                return true;
            if (whileRunning)
                whileRunning();
            return false;
        },
        limitMs, 10);
    if (!ended) {
        // Waiting after the kill lets the process be reaped before QProcess is destroyed. Output
        // written so far is not collected, so only the error text tells what happened.
        p.kill();
        p.waitForFinished();
        r.err = "did not finish";
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput().toStdString();
    r.err = p.readAllStandardError().toStdString();
    r.lines = morv::test::SplitLines(r.out);
    return r;
}

Result morvSnmp(const QStringList& args, int limitMs = 15000)
{
    return run(morv::test::ProgramPath("morv-snmp"), args, limitMs);
}

// The answer, then nothing more.
std::vector<Reply> once(Bytes bytes)
{
    return {Reply{std::move(bytes)}};
}

const char* const kLineA = ".1.3.6.1.2.1.1.1.0 = STRING: \"hello\"";
const char* const kLineB = ".1.3.6.1.2.1.1.2.0 = STRING: \"hello\"";

TEST(SnmpAgents, MorvSnmpAgainstAgentsThatAnswerWrongly)
{
    // A timeout far above the run's limit: an answer that arrives must be acted on at once.
    const QStringList wait = {"--timeout", "60000"};
    struct Row {
        const char* name;
        QStringList args;
        Behaviour agent;
        int exitCode;
        std::vector<std::string> lines;
        // An empty string is the strict case: standard error must then be empty. Any other text
        // only has to occur somewhere in it.
        const char* stderrHas;
    } rows[] = {
        {"getnext answers that cycle end the walk",
         wait + QStringList{"walk", "127.0.0.1", "1.3.6.1.2.1.1"},
         [](const Request& r) {
             // The walk asks for the root and gets A, asks after A and gets B, asks after B and
             // gets A again. The third answer is refused, so two lines are printed before the
             // error.
             const bool afterA = r.names[0] == kA;
             return once(message(SNMP_PDU_RESPONSE, r.id, {binding(afterA ? kB : kA, kText)}));
         },
         2, {kLineA, kLineB}, "OID not increasing: .1.3.6.1.2.1.1.2.0 >= .1.3.6.1.2.1.1.1.0"},
        {"the same name twice ends the walk",
         wait + QStringList{"walk", "127.0.0.1", "1.3.6.1.2.1.1"},
         [](const Request& r) {
             return once(message(SNMP_PDU_RESPONSE, r.id, {binding(kA, kText)}));
         },
         2, {kLineA}, "OID not increasing"},
        {"getnext answers that go backwards",
         wait + QStringList{"walk", "127.0.0.1", "1.3.6.1.2.1.1"},
         [](const Request& r) {
             // The root 1.3.6.1.2.1.1 has seven components while kA and kB have nine, so the
             // length tells the first request from the later ones. The first answer is B, the next
             // is A, which sorts before it.
             const bool root = r.names[0].size() == 7;
             return once(message(SNMP_PDU_RESPONSE, r.id, {binding(root ? kB : kA, kText)}));
         },
         2, {kLineB}, "OID not increasing: .1.3.6.1.2.1.1.2.0 >= .1.3.6.1.2.1.1.1.0"},
        {"a set answered with fewer bindings",
         wait + QStringList{"set", "127.0.0.1", "1.3.6.1.2.1.1.1.0", "s", "hello",
                            "1.3.6.1.2.1.1.2.0", "s", "world"},
         [](const Request& r) { return once(answer(r, kText, 1)); }, 2, {kLineA},
         "answered 1 of the 2 bindings"},
        {"a get of two answered with one",
         wait + QStringList{"get", "127.0.0.1", "1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.1.2.0"},
         [](const Request& r) { return once(answer(r, kText, 1)); }, 2, {kLineA},
         "answered 1 of the 2 bindings"},
        {"a get answered with none",
         wait + QStringList{"get", "127.0.0.1", "1.3.6.1.2.1.1.1.0"},
         [](const Request& r) { return once(answer(r, kText, 0)); }, 2, {},
         "answered 0 of the 1 bindings"},
        {"the request reflected back",
         wait + QStringList{"get", "127.0.0.1", "1.3.6.1.2.1.1.1.0"},
         [](const Request& r) {
             // The id and the name match the request; only the PDU type shows that this is no
             // response. It has to end the run with an error at once, not be waited out.
             return once(message(SNMP_PDU_GET, r.id, {binding(kA, Hex("05 00"))}));
         },
         1, {}, "answer from 127.0.0.1 could not be read (4062)"},
        {"two answers, the second with fewer bindings",
         wait + QStringList{"get", "127.0.0.1", "1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.1.2.0"},
         [](const Request& r) {
             // The first answer is complete and ends the get, so the short one behind it must
             // change neither the output nor the exit code.
             return std::vector<Reply>{{answer(r)}, {answer(r, kText, 1)}};
         },
         0, {kLineA, kLineB}, ""},
        {"two answers, the second unreadable",
         wait + QStringList{"get", "127.0.0.1", "1.3.6.1.2.1.1.1.0"},
         [](const Request& r) {
             return std::vector<Reply>{{answer(r)}, {answer(r, Hex("46 01 00"))}};
         },
         0, {kLineA}, ""},
        {"more bindings than asked",
         wait + QStringList{"get", "127.0.0.1", "1.3.6.1.2.1.1.1.0"},
         [](const Request& r) {
             return once(message(SNMP_PDU_RESPONSE, r.id, {binding(kA, kText), binding(kB, kText)}));
         },
         1, {}, "answer from 127.0.0.1 could not be read (4071)"},
        {"a binding with octets after its value",
         wait + QStringList{"get", "127.0.0.1", "1.3.6.1.2.1.1.1.0"},
         [](const Request& r) {
             // The extra element lies inside the binding's own SEQUENCE, so all the outer lengths
             // are still right and only a check that the binding ends after its value can notice
             // it.
             return once(message(SNMP_PDU_RESPONSE, r.id,
                                 {Tlv(0x30, Cat({oid(kA), kText, Hex("05 00")}))}));
         },
         1, {}, "could not be read (4071)"},
        {"an unknown value tag",
         wait + QStringList{"get", "127.0.0.1", "1.3.6.1.2.1.1.1.0"},
         [](const Request& r) { return once(answer(r, Hex("46 01 00"))); }, 1, {},
         "could not be read (4071)"},
        {"the answer from another port of the agent",
         {"--timeout", "600", "get", "127.0.0.1", "1.3.6.1.2.1.1.1.0"},
         [](const Request& r) { return std::vector<Reply>{{answer(r), 1161}}; }, 1, {},
         "no answer from 127.0.0.1"},
        {"the answer from another host",
         {"--timeout", "600", "get", "127.0.0.1", "1.3.6.1.2.1.1.1.0"},
         [](const Request& r) { return std::vector<Reply>{{answer(r), 161, "127.0.0.2"}}; }, 1,
         {}, "no answer from 127.0.0.1"},
        {"a forged answer first, the agent's after it",
         wait + QStringList{"get", "127.0.0.1", "1.3.6.1.2.1.1.1.0"},
         [](const Request& r) {
             // The first reply has the right id and name but the text "X" and another source
             // address. If the client did not compare the source, it would print X in place of
             // hello.
             return std::vector<Reply>{{answer(r, Hex("04 01 58")), 161, "127.0.0.3"}, {answer(r)}};
         },
         0, {kLineA}, ""},
        {"a broadcast answered twice, the second with an empty binding list",
         {"--broadcast", "--timeout", "800", "get", "127.0.0.1", "1.3.6.1.2.1.1.1.0"},
         [](const Request& r) {
             // A broadcast goes on collecting until its 800 ms are over, so the reply sent after
             // 300 ms from a second address still counts: the first agent's line is printed, and
             // the empty answer turns the exit code into 2.
             return std::vector<Reply>{{answer(r)}, {answer(r, kText, 0), 161, "127.0.0.2", 300}};
         },
         2, {kLineA}, "answered 0 of the 1 bindings"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Created before the program starts and destroyed at the end of the row, so a late
        // datagram of one row cannot be answered by the behaviour of the next.
        FakeAgent agent(row.agent);
        const Result r = morvSnmp(row.args);
        EXPECT_EQ(r.exitCode, row.exitCode) << r.err;
        EXPECT_EQ(r.lines, row.lines) << r.out;
        // An empty expectation means nothing at all on standard error.
        if (row.stderrHas[0] == '\0')
            EXPECT_EQ(r.err, "");
        else
            EXPECT_NE(r.err.find(row.stderrHas), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("no answer from \n"), std::string::npos);
    }
}

TEST(SnmpAgents, RequestsThatCannotBeBuiltAreBadUsage)
{
    QStringList thousandNames = {"get", "127.0.0.1"};
    for (int i = 0; i < 1000; ++i)
        thousandNames << QString("1.3.6.1.4.1.99999.%1").arg(i);
    struct Row {
        const char* name;
        QStringList args;
        const char* stderrHas;
    } rows[] = {
        {"a component of 2^28", {"get", "127.0.0.1", "1.3.6.268435456"}, "2^28 or more"},
        {"a one-component OID", {"get", "127.0.0.1", "1"}, "at least two components"},
        {"a first component of 3", {"get", "127.0.0.1", "3.1"}, "0, 1 or 2"},
        {"an OID value of 2^28",
         {"set", "127.0.0.1", "1.3.6.1.2.1.1.2.0", "o", "1.3.268435456"}, "2^28 or more"},
        {"a 10 KB string",
         {"set", "127.0.0.1", "1.3.6.1.2.1.1.6.0", "s", QString(10000, 'x')}, "(4031)"},
        {"a thousand names", thousandNames, "(4031)"},
        {"a walk of a broadcast", {"--broadcast", "walk", "127.0.0.1", "1.3.6.1"},
         "cannot be used with walk"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The agent answers nothing and is there to record: its list staying empty shows that the
        // arguments were rejected before any datagram went out.
        FakeAgent agent([](const Request&) { return std::vector<Reply>{}; });
        const Result r = morvSnmp(row.args);
        EXPECT_EQ(r.exitCode, 64) << r.err;
        EXPECT_EQ(morv::test::SplitLines(r.err).size(), 1u) << r.err;
        EXPECT_NE(r.err.find(row.stderrHas), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty());
        EXPECT_TRUE(agent.requests.empty()) << "sent although it is bad usage";
    }

    // A name of more than 64 content octets can be asked for, as it can be read.
    std::vector<uint32_t> longName(40, 200000);
    // The first two components must form a valid start, so they become 1.3 and take one octet.
    // Each of the other 38 is 200000, which needs three groups of seven bits, so the content is 1
    // + 38 * 3 = 115 octets.
    longName[0] = 1;
    longName[1] = 3;
    const QString longText =
        QString::fromStdString(morv::snmpclient::FormatOid(longName.data(), longName.size()));
    FakeAgent agent([](const Request& r) { return once(answer(r)); });
    const Result r = morvSnmp({"get", "127.0.0.1", longText});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.lines, std::vector<std::string>{longText.toStdString() + " = STRING: \"hello\""});
}

TEST(SnmpAgents, RequestIdsStartAtADifferentPlaceInEachProcess)
{
    FakeAgent agent([](const Request& r) { return once(answer(r)); });
    std::set<int32_t> ids;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(morvSnmp({"get", "127.0.0.1", "1.3.6.1.2.1.1.1.0"}).exitCode, 0);
    // Exactly three means one request per process. A resend would add an entry with an id that may
    // repeat, and the comparison below would then say nothing about where each process starts.
    ASSERT_EQ(agent.requests.size(), 3u);
    for (const Request& r : agent.requests)
        ids.insert(r.id);
    EXPECT_EQ(ids.size(), 3u) << "two processes began with the same id";
    EXPECT_EQ(ids.count(1), 0u);
}

// Values of every type the codec knows, printed by morv-snmp and by net-snmp's snmpget from the
// same agent: line for line the same.
TEST(SnmpAgents, EveryValueTypePrintsAsSnmpgetPrintsIt)
{
    const char* const values[] = {
        "02 01 FF", "02 04 7F FF FF FF", "41 05 00 FF FF FF FF", "41 01 FF", "42 01 07",
        "43 04 00 01 51 80", "43 01 FF", "05 00", "06 03 2B 06 01", "06 02 81 34", "40 04 7F 00 00 01",
        "04 00", "04 05 68 65 6C 6C 6F", "04 03 41 0A 42", "04 02 00 1A",
        "04 10 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F",
        "04 11 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10",
        "04 20 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F",
        "44 00", "44 02 01 02", "44 10 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F",
        "44 07 9F 78 04 C1 20 00 00", "44 0B 9F 79 08 40 09 21 FB 54 44 2D 18",
        "44 08 9F 76 05 01 00 00 00 00", "44 04 9F 7A 01 FF", "44 05 9F 7B 02 01 FF",
    };
    for (const char* value : values) {
        SCOPED_TRACE(value);
        const Bytes element = Hex(value);
        FakeAgent agent([element](const Request& r) { return once(answer(r, element)); });
        const Result ours = morvSnmp({"get", "127.0.0.1", "1.3.6.1.2.1.1.1.0"});
        // Version 1 matches what message() builds, -On prints numeric OIDs as morv-snmp does, and
        // with no retries a lost answer fails after two seconds.
        const Result theirs =
            run("snmpget", {"-v1", "-c", "public", "-On", "-t", "2", "-r", "0", "127.0.0.1",
                            "1.3.6.1.2.1.1.1.0"});
        // Without a good run of snmpget there is nothing to compare with, so the test stops here
        // instead of going on to the next value.
        ASSERT_EQ(theirs.exitCode, 0) << theirs.err;
        EXPECT_EQ(ours.exitCode, 0) << ours.err;
        EXPECT_EQ(ours.out, theirs.out);
    }
}

// Sends Trap-PDUs (or any datagram) to port 162 until morv-snmp has ended.
TEST(SnmpAgents, TrapsStopAtTheCountAndOtherPdusOnTheTrapPortAreNoTraps)
{
    // A Trap-PDU has fields of its own (enterprise, agent address, generic and specific trap,
    // timestamp, then the bindings) in place of id, status and index, so message() cannot build
    // it.
    const Bytes trap = Tlv(
        0x30, Cat({Hex("02 01 00 04 06 70 75 62 6C 69 63"),
                   Tlv(0xA4, Cat({oid({1, 3, 6, 1, 4, 1, 8072}), Hex("40 04 7F 00 00 01 02 01 06 02 01 01 43 01 63"),
                                  Tlv(0x30, binding(kA, Hex("02 01 07")))}))}));
    QUdpSocket sender;
    struct Row {
        const char* name;
        QStringList args;
        Bytes datagram;
        int burst;
        int exitCode;
        // A printed trap takes two lines, so a count of 3 gives 6. The bursts are larger than the
        // count, which shows that traps already queued behind the last one wanted are not printed.
        std::size_t lines;
    } rows[] = {
        {"two back to back for a count of one", {"traps", "--count", "1"}, trap, 2, 0, 2},
        {"bursts of five for a count of three", {"traps", "--count", "3"}, trap, 5, 0, 6},
        {"requests on the trap port", {"--timeout", "1500", "traps"},
         message(SNMP_PDU_GET, 77, {binding(kA, Hex("05 00"))}), 3, 1, 0},
        // Longer than the 3000 ms such a datagram once waited in the table before its expiry
        // was announced as an answer.
        {"answers without bindings on the trap port", {"--timeout", "4000", "traps"},
         message(SNMP_PDU_RESPONSE, 78, {}), 3, 1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QElapsedTimer pace;
        pace.start();
        const Result r = run(morv::test::ProgramPath("morv-snmp"), row.args, 15000, [&] {
            // The callback comes about every 10 ms, so this spaces the bursts 200 ms apart. They
            // are repeated because a datagram sent before the program has opened port 162 is lost.
            if (pace.elapsed() < 200)
                return;
            pace.restart();
            for (int i = 0; i < row.burst; ++i)
                sender.writeDatagram(reinterpret_cast<const char*>(row.datagram.data()),
                                     static_cast<qint64>(row.datagram.size()),
                                     QHostAddress::LocalHost, 162);
        });
        EXPECT_EQ(r.exitCode, row.exitCode) << r.err;
        EXPECT_EQ(r.lines.size(), row.lines) << r.out;
        // These runs ask no agent anything, so a timeout on the trap port must not be reported as
        // a missing answer.
        EXPECT_EQ(r.err.find("no answer from"), std::string::npos) << r.err;
    }
}

// ---- SNMPv2c: a bulk walk against an agent that cannot answer large GetBulks ----------------

// An SNMPv2c Response with the given bindings.
Bytes v2Response(int32_t id, const std::vector<Bytes>& bindings, int32_t status = 0)
{
    Bytes list;
    for (const Bytes& b : bindings)
        list = Cat({list, b});
    const Bytes pdu = Tlv(SNMP_PDU_RESPONSE, Cat({integer(id), integer(status), integer(0), Tlv(0x30, list)}));
    // Version 1 on the wire is SNMPv2c. Apart from this and the fixed PDU type the layout is that
    // of message().
    return Tlv(0x30, Cat({Hex("02 01 01"), Tlv(0x04, Bytes{'p', 'u', 'b', 'l', 'i', 'c'}), pdu}));
}

// The agent's MIB: 1.3.6.1.4.1.99.1.1 to .1.40, each a string "v<N>".
constexpr uint32_t kObjects = 40;
std::vector<uint32_t> object(uint32_t n)
{
    return {1, 3, 6, 1, 4, 1, 99, 1, n};
}
// The binding that follows `name` in the MIB, or endOfMibView under `name` past its end.
Bytes nextBinding(std::vector<uint32_t>& name)
{
    uint32_t n = 1;
    // Only a name with the shape object() gives continues the count; the size is tested first so
    // that index 6 and 8 exist. The walk's root has seven components and therefore starts at v1,
    // while a name ending in 12 leads to v13.
    if (name.size() == 9 && name[6] == 99)
        n = name[8] + 1;
    // The name is left as it is, so further calls repeat the same end marker. A GetBulk that runs
    // past the last object is filled up this way.
    if (n > kObjects)
        return binding(name, Hex("82 00"));
    // The caller's name moves on, so calling this repeatedly with one variable yields consecutive
    // objects, as a GetBulk answer needs.
    name = object(n);
    const std::string text = "v" + std::to_string(n);
    return binding(name, Tlv(0x04, Bytes(text.begin(), text.end())));
}

TEST(SnmpAgents, BulkWalkHalvesItsRepetitionsWhenTheAnswerIsTooBigOrMissing)
{
    struct Row {
        const char* name;
        uint32_t largest;     // the most repetitions the agent answers
        bool silent;          // beyond that: no answer at all, else tooBig
        // The walk starts at 10 and halves with integer division: 10 is over 8 and refused, 5 is
        // accepted. With a limit of 0 it goes on through 2 and 1 before GetNext takes over.
        std::vector<int32_t> repetitions; // the first GetBulks' max-repetitions, in order
    } rows[] = {
        {"tooBig beyond 8", 8, false, {10, 5}},
        {"no answer beyond 8", 8, true, {10, 5}},
        {"tooBig for every GetBulk: down to GetNext", 0, false, {10, 5, 2, 1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeAgent agent([&](const Request& r) -> std::vector<Reply> {
            if (r.version != SNMP_V2C || r.names.size() != 1)
                return {};
            // A copy, because nextBinding() advances it and the request is const.
            std::vector<uint32_t> name = r.names[0];
            if (r.type == SNMP_PDU_GETNEXT)
                return once(v2Response(r.id, {nextBinding(name)}));
            if (r.type != SNMP_PDU_GETBULK)
                return {};
            if (static_cast<uint32_t>(r.maxRepetitions) > row.largest) {
                if (row.silent)
                    return {};
                return once(v2Response(r.id, {binding(name, Hex("05 00"))}, SNMP_ERROR_TOO_BIG));
            }
            std::vector<Bytes> bindings;
            // With 5 repetitions, eight answers cover v1 to v40. The ninth holds five end markers,
            // of which the walk must print one.
            for (int32_t i = 0; i < r.maxRepetitions; ++i)
                bindings.push_back(nextBinding(name));
            return once(v2Response(r.id, bindings));
        });
        // No retries means each refused GetBulk is sent once, so the recorded requests show the
        // halving directly; the short timeout is what the silent row waits before it tries a
        // smaller count.
        const Result r = morvSnmp({"--timeout", "300", "--retries", "0", "bulkwalk", "127.0.0.1",
                                   "1.3.6.1.4.1.99"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::vector<std::string> expected;
        for (uint32_t n = 1; n <= kObjects; ++n)
            expected.push_back(".1.3.6.1.4.1.99.1." + std::to_string(n) + " = STRING: \"v" + std::to_string(n) + "\"");
        expected.push_back(".1.3.6.1.4.1.99.1.40 = No more variables left in this MIB View (It is past the end "
                           "of the MIB tree)");
        EXPECT_EQ(r.lines, expected);
        // Guards the indexing below: with fewer requests than expected the loop would read past
        // the end of the vector.
        ASSERT_GE(agent.requests.size(), row.repetitions.size());
        for (std::size_t i = 0; i < row.repetitions.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(agent.requests[i].type, SNMP_PDU_GETBULK);
            EXPECT_EQ(agent.requests[i].maxRepetitions, row.repetitions[i]);
        }
        // Once halved, the walk keeps its repetitions; with none left it goes on with GetNext.
        const Request& last = agent.requests.back();
        // The last request shows the state the walk settled in. A walk that raised its count again
        // after a success would end with something other than 5.
        if (row.largest == 0) {
            EXPECT_EQ(last.type, SNMP_PDU_GETNEXT);
        } else {
            EXPECT_EQ(last.type, SNMP_PDU_GETBULK);
            EXPECT_EQ(last.maxRepetitions, 5);
        }
    }
}

} // namespace
