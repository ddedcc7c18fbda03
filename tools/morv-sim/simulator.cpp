// SPDX-License-Identifier: Apache-2.0
#include "tools/morv-sim/simulator.h"

#include "tools/morv-sim/sendbatch.h"

#include <QNetworkProxy>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

namespace morv::sim {

namespace {

std::span<const uint8_t> Bytes(const QByteArray& datagram)
{
    return {reinterpret_cast<const uint8_t*>(datagram.constData()), static_cast<size_t>(datagram.size())};
}

// Errors of a full send buffer or device queue, which empty by themselves.
bool Temporary(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS || error == ENOMEM;
}

} // namespace

QString StatsLine(const Stats& stats)
{
    return QStringLiteral("morv-sim: stats: discover=%1 set=%2 get=%3 other=%4 ignored=%5 dropped=%6 sent=%7 "
                          "failed=%8 unsent=%9 most-waiting=%10")
        .arg(stats.discover)
        .arg(stats.set)
        .arg(stats.get)
        .arg(stats.other)
        .arg(stats.ignored)
        .arg(stats.dropped)
        .arg(stats.sent)
        .arg(stats.failed)
        .arg(stats.unsent)
        .arg(stats.mostWaiting);
}

size_t Simulator::QueueLimit(const Options& options)
{
    const size_t copies = options.faults.duplicate ? 2 : 1;
    return std::max(QueueFloor, size_t{2} * options.devices * copies);
}

Simulator::Simulator(const Options& options, QObject* parent)
    : QObject(parent)
    , options_(options)
    , devices_(options)
    , queueLimit_(QueueLimit(options))
{
    pump_ = new QTimer(this);
    pump_->setSingleShot(true);
    pump_->setTimerType(Qt::PreciseTimer);
    connect(pump_, &QTimer::timeout, this, &Simulator::Pump);
    dropReport_ = new QTimer(this);
    dropReport_->setSingleShot(true);
    dropReport_->setInterval(1000);
    connect(dropReport_, &QTimer::timeout, this, &Simulator::ReportDropped);
    ignoredWindow_ = new QTimer(this);
    ignoredWindow_->setSingleShot(true);
    ignoredWindow_->setInterval(1000);
    connect(ignoredWindow_, &QTimer::timeout, this, &Simulator::ReportIgnored);
    clock_.start();
    tokens_ = 0;
    if (options.seed) {
        seed_ = *options.seed;
    } else {
        std::random_device device;
        seed_ = (uint64_t{device()} << 32) | device();
    }
    random_.seed(seed_);
}

Stats Simulator::stats() const
{
    Stats stats = stats_;
    stats.dropped = droppedRequests_;
    stats.unsent = queue_.size();
    return stats;
}

bool Simulator::Start(QString& error)
{
    socket_ = new QUdpSocket(this);
    socket_->setProxy(QNetworkProxy::NoProxy); // devices answer on the local network only
    // Several simulators may share the port (each gets every broadcast request), so that tests can
    // put devices with different faults side by side.
    if (!socket_->bind(QHostAddress(QHostAddress::AnyIPv4), DevicePort,
                       QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        error = QStringLiteral("cannot listen on UDP port %1: %2").arg(DevicePort).arg(socket_->errorString());
        return false;
    }
    if (options_.faults.otherPort) {
        otherSocket_ = new QUdpSocket(this);
        otherSocket_->setProxy(QNetworkProxy::NoProxy);
        if (!otherSocket_->bind(QHostAddress(QHostAddress::AnyIPv4), 0)) {
            error = QStringLiteral("cannot open a second socket: %1").arg(otherSocket_->errorString());
            return false;
        }
    }
    connect(socket_, &QUdpSocket::readyRead, this, &Simulator::ReadRequests);
    const Faults& faults = options_.faults;
    if (faults.silentFromMs || faults.silentForMs) {
        const uint32_t from = faults.silentFromMs.value_or(0);
        QTimer::singleShot(std::chrono::milliseconds(from), this, [this] { SetSilent(true); });
        if (faults.silentForMs) {
            const auto until = std::chrono::milliseconds(uint64_t(from) + *faults.silentForMs);
            QTimer::singleShot(until, this, [this] { SetSilent(false); });
        }
    }
    return true;
}

void Simulator::SetSilent(bool silent)
{
    if (silent == silent_)
        return;
    silent_ = silent;
    std::fprintf(stderr, "morv-sim: %s\n", silent ? "silent" : "answering");
    std::fflush(stderr);
}

void Simulator::ReadRequests()
{
    std::vector<uint8_t> buffer(65536);
    while (socket_->hasPendingDatagrams()) {
        QHostAddress from;
        quint16 port = 0;
        const qint64 size = socket_->readDatagram(reinterpret_cast<char*>(buffer.data()),
                                                  static_cast<qint64>(buffer.size()), &from, &port);
        if (size < 0)
            return;
        const QString peer = QStringLiteral("%1:%2").arg(from.toString()).arg(port);
        // Port 64512 is where devices answer from: answering it would answer an answer, and the
        // answer would reach every device on the port again, for ever.
        if (port == DevicePort) {
            LogIgnored(QStringLiteral("ignored a datagram from port %1, where answers come from, from %2")
                           .arg(DevicePort)
                           .arg(peer));
            continue;
        }
        // A silent device hears nothing: the request is read and dropped unanswered.
        if (silent_)
            continue;
        const int copies = options_.faults.duplicate ? 2 : 1;
        const bool immediate = options_.delayMs == 0 && options_.jitterMs == 0 &&
                               options_.rate == 0 && queue_.empty();
        // Immediate answers leave at once and take no place in the queue.
        const size_t room = immediate ? std::numeric_limits<size_t>::max()
                                      : (queueLimit_ - std::min(queueLimit_, queue_.size())) / size_t(copies);
        DeviceSet::Outcome outcome =
            devices_.Handle(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(size)), room);
        if (outcome.full) {
            CountDropped(outcome.wanted * size_t(copies));
            continue;
        }
        if (outcome.answers.empty()) {
            LogIgnored(QStringLiteral("ignored %1 from %2").arg(outcome.ignored, peer));
            continue;
        }
        std::printf("%s from %s\n", qPrintable(outcome.line), qPrintable(peer));
        std::fflush(stdout);

        CountAnswered(outcome.command);
        // Real devices answer a broadcast in no fixed order: each burst comes in a new one.
        if (options_.burst)
            std::shuffle(outcome.answers.begin(), outcome.answers.end(), random_);
        const uint64_t request =
            outcome.command == CommandSet || outcome.command == CommandGet ? ++lastRequest_ : 0;

        const qint64 now = clock_.elapsed();
        const QHostAddress to = options_.answerBroadcast ? QHostAddress(QHostAddress::Broadcast) : from;
        if (immediate) {
            // The request waits while it is handled, however briefly.
            if (request != 0)
                stats_.mostWaiting = std::max<uint64_t>(stats_.mostWaiting, waiting_.size() + 1);
            if (!options_.burst) {
                for (const DeviceSet::Answer& answer : outcome.answers) {
                    for (int copy = 0; copy < copies; ++copy)
                        Send(Scheduled{answer.datagram, to, port});
                }
                continue;
            }
            std::vector<Outgoing> batch;
            batch.reserve(outcome.answers.size() * size_t(copies));
            const uint32_t address = to.toIPv4Address();
            for (const DeviceSet::Answer& answer : outcome.answers) {
                for (int copy = 0; copy < copies; ++copy)
                    batch.push_back(Outgoing{Bytes(answer.datagram), address, port});
            }
            // What the system cannot take now waits at the front of the queue, in its order; the
            // queue was empty, and one request's answers always fit in it.
            for (size_t i = SendBackToBack(batch); i < batch.size(); ++i)
                Enqueue(now, Scheduled{outcome.answers[i / size_t(copies)].datagram, to, port, request});
            SchedulePump();
            continue;
        }
        for (const DeviceSet::Answer& answer : outcome.answers) {
            for (int copy = 0; copy < copies; ++copy) {
                qint64 due = now + options_.delayMs;
                if (options_.jitterMs > 0)
                    due += std::uniform_int_distribution<qint64>(0, options_.jitterMs)(random_);
                Enqueue(due, Scheduled{answer.datagram, to, port, request});
            }
        }
        SchedulePump();
    }
}

void Simulator::CountAnswered(uint8_t command)
{
    switch (command) {
    case CommandDiscover: ++stats_.discover; break;
    case CommandSet: ++stats_.set; break;
    case CommandGet: ++stats_.get; break;
    default: ++stats_.other; break;
    }
}

void Simulator::Enqueue(qint64 due, Scheduled item)
{
    if (item.request != 0) {
        waiting_.insert(item.request);
        stats_.mostWaiting = std::max<uint64_t>(stats_.mostWaiting, waiting_.size());
    }
    queue_.emplace(due, std::move(item));
}

// A set or get request stops waiting with its first answer (a duplicate follows it).
void Simulator::Forget(const Scheduled& item)
{
    if (item.request != 0)
        waiting_.erase(item.request);
}

// A flood of requests would log a line each: the totals are logged at the first drop, then at
// most once a second while drops go on, so the last total is in the log within a second.
void Simulator::CountDropped(size_t answers)
{
    ++droppedRequests_;
    droppedAnswers_ += answers;
    if (!dropReport_->isActive())
        ReportDropped();
}

void Simulator::ReportDropped()
{
    if (droppedRequests_ == reportedRequests_)
        return;
    std::fprintf(stderr,
                 "morv-sim: answer queue full (at most %zu answers): %llu requests dropped so far, "
                 "%llu answers not sent\n",
                 queueLimit_, static_cast<unsigned long long>(droppedRequests_),
                 static_cast<unsigned long long>(droppedAnswers_));
    reportedRequests_ = droppedRequests_;
    dropReport_->start();
}

// A flood of junk would log a line each, as fast as it comes, onto whatever takes the log: the
// first lines of each second are logged, and the count of the rest when the second ends.
void Simulator::LogIgnored(const QString& line)
{
    ++stats_.ignored;
    if (!ignoredWindow_->isActive())
        ignoredWindow_->start();
    if (ignoredLogged_ < IgnoredLinesPerSecond) {
        ++ignoredLogged_;
        std::fprintf(stderr, "morv-sim: %s\n", qPrintable(line));
        return;
    }
    ++ignoredUnlogged_;
}

void Simulator::ReportIgnored()
{
    if (ignoredUnlogged_ > 0)
        std::fprintf(stderr, "morv-sim: ignored %llu more datagrams in the last second\n",
                     static_cast<unsigned long long>(ignoredUnlogged_));
    ignoredLogged_ = 0;
    ignoredUnlogged_ = 0;
}

int Simulator::SendingDescriptor() const
{
    const QUdpSocket* from = options_.faults.otherPort ? otherSocket_ : socket_;
    return static_cast<int>(from->socketDescriptor());
}

void Simulator::Send(const Scheduled& answer)
{
    QUdpSocket* from = options_.faults.otherPort ? otherSocket_ : socket_;
    if (from->writeDatagram(answer.datagram, answer.to, answer.port) < 0) {
        ++stats_.failed;
        std::fprintf(stderr, "morv-sim: sending an answer failed: %s\n", qPrintable(from->errorString()));
        return;
    }
    ++stats_.sent;
}

// Returns how many of `batch`, from the first, are done with: sent, or refused for good (counted,
// and logged once for the batch). Fewer than all when the system cannot take more now; the rest
// is tried again a moment later.
size_t Simulator::SendBackToBack(std::span<const Outgoing> batch)
{
    blocked_ = false;
    size_t done = 0;
    size_t failed = 0;
    int lastError = 0;
    while (done < batch.size()) {
        const BatchSent result = SendBatch(SendingDescriptor(), batch.subspan(done));
        done += result.sent;
        stats_.sent += result.sent;
        if (result.error == 0)
            break;
        if (Temporary(result.error)) {
            blocked_ = true;
            break;
        }
        ++failed;
        lastError = result.error;
        ++done;
    }
    stats_.failed += failed;
    if (failed > 0)
        std::fprintf(stderr, "morv-sim: %zu answer%s could not be sent: %s\n", failed, failed == 1 ? "" : "s",
                     std::strerror(lastError));
    return done;
}

// In slices, so that a send buffer that stays full does not cost a pass over the whole queue at
// every try.
void Simulator::SendDueBurst(qint64 now)
{
    constexpr size_t Slice = 4096;
    std::vector<Outgoing> batch;
    batch.reserve(Slice);
    do {
        batch.clear();
        for (auto it = queue_.begin(); it != queue_.end() && it->first <= now && batch.size() < Slice; ++it)
            batch.push_back(Outgoing{Bytes(it->second.datagram), it->second.to.toIPv4Address(), it->second.port});
        for (size_t done = SendBackToBack(batch); done > 0; --done) {
            Forget(queue_.begin()->second);
            queue_.erase(queue_.begin());
        }
    } while (!batch.empty() && !blocked_);
}

void Simulator::SchedulePump()
{
    if (queue_.empty()) {
        pump_->stop();
        return;
    }
    const qint64 now = clock_.elapsed();
    qint64 wait = std::max<qint64>(0, queue_.begin()->first - now);
    if ((options_.rate != 0 && tokens_ < 1) || blocked_)
        wait = std::max<qint64>(wait, 1);
    pump_->start(static_cast<int>(wait));
}

void Simulator::Pump()
{
    const qint64 now = clock_.elapsed();
    if (options_.burst) {
        SendDueBurst(now);
        SchedulePump();
        return;
    }
    if (options_.rate != 0) {
        // A token bucket: `rate` answers per second, in bursts of at most 5 ms worth.
        const double burst = std::max(1.0, options_.rate / 200.0);
        tokens_ = std::min(burst, tokens_ + double(now - lastRefill_) * options_.rate / 1000.0);
        lastRefill_ = now;
    }
    while (!queue_.empty() && queue_.begin()->first <= now) {
        if (options_.rate != 0) {
            if (tokens_ < 1)
                break;
            tokens_ -= 1;
        }
        Send(queue_.begin()->second);
        Forget(queue_.begin()->second);
        queue_.erase(queue_.begin());
    }
    SchedulePump();
}

} // namespace morv::sim
