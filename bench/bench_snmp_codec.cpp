// Parse and build of a GetResponse with 1 and with 10 string bindings: our codec against net-snmp's
// snmp_parse and snmp_build on the same messages, in the same run. Prints each pair as a ratio of
// rates (above 1: ours is faster).
#include <benchmark/benchmark.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "snmp/snmp_codec.h"

using namespace morv::snmp;

namespace {

using Bytes = std::vector<uint8_t>;

const char kCommunity[] = "public";

// The answer's content: ifDescr.1 .. ifDescr.N, each a 24-octet interface description.
struct Answer {
    explicit Answer(int count)
    {
        texts.reserve(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            char text[32];
            std::snprintf(text, sizeof text, "GigabitEthernet0/%-7d", i + 1);
            texts.emplace_back(text, 24);
            SnmpVarBind b{};
            const uint32_t name[] = {1, 3, 6, 1, 2, 1, 2, 2, 1, 2, static_cast<uint32_t>(i + 1)};
            std::memcpy(b.name, name, sizeof name);
            b.nameLength = 11;
            b.type = SNMP_TYPE_OCTET_STRING;
            bindings.push_back(b);
        }
        for (size_t i = 0; i < bindings.size(); ++i) {
            bindings[i].value = texts[i].data();
            bindings[i].valueLength = static_cast<uint16_t>(texts[i].size());
        }
        pdu.type = SNMP_PDU_RESPONSE;
        pdu.requestId = 123456;
        pdu.varBinds = bindings.data();
        pdu.varBindCount = static_cast<uint16_t>(bindings.size());
        uint8_t buffer[SNMP_MAX_MESSAGE_SIZE];
        uint16_t length = 0;
        if (SnmpBuildMessage(reinterpret_cast<const uint8_t*>(kCommunity), 6, pdu, buffer, length) != SNMP_OK)
            std::abort();
        bytes.assign(buffer, buffer + length);
    }

    // The same answer as a net-snmp PDU (the caller frees it).
    netsnmp_pdu* peerPdu() const
    {
        netsnmp_pdu* p = snmp_pdu_create(SNMP_MSG_RESPONSE);
        p->version = SNMP_VERSION_1;
        p->reqid = pdu.requestId;
        // A response takes its community from the PDU, not the session.
        p->community = static_cast<u_char*>(malloc(6));
        std::memcpy(p->community, kCommunity, 6);
        p->community_len = 6;
        for (size_t i = 0; i < bindings.size(); ++i) {
            const oid name[] = {1, 3, 6, 1, 2, 1, 2, 2, 1, 2, static_cast<oid>(i + 1)};
            snmp_pdu_add_variable(p, name, 11, ASN_OCTET_STR, texts[i].data(), texts[i].size());
        }
        return p;
    }

    std::vector<std::string> texts;
    std::vector<SnmpVarBind> bindings;
    SnmpPdu pdu{};
    Bytes bytes;
};

const Answer& answer(int count)
{
    static const Answer one(1);
    static const Answer ten(10);
    return count == 1 ? one : ten;
}

netsnmp_session peerSession()
{
    netsnmp_session session;
    snmp_sess_init(&session);
    session.version = SNMP_VERSION_1;
    session.community = reinterpret_cast<u_char*>(const_cast<char*>(kCommunity));
    session.community_len = 6;
    return session;
}

// Our parse, including giving the value blocks back, as net-snmp's includes freeing its PDU.
void OursParse(benchmark::State& state)
{
    const Answer& a = answer(static_cast<int>(state.range(0)));
    std::vector<SnmpVarBind> bindings(a.bindings.size());
    for (auto _ : state) {
        SnmpPdu pdu{};
        pdu.varBinds = bindings.data();
        pdu.varBindCount = static_cast<uint16_t>(bindings.size());
        if (SnmpParseMessage(pdu, a.bytes.data(), a.bytes.size(), pdu.varBindCount) != SNMP_OK)
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(pdu);
        for (auto& b : bindings) {
            MemBlockUnlock(b.valueHandle);
            MemBlockFree(b.valueHandle);
            b.valueHandle = nullptr;
        }
    }
}

void PeerParse(benchmark::State& state)
{
    const Answer& a = answer(static_cast<int>(state.range(0)));
    netsnmp_session session;
    snmp_sess_init(&session);
    session.version = SNMP_DEFAULT_VERSION;
    Bytes copy = a.bytes;
    for (auto _ : state) {
        auto* pdu = static_cast<netsnmp_pdu*>(calloc(1, sizeof(netsnmp_pdu)));
        if (snmp_parse(nullptr, &session, pdu, copy.data(), copy.size()) != 0)
            state.SkipWithError("net-snmp parse failed");
        benchmark::DoNotOptimize(pdu->variables);
        snmp_free_pdu(pdu);
    }
}

void OursBuild(benchmark::State& state)
{
    const Answer& a = answer(static_cast<int>(state.range(0)));
    uint8_t buffer[SNMP_MAX_MESSAGE_SIZE];
    for (auto _ : state) {
        uint16_t length = 0;
        if (SnmpBuildMessage(reinterpret_cast<const uint8_t*>(kCommunity), 6, a.pdu, buffer, length) != SNMP_OK)
            state.SkipWithError("build failed");
        benchmark::DoNotOptimize(buffer[0]);
        benchmark::DoNotOptimize(length);
    }
}

void PeerBuild(benchmark::State& state)
{
    const Answer& a = answer(static_cast<int>(state.range(0)));
    netsnmp_session session = peerSession();
    netsnmp_pdu* pdu = a.peerPdu();
    size_t size = 8192;
    auto* packet = static_cast<u_char*>(malloc(size));
    for (auto _ : state) {
        size_t used = 0;
        if (snmp_build(&packet, &size, &used, &session, pdu) != 0)
            state.SkipWithError("net-snmp build failed");
        benchmark::DoNotOptimize(packet[0]);
    }
    free(packet);
    snmp_free_pdu(pdu);
}

// The machine is shared: each case runs in several repetitions and the fastest one counts, as the
// one least disturbed by other work.
double fastest(const std::vector<double>& times)
{
    return *std::min_element(times.begin(), times.end());
}

#define MORV_CODEC_BENCHMARK(function)                                                             \
    BENCHMARK(function)->Arg(1)->Arg(10)->Repetitions(7)->ComputeStatistics("min", fastest)        \
        ->DisplayAggregatesOnly(true)

MORV_CODEC_BENCHMARK(OursParse);
MORV_CODEC_BENCHMARK(PeerParse);
MORV_CODEC_BENCHMARK(OursBuild);
MORV_CODEC_BENCHMARK(PeerBuild);

// Keeps the time per iteration of each run, for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Aggregate && run.aggregate_name == "min")
                times[run.run_name.function_name + "/" + run.run_name.args] = run.GetAdjustedRealTime();
    }
    std::map<std::string, double> times;
};

// Both sides must work on the same octets: net-snmp decodes our message, and builds the same one.
bool sameBytes(int count)
{
    const Answer& a = answer(count);
    netsnmp_session session = peerSession();
    netsnmp_pdu* pdu = a.peerPdu();
    size_t size = 8192;
    size_t used = 0;
    auto* packet = static_cast<u_char*>(malloc(size));
    bool same = false;
    if (snmp_build(&packet, &size, &used, &session, pdu) == 0) {
#ifdef NETSNMP_USE_REVERSE_ASNENCODING
        same = Bytes(packet + size - used, packet + size) == a.bytes;
#else
        same = Bytes(packet, packet + used) == a.bytes;
#endif
    }
    free(packet);
    snmp_free_pdu(pdu);
    return same;
}

} // namespace

int main(int argc, char** argv)
{
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    for (int count : {1, 10}) {
        if (!sameBytes(count)) {
            std::fprintf(stderr, "net-snmp does not build the same %d-binding message as we do\n", count);
            return 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nrate ratios, ours / net-snmp (same messages, same run, fastest of 7 repetitions):\n");
    for (const char* op : {"Parse", "Build"}) {
        for (const char* n : {"1", "10"}) {
            const std::string ours = std::string("Ours") + op + "/" + n;
            const std::string peer = std::string("Peer") + op + "/" + n;
            if (!reporter.times.count(ours) || !reporter.times.count(peer) || reporter.times[ours] <= 0)
                continue;
            std::printf("  %s GetResponse with %2s string binding%s: %.2fx\n", op, n, n[1] ? "s" : " ",
                        reporter.times[peer] / reporter.times[ours]);
        }
    }
    return 0;
}
