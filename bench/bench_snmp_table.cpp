// SPDX-License-Identifier: Apache-2.0
// What a send, its answer and its receive cost with 100,000 requests outstanding, against the same
// with 10 outstanding, measured side by side in one run. The answer goes through the same handling
// as a datagram read from the request socket; notifications go to a real window.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>

#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/msgwindow.h"
#include "snmp/morv_snmp.h"
#include "snmp/request_table.h"
#include "snmp/snmp_codec.h"
#include "snmp/snmp_module.h"

namespace {

using namespace morv::snmp;

MorvWindow window = nullptr;
const uint32_t kSysDescr[] = {1, 3, 6, 1, 2, 1, 1, 1, 0};
const uint8_t kCommunity[] = {'p', 'u', 'b', 'l', 'i', 'c'};

intptr_t quietProc(MorvWindow w, uint32_t m, uintptr_t wp, intptr_t lp)
{
    return morv::defWindowProc(w, m, wp, lp);
}

SnmpContext context()
{
    SnmpContext c = {};
    std::memcpy(c.community, kCommunity, sizeof kCommunity);
    c.communityLength = sizeof kCommunity;
    c.timeout = 3600000; // nothing expires during the run
    c.window = window;
    return c;
}

struct Message {
    SnmpPdu pdu = {};
    SnmpVarBind bind = {};
    uint8_t bytes[SNMP_MAX_MESSAGE_SIZE];
    uint16_t length = 0;
    explicit Message(uint16_t type)
    {
        std::memcpy(bind.name, kSysDescr, sizeof kSysDescr);
        bind.nameLength = 9;
        bind.type = SNMP_TYPE_NULL;
        pdu.type = type;
        pdu.peer.sin_family = AF_INET;
        pdu.peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        pdu.varBinds = &bind;
        pdu.varBindCount = 1;
    }
    void build(uint32_t id)
    {
        pdu.requestId = static_cast<int32_t>(id);
        SnmpBuildMessage(kCommunity, sizeof kCommunity, pdu, bytes, length);
    }
};

// Fills the table with `outstanding` waiting requests.
void fill(std::size_t outstanding)
{
    SnmpRemoveAllRequests();
    Message request(SNMP_PDU_GET);
    const SnmpContext c = context();
    for (std::size_t i = 0; i < outstanding; ++i) {
        request.build(SnmpNextRequestId());
        SnmpStoreRequest(c, request.pdu, request.bytes, request.length);
    }
}

int ignore(SnmpPdu*, SnmpRequestEntry*)
{
    return 0;
}

// One request's life: sent (id, encoding, store), answered (the datagram handling), received.
// With `answerOldest` each answer is for the oldest outstanding request rather than the one just
// sent, as when answers trail their requests: with 100,000 outstanding, its entry is long out of
// cache.
void RunSendAnswerReceive(benchmark::State& state, bool answerOldest)
{
    const auto outstanding = static_cast<uint32_t>(state.range(0));
    SnmpSetRequestIdCounterForTesting(0);
    fill(outstanding);
    Message request(SNMP_PDU_GET);
    Message answer(SNMP_PDU_RESPONSE);
    answer.bind.type = SNMP_TYPE_OCTET_STRING;
    answer.bind.value = const_cast<char*>("Linux");
    answer.bind.valueLength = 5;
    const SnmpContext c = context();
    sockaddr_in agent = {};
    agent.sin_family = AF_INET;
    agent.sin_port = htons(161);
    agent.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::size_t sinceDrain = 0;
    for (auto _ : state) {
        const uint32_t id = SnmpNextRequestId();
        request.build(id);
        SnmpStoreRequest(c, request.pdu, request.bytes, request.length);
        const uint32_t answered = answerOldest ? id - outstanding : id;
        answer.build(answered);
        SnmpHandleAnswerDatagram(answer.bytes, answer.length, agent);
        benchmark::DoNotOptimize(OVSnmpReceive(answered, ignore));
        if (++sinceDrain == 4096) {
            state.PauseTiming();
            QCoreApplication::processEvents(); // the posted notifications
            sinceDrain = 0;
            state.ResumeTiming();
        }
    }
    QCoreApplication::processEvents();
    if (SnmpRequestCount() != outstanding)
        state.SkipWithError("the table did not keep its size");
}

void BM_SendAnswerReceive(benchmark::State& state)
{
    RunSendAnswerReceive(state, false);
}

void BM_SendAnswerReceiveOldest(benchmark::State& state)
{
    RunSendAnswerReceive(state, true);
}

// Finding an outstanding request by id, spread over the whole table.
void BM_FindById(benchmark::State& state)
{
    const auto outstanding = static_cast<uint32_t>(state.range(0));
    SnmpSetRequestIdCounterForTesting(0);
    fill(outstanding);
    uint32_t probe = 0;
    for (auto _ : state) {
        probe = probe * 1664525u + 1013904223u;
        benchmark::DoNotOptimize(SnmpFindRequest(1 + probe % outstanding));
    }
}

// The same lookup as a walk along the list from its head, as a table without an index finds.
void BM_FindByWalk(benchmark::State& state)
{
    const auto outstanding = static_cast<uint32_t>(state.range(0));
    SnmpSetRequestIdCounterForTesting(0);
    fill(outstanding);
    uint32_t probe = 0;
    for (auto _ : state) {
        probe = probe * 1664525u + 1013904223u;
        const auto id = static_cast<int32_t>(1 + probe % outstanding);
        SnmpRequestEntry* e = SnmpFirstRequest();
        while (e && e->pdu.requestId != id)
            e = e->next;
        benchmark::DoNotOptimize(e);
    }
}

// Five repetitions each, compared by their medians: the machine is shared.
BENCHMARK(BM_SendAnswerReceive)->Arg(10)->Arg(100000)->Repetitions(5)->DisplayAggregatesOnly(true);
BENCHMARK(BM_SendAnswerReceiveOldest)
    ->Arg(10)
    ->Arg(100000)
    ->Repetitions(5)
    ->DisplayAggregatesOnly(true);
BENCHMARK(BM_FindById)->Arg(10)->Arg(100000)->Repetitions(5)->DisplayAggregatesOnly(true);
BENCHMARK(BM_FindByWalk)->Arg(10)->Arg(100000)->Repetitions(3)->DisplayAggregatesOnly(true);

// Keeps each benchmark's median CPU time per iteration (steadier than wall time on a shared
// machine), to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> nsPerIteration;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median"
                && !run.error_occurred)
                nsPerIteration[run.run_name.function_name + "/" + run.run_name.args] =
                    run.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    morv::registerClass("BenchClient", nullptr, quietProc);
    window = morv::createWindow("BenchClient", nullptr);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* name : {"BM_SendAnswerReceive", "BM_SendAnswerReceiveOldest", "BM_FindById",
                             "BM_FindByWalk"}) {
        const std::string small = std::string(name) + "/10";
        const std::string large = std::string(name) + "/100000";
        if (reporter.nsPerIteration.count(small) && reporter.nsPerIteration.count(large))
            std::printf("%s: 100000 outstanding cost %.2fx of 10 outstanding (median CPU time)\n", name,
                        reporter.nsPerIteration[large] / reporter.nsPerIteration[small]);
    }
    SnmpRemoveAllRequests();
    morv::destroyWindow(window);
    return 0;
}
