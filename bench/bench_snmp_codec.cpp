// SPDX-License-Identifier: Apache-2.0
// Parse and build of a GetResponse with 1 and with 10 string bindings (SNMPv1), and of SNMPv2c
// Responses with 1 and 10 bindings and the answer to a GetBulk of 50 (interface descriptions and
// Counter64 octet counts in turn): our codec against net-snmp's snmp_parse and snmp_build on the
// same messages, in the same run. Prints each pair as a ratio of rates (above 1: ours is faster).
#include <benchmark/benchmark.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "snmp/snmp_codec.h"

using namespace morv::snmp;

namespace {

using Bytes = std::vector<uint8_t>;

const char kCommunity[] = "public";

// The answer's content: ifDescr.1 .. ifDescr.N, each a 24-octet interface description; in an
// SNMPv2c answer every second binding is instead ifHCInOctets.N, a Counter64 of 40 to 48 bits.
struct Answer {
    Answer(int count, bool snmpV2) : version(snmpV2 ? SNMP_V2C : SNMP_V1)
    {
        texts.reserve(static_cast<size_t>(count));
        counters.reserve(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            char text[32];
            std::snprintf(text, sizeof text, "GigabitEthernet0/%-7d", i + 1);
            texts.emplace_back(text, 24);
            counters.push_back(0x00F0000000ull * static_cast<uint64_t>(i + 1) + 12345);
            SnmpVarBind b{};
            const bool counter = snmpV2 && i % 2 == 1;
            const uint32_t name[] = {1, 3, 6, 1, 2, 1, counter ? 31u : 2u, counter ? 1u : 2u, 1,
                                     counter ? 6u : 2u, static_cast<uint32_t>(i + 1)};
            std::memcpy(b.name, name, sizeof name);
            b.nameLength = 11;
            b.type = static_cast<uint8_t>(counter ? int{SNMP_TYPE_COUNTER64} : int{SNMP_TYPE_OCTET_STRING});
            bindings.push_back(b);
        }
        for (size_t i = 0; i < bindings.size(); ++i) {
            if (bindings[i].type == SNMP_TYPE_COUNTER64) {
                bindings[i].value = &counters[i];
                bindings[i].valueLength = 8;
            } else {
                bindings[i].value = texts[i].data();
                bindings[i].valueLength = static_cast<uint16_t>(texts[i].size());
            }
        }
        pdu.type = SNMP_PDU_RESPONSE;
        pdu.requestId = 123456;
        pdu.varBinds = bindings.data();
        pdu.varBindCount = static_cast<uint16_t>(bindings.size());
        uint8_t buffer[SNMP_MAX_MESSAGE_SIZE];
        uint16_t length = 0;
        if (SnmpBuildMessageVersion(version, reinterpret_cast<const uint8_t*>(kCommunity), 6, pdu, buffer,
                                    length) != SNMP_OK)
            std::abort();
        bytes.assign(buffer, buffer + length);
    }

    // The same answer as a net-snmp PDU (the caller frees it).
    netsnmp_pdu* peerPdu() const
    {
        netsnmp_pdu* p = snmp_pdu_create(SNMP_MSG_RESPONSE);
        p->version = version == SNMP_V2C ? SNMP_VERSION_2c : SNMP_VERSION_1;
        p->reqid = pdu.requestId;
        // A response takes its community from the PDU, not the session.
        p->community = static_cast<u_char*>(malloc(6));
        std::memcpy(p->community, kCommunity, 6);
        p->community_len = 6;
        for (size_t i = 0; i < bindings.size(); ++i) {
            const std::vector<oid> name(bindings[i].name, bindings[i].name + bindings[i].nameLength);
            if (bindings[i].type == SNMP_TYPE_COUNTER64) {
                struct counter64 value {};
                value.high = static_cast<u_long>(counters[i] >> 32);
                value.low = static_cast<u_long>(counters[i] & 0xFFFFFFFFu);
                snmp_pdu_add_variable(p, name.data(), name.size(), ASN_COUNTER64, &value, sizeof value);
            } else {
                snmp_pdu_add_variable(p, name.data(), name.size(), ASN_OCTET_STR, texts[i].data(),
                                      texts[i].size());
            }
        }
        return p;
    }

    int32_t version;
    std::vector<std::string> texts;
    std::vector<uint64_t> counters;
    std::vector<SnmpVarBind> bindings;
    SnmpPdu pdu{};
    Bytes bytes;
};

// count bindings; version 1 (SNMPv1) or 2 (SNMPv2c).
const Answer& answer(int count, int version)
{
    static const Answer one(1, false);
    static const Answer ten(10, false);
    static const Answer oneV2(1, true);
    static const Answer tenV2(10, true);
    static const Answer bulkV2(50, true);
    if (version == 2)
        return count == 1 ? oneV2 : (count == 10 ? tenV2 : bulkV2);
    return count == 1 ? one : ten;
}

netsnmp_session peerSession(const Answer& answer)
{
    netsnmp_session session;
    snmp_sess_init(&session);
    session.version = answer.version == SNMP_V2C ? SNMP_VERSION_2c : SNMP_VERSION_1;
    session.community = reinterpret_cast<u_char*>(const_cast<char*>(kCommunity));
    session.community_len = 6;
    return session;
}

// One operation of each kind; each returns false when it failed.
struct OursParser {
    explicit OursParser(const Answer& a) : answer(a), bindings(a.bindings.size()) {}
    // Our parse, including giving the value blocks back, as net-snmp's includes freeing its PDU.
    bool operator()()
    {
        SnmpPdu pdu{};
        pdu.varBinds = bindings.data();
        pdu.varBindCount = static_cast<uint16_t>(bindings.size());
        int32_t version = -1;
        const bool ok = SnmpParseMessageVersion(pdu, answer.bytes.data(), answer.bytes.size(), pdu.varBindCount,
                                                version) == SNMP_OK;
        benchmark::DoNotOptimize(pdu);
        for (auto& b : bindings) {
            MemBlockUnlock(b.valueHandle);
            MemBlockFree(b.valueHandle);
            b.valueHandle = nullptr;
        }
        return ok;
    }
    const Answer& answer;
    std::vector<SnmpVarBind> bindings;
};

struct PeerParser {
    explicit PeerParser(const Answer& a) : copy(a.bytes)
    {
        snmp_sess_init(&session);
        session.version = SNMP_DEFAULT_VERSION;
    }
    bool operator()()
    {
        auto* pdu = static_cast<netsnmp_pdu*>(calloc(1, sizeof(netsnmp_pdu)));
        const bool ok = snmp_parse(nullptr, &session, pdu, copy.data(), copy.size()) == 0;
        benchmark::DoNotOptimize(pdu->variables);
        snmp_free_pdu(pdu);
        return ok;
    }
    netsnmp_session session;
    Bytes copy;
};

struct OursBuilder {
    explicit OursBuilder(const Answer& a) : answer(a) {}
    bool operator()()
    {
        uint16_t length = 0;
        const bool ok = SnmpBuildMessageVersion(answer.version, reinterpret_cast<const uint8_t*>(kCommunity), 6,
                                                answer.pdu, buffer, length) == SNMP_OK;
        benchmark::DoNotOptimize(buffer[0]);
        benchmark::DoNotOptimize(length);
        return ok;
    }
    const Answer& answer;
    uint8_t buffer[SNMP_MAX_MESSAGE_SIZE];
};

struct PeerBuilder {
    explicit PeerBuilder(const Answer& a)
        : session(peerSession(a)), pdu(a.peerPdu()), packet(static_cast<u_char*>(malloc(size)))
    {
    }
    ~PeerBuilder()
    {
        free(packet);
        snmp_free_pdu(pdu);
    }
    PeerBuilder(const PeerBuilder&) = delete;
    PeerBuilder& operator=(const PeerBuilder&) = delete;
    bool operator()()
    {
        size_t used = 0;
        const bool ok = snmp_build(&packet, &size, &used, &session, pdu) == 0;
        benchmark::DoNotOptimize(packet[0]);
        return ok;
    }
    netsnmp_session session;
    netsnmp_pdu* pdu;
    size_t size = 8192;
    u_char* packet;
};

template <typename Operation>
void Run(benchmark::State& state)
{
    Operation operation(answer(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))));
    for (auto _ : state) {
        if (!operation())
            state.SkipWithError("operation failed");
    }
}

void OursParse(benchmark::State& state) { Run<OursParser>(state); }
void PeerParse(benchmark::State& state) { Run<PeerParser>(state); }
void OursBuild(benchmark::State& state) { Run<OursBuilder>(state); }
void PeerBuild(benchmark::State& state) { Run<PeerBuilder>(state); }

// Nanoseconds per operation of a batch.
template <typename Operation>
double timeBatch(Operation& operation, int count)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i)
        operation();
    const auto stop = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(stop - start).count() / count;
}

// Ours and net-snmp in alternating batches, so both meet the same load on a shared machine; the
// fastest batch of each side counts (nanoseconds per operation).
struct Pair {
    double ours;
    double peer;
};

template <typename Ours, typename Peer>
Pair paired(int bindings, int version)
{
    Ours ours(answer(bindings, version));
    Peer peer(answer(bindings, version));
    Pair best{1e300, 1e300};
    for (int round = 0; round < 40; ++round) {
        best.ours = std::min(best.ours, timeBatch(ours, 2000));
        best.peer = std::min(best.peer, timeBatch(peer, 2000));
    }
    return best;
}

void printRatio(const char* operation, int bindings, int version, Pair times)
{
    std::printf("  %s, %s Response with %2d binding%s: ours %6.0f ns, net-snmp %6.0f ns, rate ratio %.2fx\n",
                operation, version == 2 ? "SNMPv2c" : "SNMPv1 ", bindings, bindings > 1 ? "s" : " ",
                times.ours, times.peer, times.peer / times.ours);
}

// The messages measured: {bindings, version}.
const int kCases[][2] = {{1, 1}, {10, 1}, {1, 2}, {10, 2}, {50, 2}};

// Absolute times for reference; the ratios are measured in main() below.
void cases(benchmark::internal::Benchmark* b)
{
    for (const auto& c : kCases)
        b->Args({c[0], c[1]});
}
BENCHMARK(OursParse)->Apply(cases);
BENCHMARK(PeerParse)->Apply(cases);
BENCHMARK(OursBuild)->Apply(cases);
BENCHMARK(PeerBuild)->Apply(cases);

// Both sides must work on the same octets: net-snmp decodes our message, and builds the same one.
bool sameBytes(int count, int version)
{
    const Answer& a = answer(count, version);
    netsnmp_session session = peerSession(a);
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
    for (const auto& c : kCases) {
        if (!sameBytes(c[0], c[1])) {
            std::fprintf(stderr, "net-snmp does not build the same %d-binding message (version %d) as we do\n",
                         c[0], c[1]);
            return 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nours against net-snmp (same messages, alternating batches in one run, fastest batch of"
                " each side):\n");
    for (const auto& c : kCases) {
        printRatio("parse", c[0], c[1], paired<OursParser, PeerParser>(c[0], c[1]));
        printRatio("build", c[0], c[1], paired<OursBuilder, PeerBuilder>(c[0], c[1]));
    }
    return 0;
}
