// SPDX-License-Identifier: Apache-2.0
// Answers accepted and decoded per second by RkMorvControl, against a bare recvfrom loop over the
// same datagrams in the same run. Each round puts a batch of discovery answers into the receiving
// socket first (not timed), then measures the receiving thread's CPU time for taking them all, so
// that other work on the machine does not count.
//
// More runs show where the time goes: the control taking answers with nothing to decode
// (status 1); QUdpSocket::readDatagram alone, as the portable path reads; and recvmmsg alone, as
// the system path reads, without and with the link of each datagram (IP_PKTINFO), which is what
// one socket for every link costs against a socket per link.
//
// And every other way there is to read datagrams, alone, so that the cheapest reader that names
// the link is known: recvmsg per datagram with the link; io_uring's multishot recvmsg with the
// link (where the build has liburing and the kernel allows it); and recv without the source
// address, the least a read can do (it can neither check the source port nor name the link).
//
// The control reads on its own thread (LinkSocket::Path::OwnerThread) in these runs; one more run
// measures its thread when the socket's own thread drains the socket (the path it takes by default),
// which is what the window's thread pays per answer then.
//
// The control sends its one discovery request to 127.0.0.1 (unicast), so the benchmark broadcasts
// nothing; it may still run under scripts/netns-run, where port 64512 is sure to be free.
#include "protocol/RkMorv.h"
#include "tests/support/burst.h"

#include <QCoreApplication>
#include <QUdpSocket>

#include <benchmark/benchmark.h>

#ifdef MORV_HAVE_LIBURING
#include <liburing.h>
#endif

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// The receiving thread's own CPU time: what the receiver costs, whatever else runs on the machine.
struct ThreadClock {
    static double now()
    {
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
    }
};
constexpr int Batch = 128; // small enough for a default receive buffer

uint16_t LocalPort(int fd)
{
    sockaddr_in local{};
    socklen_t size = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size);
    return ntohs(local.sin_port);
}

struct Fixture {
    int device = -1; // the answering side, on 127.0.0.1:64512
    int bare = -1;   // the baseline's receiving socket
    int batched = -1; // recvmmsg without packet information
    int batchedLink = -1; // recvmmsg with IP_PKTINFO: the link of each datagram
    int uringSocket = -1; // io_uring's reader, which takes whatever arrives on its socket
    QUdpSocket* qtSocket = nullptr; // Qt's datagram read alone, without the control around it
    // The control as it reads on its own thread, and drained by its socket's thread.
    struct Control {
        morv::RkMorvControl* control = nullptr;
        uint16_t port = 0;
        long reports = 0;
        std::vector<std::vector<uint8_t>> answers;   // to its discovery
        std::vector<std::vector<uint8_t>> refusals;  // the same answers with status 1
    };
    Control onOwner;
    Control drained;
    std::vector<std::vector<uint8_t>> answers; // for the bare readers
    size_t decodedBytes = 0; // keeps the decoded values in use
    std::string error;
};

Fixture* fixture = nullptr;

bool SendBatch(uint16_t port, const std::vector<std::vector<uint8_t>>& datagrams)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    for (const auto& answer : datagrams) {
        if (::sendto(fixture->device, answer.data(), answer.size(), 0,
                     reinterpret_cast<const sockaddr*>(&to), sizeof to) !=
            static_cast<ssize_t>(answer.size()))
            return false;
    }
    return true;
}

// A buffer for one datagram of any size an answer may have, and one byte more.
std::span<uint8_t> ReadBuffer()
{
    static std::vector<uint8_t> buffer(morv::AnswerBufferSize + 1);
    return buffer;
}

// Puts one batch into the queue of the socket on `port`, then takes it with `takeOne` per
// datagram (true when it took one as expected); the receiving thread's CPU seconds, or -1.
template <typename TakeOne>
double PerDatagramBatch(uint16_t port, TakeOne takeOne)
{
    if (!SendBatch(port, fixture->answers))
        return -1;
    const double start = ThreadClock::now();
    int taken = 0;
    for (int i = 0; i < Batch; ++i)
        taken += takeOne(ReadBuffer()) ? 1 : 0;
    const double stop = ThreadClock::now();
    return taken == Batch ? stop - start : -1;
}

// Takes one batch with a bare recvfrom loop; the receiving thread's CPU seconds, or -1.
double BareBatch()
{
    return PerDatagramBatch(LocalPort(fixture->bare), [](std::span<uint8_t> buffer) {
        sockaddr_in from{};
        socklen_t size = sizeof from;
        return ::recvfrom(fixture->bare, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from),
                          &size) > 0
            && ntohs(from.sin_port) == morv::DevicePort;
    });
}

// Lets the control take one batch through its event loop; the CPU seconds of its thread, or -1.
// Drained, the socket's thread reads the datagrams (its time is not counted here: it is about
// BareRecvmmsgLink's and a copy): what is left is what the control's own thread pays.
double ControlBatch(Fixture::Control& under, bool refusals = false)
{
    if (!SendBatch(under.port, refusals ? under.refusals : under.answers))
        return -1;
    const long target = under.reports + Batch;
    const auto wallStart = std::chrono::steady_clock::now();
    // Drained, the batch is timed once the socket's thread has queued it all, so that the control's
    // thread is not timed waiting for it.
    while (&under == &fixture->drained && under.control->Intake().queuedDatagrams < static_cast<size_t>(Batch)) {
        if (std::chrono::steady_clock::now() - wallStart > std::chrono::seconds(2))
            return -1;
        std::this_thread::yield();
    }
    const double start = ThreadClock::now();
    while (under.reports < target) {
        QCoreApplication::processEvents();
        if (std::chrono::steady_clock::now() - wallStart > std::chrono::seconds(2))
            return -1;
    }
    return ThreadClock::now() - start;
}

// Takes one batch with QUdpSocket::readDatagram (as the control reads) and nothing else.
double QtBatch()
{
    return PerDatagramBatch(fixture->qtSocket->localPort(), [](std::span<uint8_t> buffer) {
        quint16 port = 0;
        return fixture->qtSocket->readDatagram(reinterpret_cast<char*>(buffer.data()), qint64(buffer.size()),
                                               nullptr, &port) > 0
            && port == morv::DevicePort;
    });
}

// Takes one batch with recvmmsg, 64 at a time, as the control's system path reads; on a socket
// with IP_PKTINFO each datagram also brings the interface it arrived on. CPU seconds, or -1.
double BatchedBatch(int fd)
{
    constexpr size_t Slots = 64;
    static std::vector<uint8_t> storage(Slots * (morv::AnswerBufferSize + 1));
    static std::array<iovec, Slots> vectors{};
    static std::array<mmsghdr, Slots> messages{};
    static std::array<sockaddr_in, Slots> sources{};
    static std::array<std::array<char, CMSG_SPACE(sizeof(in_pktinfo))>, Slots> controls{};
    if (!SendBatch(LocalPort(fd), fixture->answers))
        return -1;
    const double start = ThreadClock::now();
    int taken = 0;
    while (taken < Batch) {
        for (size_t i = 0; i < Slots; ++i) {
            vectors[i] = iovec{storage.data() + i * (morv::AnswerBufferSize + 1), morv::AnswerBufferSize + 1};
            messages[i].msg_hdr = msghdr{&sources[i], sizeof sources[i], &vectors[i], 1,
                                         controls[i].data(), controls[i].size(), 0};
        }
        const int got = ::recvmmsg(fd, messages.data(), Slots, MSG_DONTWAIT, nullptr);
        if (got <= 0)
            break;
        for (int i = 0; i < got; ++i) {
            if (ntohs(sources[size_t(i)].sin_port) == morv::DevicePort)
                ++taken;
        }
    }
    const double stop = ThreadClock::now();
    return taken == Batch ? stop - start : -1;
}

// The interface a datagram arrived on, from its IP_PKTINFO; 0 when it did not come.
int ArrivalInterface(const msghdr& header)
{
    for (const cmsghdr* c = CMSG_FIRSTHDR(&header); c;
         c = CMSG_NXTHDR(const_cast<msghdr*>(&header), const_cast<cmsghdr*>(c))) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info{};
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            return info.ipi_ifindex;
        }
    }
    return 0;
}

// Takes one batch with one recvmsg per datagram, each with its source and its link; CPU
// seconds, or -1.
double PerDatagramLinkBatch()
{
    return PerDatagramBatch(LocalPort(fixture->batchedLink), [](std::span<uint8_t> buffer) {
        sockaddr_in from{};
        iovec vector{buffer.data(), buffer.size()};
        alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(in_pktinfo))> control{};
        msghdr header{&from, sizeof from, &vector, 1, control.data(), control.size(), 0};
        return ::recvmsg(fixture->batchedLink, &header, 0) > 0 && ntohs(from.sin_port) == morv::DevicePort
            && ArrivalInterface(header) != 0;
    });
}

// Takes one batch with recv and no source address: the least a read can do. CPU seconds, or -1.
double AddresslessBatch()
{
    return PerDatagramBatch(LocalPort(fixture->bare), [](std::span<uint8_t> buffer) {
        return ::recv(fixture->bare, buffer.data(), buffer.size(), 0) > 0;
    });
}

#ifdef MORV_HAVE_LIBURING
// io_uring's multishot recvmsg: one armed request takes datagram after datagram, each into a
// buffer the kernel picks from a ring of them, with its source address and its link. The ring is
// set up with IORING_SETUP_DEFER_TASKRUN, so the kernel copies the datagrams when the receiving
// thread asks for completions, inside the measured time, and not while the batch is sent.
class UringReader {
public:
    // Null, with the reason in `error`, when the kernel refuses any step.
    static std::unique_ptr<UringReader> Open(int fd, std::string& error)
    {
        std::unique_ptr<UringReader> reader(new UringReader(fd));
        io_uring_params params{};
        params.flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN | IORING_SETUP_CQSIZE;
        params.cq_entries = 4 * Slots;
        int result = io_uring_queue_init_params(8, &reader->ring_, &params);
        if (result < 0) {
            error = std::string("io_uring_queue_init_params: ") + std::strerror(-result);
            return nullptr;
        }
        reader->ringUp_ = true;
        void* memory = nullptr;
        if (::posix_memalign(&memory, 4096, Slots * sizeof(io_uring_buf)) != 0) {
            error = "no memory for the buffer ring";
            return nullptr;
        }
        reader->slots_.reset(static_cast<io_uring_buf_ring*>(memory));
        io_uring_buf_ring_init(reader->slots_.get());
        io_uring_buf_reg registration{};
        registration.ring_addr = reinterpret_cast<uintptr_t>(reader->slots_.get());
        registration.ring_entries = Slots;
        registration.bgid = Group;
        result = io_uring_register_buf_ring(&reader->ring_, &registration, 0);
        if (result < 0) {
            error = std::string("io_uring_register_buf_ring: ") + std::strerror(-result);
            return nullptr;
        }
        for (unsigned i = 0; i < Slots; ++i)
            reader->GiveBack(i, int(i));
        io_uring_buf_ring_advance(reader->slots_.get(), Slots);
        reader->shape_.msg_namelen = sizeof(sockaddr_in);
        reader->shape_.msg_controllen = CMSG_SPACE(sizeof(in_pktinfo));
        if (!reader->Arm()) {
            error = "the multishot recvmsg could not be armed";
            return nullptr;
        }
        return reader;
    }
    ~UringReader()
    {
        if (ringUp_)
            io_uring_queue_exit(&ring_); // also drops the armed request and the buffer ring
    }

    // Takes one batch; CPU seconds, or -1.
    double TakeBatch()
    {
        if (!SendBatch(LocalPort(fd_), fixture->answers))
            return -1;
        const auto wallStart = std::chrono::steady_clock::now();
        const double start = ThreadClock::now();
        int taken = 0;
        while (taken < Batch) {
            if (io_uring_get_events(&ring_) < 0
                || std::chrono::steady_clock::now() - wallStart > std::chrono::seconds(2))
                return -1;
            io_uring_cqe* completion = nullptr;
            unsigned head = 0;
            unsigned seen = 0;
            bool rearm = false;
            io_uring_for_each_cqe(&ring_, head, completion)
            {
                ++seen;
                rearm = rearm || !(completion->flags & IORING_CQE_F_MORE);
                if (completion->res < 0 || !(completion->flags & IORING_CQE_F_BUFFER))
                    continue;
                const unsigned slot = completion->flags >> IORING_CQE_BUFFER_SHIFT;
                uint8_t* buffer = storage_.data() + slot * SlotBytes;
                io_uring_recvmsg_out* out = io_uring_recvmsg_validate(buffer, completion->res, &shape_);
                if (out && !(out->flags & MSG_TRUNC)) {
                    sockaddr_in from{};
                    std::memcpy(&from, io_uring_recvmsg_name(out), sizeof from);
                    const cmsghdr* link = io_uring_recvmsg_cmsg_firsthdr(out, &shape_);
                    if (ntohs(from.sin_port) == morv::DevicePort && link && link->cmsg_type == IP_PKTINFO
                        && io_uring_recvmsg_payload_length(out, completion->res, &shape_) > 0)
                        ++taken;
                }
                GiveBack(slot, 0);
                io_uring_buf_ring_advance(slots_.get(), 1);
            }
            io_uring_cq_advance(&ring_, seen);
            if (rearm && !Arm())
                return -1;
        }
        return ThreadClock::now() - start;
    }

private:
    static constexpr unsigned Slots = 256; // a power of two, as the buffer ring wants
    static constexpr unsigned Group = 1;
    static constexpr size_t SlotBytes = sizeof(io_uring_recvmsg_out) + sizeof(sockaddr_in)
        + CMSG_SPACE(sizeof(in_pktinfo)) + morv::AnswerBufferSize + 1;

    explicit UringReader(int fd)
        : fd_(fd)
        , storage_(Slots * SlotBytes)
    {
    }
    void GiveBack(unsigned slot, int offset)
    {
        io_uring_buf_ring_add(slots_.get(), storage_.data() + slot * SlotBytes, SlotBytes,
                              static_cast<unsigned short>(slot), io_uring_buf_ring_mask(Slots), offset);
    }
    bool Arm()
    {
        io_uring_sqe* entry = io_uring_get_sqe(&ring_);
        if (!entry)
            return false;
        io_uring_prep_recvmsg_multishot(entry, fd_, &shape_, 0);
        entry->flags |= IOSQE_BUFFER_SELECT;
        entry->buf_group = Group;
        return io_uring_submit(&ring_) == 1;
    }

    struct FreeMemory {
        void operator()(void* memory) const { std::free(memory); }
    };

    int fd_;
    io_uring ring_{};
    bool ringUp_ = false;
    std::unique_ptr<io_uring_buf_ring, FreeMemory> slots_;
    std::vector<uint8_t> storage_;
    msghdr shape_{}; // what each buffer holds besides the payload: the source and the link
};

std::unique_ptr<UringReader> uring;
std::string uringError;
#endif

// One timed iteration per batch that `takeBatch` takes; it gives the receiving thread's CPU
// seconds, or -1 when the batch did not arrive whole (then the run ends with `failure`).
template <typename TakeBatch>
void TimedRun(benchmark::State& state, TakeBatch takeBatch, const char* failure)
{
    for (auto _ : state) {
        const double seconds = takeBatch();
        if (seconds < 0) {
            state.SkipWithError(failure);
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.SetItemsProcessed(state.iterations() * Batch);
}

// recvmmsg alone, without and with the link of each datagram: what a batch saves, and what
// learning the link per datagram costs.
void BM_BareRecvmmsg(benchmark::State& state)
{
    TimedRun(state, [] { return BatchedBatch(fixture->batched); }, "the batched loop did not get the whole batch");
}
void BM_BareRecvmmsgLink(benchmark::State& state)
{
    TimedRun(state, [] { return BatchedBatch(fixture->batchedLink); },
             "the batched loop did not get the whole batch");
}
void BM_BareRecvmsgLink(benchmark::State& state)
{
    TimedRun(state, PerDatagramLinkBatch, "the recvmsg loop did not get the whole batch with links");
}
void BM_BareRecv(benchmark::State& state)
{
    TimedRun(state, AddresslessBatch, "the recv loop did not get the whole batch");
}
#ifdef MORV_HAVE_LIBURING
void BM_UringRecvmsgLink(benchmark::State& state)
{
    if (!uring) {
        state.SkipWithError(("io_uring is not available: " + uringError).c_str());
        return;
    }
    TimedRun(state, [] { return uring->TakeBatch(); }, "the io_uring reader did not get the whole batch");
}
#endif

void BM_QtReadDatagram(benchmark::State& state)
{
    TimedRun(state, QtBatch, "the Qt socket did not get the whole batch");
}

void BM_BareRecvfrom(benchmark::State& state)
{
    TimedRun(state, BareBatch, "the bare loop did not get the whole batch");
}

void BM_ControlReceive(benchmark::State& state)
{
    TimedRun(state, [] { return ControlBatch(fixture->onOwner); }, "the control did not report every answer");
}

// The same intake for answers whose status 1 leaves nothing to decode: shows what decoding costs.
void BM_ControlReceiveUndecoded(benchmark::State& state)
{
    TimedRun(state, [] { return ControlBatch(fixture->onOwner, true); }, "the control did not report every answer");
}

// The control's thread when the socket's own thread drains the socket.
void BM_ControlReceiveDrained(benchmark::State& state)
{
    TimedRun(state, [] { return ControlBatch(fixture->drained); }, "the control did not report every answer");
}

// Both receivers take turns on batches, so that both see the same machine; the counter "ratio"
// is the control's rate over the bare loop's.
void BM_Ratio(benchmark::State& state)
{
    double bare = 0;
    double control = 0;
    for (auto _ : state) {
        const double b = BareBatch();
        const double c = ControlBatch(fixture->onOwner);
        if (b < 0 || c < 0) {
            state.SkipWithError("a batch was not taken whole");
            return;
        }
        bare += b;
        control += c;
        state.SetIterationTime(b + c);
    }
    state.counters["ratio"] = control > 0 ? bare / control : 0;
}

// Each benchmark measures for at least a second, unless the command line gives a minimum time
// (--benchmark_min_time, as CTest's quick run does): a minimum set here would override it.
void RegisterBenchmarks(bool minTimeGiven)
{
    const auto add = [minTimeGiven](const char* name, void (*function)(benchmark::State&)) {
        benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(name, function)->UseManualTime();
        return minTimeGiven ? b : b->MinTime(1.0);
    };
    add("BM_BareRecvfrom", BM_BareRecvfrom);
    add("BM_BareRecvmmsg", BM_BareRecvmmsg);
    add("BM_BareRecvmmsgLink", BM_BareRecvmmsgLink);
    add("BM_BareRecvmsgLink", BM_BareRecvmsgLink);
#ifdef MORV_HAVE_LIBURING
    add("BM_UringRecvmsgLink", BM_UringRecvmsgLink);
#endif
    add("BM_BareRecv", BM_BareRecv);
    add("BM_QtReadDatagram", BM_QtReadDatagram);
    add("BM_ControlReceive", BM_ControlReceive);
    add("BM_ControlReceiveUndecoded", BM_ControlReceiveUndecoded);
    add("BM_ControlReceiveDrained", BM_ControlReceiveDrained);
    add("BM_Ratio", BM_Ratio)->Repetitions(5)->ReportAggregatesOnly(true);
}

// The rate of the benchmark `name`, whatever follows its name in the report ("/min_time:1.000",
// "/manual_time").
std::map<std::string, double>::const_iterator FindRate(const std::map<std::string, double>& rates,
                                                       const std::string& name)
{
    const std::string prefix = name + '/';
    return std::find_if(rates.begin(), rates.end(),
                        [&](const auto& entry) { return entry.first.starts_with(prefix); });
}

// Prints the usual table and keeps every benchmark's rate for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const auto it = run.counters.find("items_per_second");
            if (it != run.counters.end())
                rates[run.benchmark_name()] = it->second;
            const auto ratio = run.counters.find("ratio");
            if (ratio != run.counters.end() && run.aggregate_name == "median")
                medianRatio = ratio->second;
        }
    }
    std::map<std::string, double> rates;
    double medianRatio = -1;
};

// A control on `path` with a discovery pending for the whole run, and the answers to it.
bool SetUpControl(Fixture& f, Fixture::Control& under, morv::LinkSocket::Path path)
{
    under.control = new morv::RkMorvControl(nullptr, nullptr, QHostAddress(QHostAddress::LocalHost), path);
    if (!under.control->SocketReady()) {
        f.error = "the control's socket is not ready";
        return false;
    }
    under.control->RegisterTable(morv::DiscoveryTable);
    under.control->SetTimeout(3600 * 1000);
    const int sequence = under.control->SendRequest(
        morv::DiscoveryTable, morv::CommandDiscover,
        [&f, &under](morv::RkMorvError& record, morv::AttributeEntry* table) {
            ++under.reports;
            if (record.Code == morv::ResultOk)
                f.decodedBytes += table[0].subAttributes[2].value->size();
        });
    if (sequence < 0) {
        f.error = "the discovery could not be sent";
        return false;
    }
    // The request tells the device where the control listens.
    pollfd p{f.device, POLLIN, 0};
    if (::poll(&p, 1, 2000) != 1) {
        f.error = "the discovery request did not arrive";
        return false;
    }
    std::vector<uint8_t> request(65536);
    sockaddr_in from{};
    socklen_t size = sizeof from;
    if (::recvfrom(f.device, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&from),
                   &size) < 36) {
        f.error = "the discovery request was not read";
        return false;
    }
    under.port = ntohs(from.sin_port);
    for (int i = 0; i < Batch; ++i) {
        under.answers.push_back(morv::test::DiscoveryAnswer(request[5], static_cast<uint32_t>(i)));
        under.refusals.push_back(under.answers.back());
        under.refusals.back()[10] = 0x11;
    }
    return true;
}

bool SetUp(Fixture& f)
{
    f.device = morv::test::OpenLoopbackSocket(morv::DevicePort);
    f.bare = morv::test::OpenLoopbackSocket(0);
    f.batched = morv::test::OpenLoopbackSocket(0);
    f.batchedLink = morv::test::OpenLoopbackSocket(0);
    const int on = 1;
    ::setsockopt(f.batchedLink, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    f.uringSocket = morv::test::OpenLoopbackSocket(0);
    ::setsockopt(f.uringSocket, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
#ifdef MORV_HAVE_LIBURING
    if (f.uringSocket >= 0)
        uring = UringReader::Open(f.uringSocket, uringError);
#endif
    if (f.device < 0 || f.bare < 0) {
        f.error = "cannot open the benchmark's sockets (is port 64512 in use?)";
        return false;
    }
    f.qtSocket = new QUdpSocket;
    if (!f.qtSocket->bind(QHostAddress(QHostAddress::LocalHost), 0)) {
        f.error = "cannot open the Qt socket";
        return false;
    }
    if (!SetUpControl(f, f.onOwner, morv::LinkSocket::Path::OwnerThread)
        || !SetUpControl(f, f.drained, morv::LinkSocket::Path::Best))
        return false;
    for (int i = 0; i < Batch; ++i)
        f.answers.push_back(morv::test::DiscoveryAnswer(0, static_cast<uint32_t>(i)));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    bool minTimeGiven = false;
    for (int i = 1; i < argc; ++i)
        minTimeGiven = minTimeGiven || std::string_view(argv[i]).starts_with("--benchmark_min_time");
    RegisterBenchmarks(minTimeGiven);
    benchmark::Initialize(&argc, argv);
    Fixture f;
    fixture = &f;
    if (!SetUp(f)) {
        std::fprintf(stderr, "bench_control_receive: %s\n", f.error.c_str());
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const auto bare = FindRate(reporter.rates, "BM_BareRecvfrom");
    const auto control = FindRate(reporter.rates, "BM_ControlReceive");
    if (bare != reporter.rates.end() && control != reporter.rates.end() && bare->second > 0) {
        std::printf("answers per second: control %.0f, bare recvfrom loop %.0f\n", control->second,
                    bare->second);
        std::printf("ratio control / bare recvfrom, separate runs: %.2f\n",
                    control->second / bare->second);
    } else {
        for (const auto& [name, rate] : reporter.rates)
            std::printf("%s: %.0f items/s\n", name.c_str(), rate);
    }
    const auto undecoded = FindRate(reporter.rates, "BM_ControlReceiveUndecoded");
    if (bare != reporter.rates.end() && undecoded != reporter.rates.end() && bare->second > 0)
        std::printf("ratio control / bare recvfrom for answers with nothing to decode: %.2f\n",
                    undecoded->second / bare->second);
    const auto drainedRate = FindRate(reporter.rates, "BM_ControlReceiveDrained");
    if (control != reporter.rates.end() && drainedRate != reporter.rates.end() && control->second > 0)
        std::printf("ratio of the control's own thread's rate, drained by the socket's thread / reading "
                    "itself: %.2f\n",
                    drainedRate->second / control->second);
    const auto qt = FindRate(reporter.rates, "BM_QtReadDatagram");
    if (bare != reporter.rates.end() && qt != reporter.rates.end() && bare->second > 0)
        std::printf("ratio QUdpSocket::readDatagram alone / bare recvfrom: %.2f\n",
                    qt->second / bare->second);
    // Every reader alone against the bare loop; and the fastest of those that name the link, the
    // floor under what one socket for every link can cost.
    std::string fastestLinkReader;
    double fastestLinkRate = 0;
    for (const auto& [name, namesLink] : {std::pair{"BM_BareRecvmmsg", false}, {"BM_BareRecvmmsgLink", true},
                                          {"BM_BareRecvmsgLink", true}, {"BM_UringRecvmsgLink", true},
                                          {"BM_BareRecv", false}}) {
        const auto reader = FindRate(reporter.rates, name);
        if (reader == reporter.rates.end())
            continue;
        if (bare != reporter.rates.end() && bare->second > 0)
            std::printf("ratio %s alone / bare recvfrom: %.2f\n", name + 3, reader->second / bare->second);
        if (namesLink && reader->second > fastestLinkRate) {
            fastestLinkRate = reader->second;
            fastestLinkReader = name + 3;
        }
    }
    const auto systemPath = FindRate(reporter.rates, "BM_BareRecvmmsgLink");
    if (control != reporter.rates.end() && systemPath != reporter.rates.end() && systemPath->second > 0)
        std::printf("ratio control / BareRecvmmsgLink alone (the reader the control uses): %.2f\n",
                    control->second / systemPath->second);
    if (bare != reporter.rates.end() && bare->second > 0 && fastestLinkRate > 0)
        std::printf("fastest reader that names the link: %s, %.2f of bare recvfrom\n",
                    fastestLinkReader.c_str(), fastestLinkRate / bare->second);
#ifdef MORV_HAVE_LIBURING
    if (!uring)
        std::printf("io_uring reader: not measured (%s)\n", uringError.c_str());
#else
    std::printf("io_uring reader: not measured (built without liburing)\n");
#endif
    if (reporter.medianRatio >= 0)
        std::printf("ratio control / bare recvfrom, taking turns (median of 5): %.2f\n",
                    reporter.medianRatio);
#ifdef MORV_HAVE_LIBURING
    uring.reset();
#endif
    delete f.onOwner.control;
    delete f.drained.control;
    delete f.qtSocket;
    ::close(f.device);
    ::close(f.bare);
    ::close(f.batched);
    ::close(f.batchedLink);
    ::close(f.uringSocket);
    return 0;
}
