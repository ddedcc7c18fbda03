#include "tools/morv-sim/simulator.h"

#include <QNetworkProxy>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace morv::sim {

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
    return true;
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

        const qint64 now = clock_.elapsed();
        const QHostAddress to = options_.answerBroadcast ? QHostAddress(QHostAddress::Broadcast) : from;
        for (DeviceSet::Answer& answer : outcome.answers) {
            for (int copy = 0; copy < copies; ++copy) {
                Scheduled item{answer.datagram, to, port};
                if (immediate) {
                    Send(item);
                    continue;
                }
                qint64 due = now + options_.delayMs;
                if (options_.jitterMs > 0) {
                    // xorshift: cheap, and good enough to spread answers out.
                    random_ ^= random_ << 13;
                    random_ ^= random_ >> 7;
                    random_ ^= random_ << 17;
                    due += static_cast<qint64>(random_ % (uint64_t(options_.jitterMs) + 1));
                }
                queue_.emplace(due, std::move(item));
            }
        }
        SchedulePump();
    }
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

void Simulator::Send(const Scheduled& answer)
{
    QUdpSocket* from = options_.faults.otherPort ? otherSocket_ : socket_;
    if (from->writeDatagram(answer.datagram, answer.to, answer.port) < 0)
        std::fprintf(stderr, "morv-sim: sending an answer failed: %s\n", qPrintable(from->errorString()));
}

void Simulator::SchedulePump()
{
    if (queue_.empty()) {
        pump_->stop();
        return;
    }
    const qint64 now = clock_.elapsed();
    qint64 wait = std::max<qint64>(0, queue_.begin()->first - now);
    if (options_.rate != 0 && tokens_ < 1)
        wait = std::max<qint64>(wait, 1);
    pump_->start(static_cast<int>(wait));
}

void Simulator::Pump()
{
    const qint64 now = clock_.elapsed();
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
        queue_.erase(queue_.begin());
    }
    SchedulePump();
}

} // namespace morv::sim
