/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// The socket pump of the simulated devices: it receives requests on UDP port 64512, hands each to
// the device set, and sends the answers from port 64512 when they are due: at the set rate, or
// back to back in bursts.
#include "tools/morv-sim/devices.h"
#include "tools/morv-sim/options.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <map>
#include <random>
#include <span>
#include <unordered_set>

class QTimer;
class QUdpSocket;

namespace morv::sim {

struct Outgoing;

// What the devices did in a run, for --stats.
struct Stats {
    // Requests answered, by command ("other": a command the devices do not know, answered with
    // status 3); a discovery counts once, however many devices answered it.
    uint64_t discover = 0;
    uint64_t set = 0;
    uint64_t get = 0;
    uint64_t other = 0;
    uint64_t ignored = 0; // datagrams not answered: not requests, from port 64512, for no device here
    uint64_t dropped = 0; // requests refused whole because their answers did not fit in the queue
    uint64_t sent = 0;    // answers the system took
    uint64_t failed = 0;  // answers the system refused for good
    uint64_t unsent = 0;  // answers still waiting in the queue
    // The most set and get requests that waited at once: read, and their answer not yet sent (one
    // that is answered as soon as it is read waits too, while it is handled).
    uint64_t mostWaiting = 0;
};

// The line --stats writes on exit, without the line end:
// "morv-sim: stats: discover=N set=N get=N other=N ignored=N dropped=N sent=N failed=N unsent=N
// most-waiting=N", all on one line.
QString StatsLine(const Stats& stats);

// Listens on UDP 0.0.0.0:64512 and sends the answers when they are due, at the set rate or (with
// --burst) back to back, and counts what it did for --stats.
class Simulator : public QObject {
    Q_OBJECT
public:
    explicit Simulator(const Options& options, QObject* parent = nullptr);
    // False (with a reason) when the port cannot be bound.
    bool Start(QString& error);

    // Most answers waiting to be sent at once: room for two discoveries, at least QueueFloor.
    static size_t QueueLimit(const Options& options);

    // The seed of the random order of bursts and of the jitter: --seed, or drawn at start.
    uint64_t seed() const { return seed_; }
    // Silent, every device answers nothing (as if unplugged); answers already due still leave.
    // Told on standard error: "morv-sim: silent" / "morv-sim: answering".
    void SetSilent(bool silent);
    bool silent() const { return silent_; }

    // What was done so far; unsent counts the answers waiting now.
    Stats stats() const;

private:
    struct Scheduled {
        QByteArray datagram;
        QHostAddress to;
        uint16_t port;
        uint64_t request = 0; // the number of the set or get request it answers; 0 for others
    };
    void ReadRequests();
    void CountAnswered(uint8_t command);
    void Enqueue(qint64 due, Scheduled item);
    void Forget(const Scheduled& item);
    void Send(const Scheduled& answer);
    int SendingDescriptor() const;
    size_t SendBackToBack(std::span<const Outgoing> batch);
    void SendDueBurst(qint64 now);
    void Pump();
    void SchedulePump();
    void CountDropped(size_t answers);
    void ReportDropped();
    void LogIgnored(const QString& line);
    void ReportIgnored();

    Options options_;
    DeviceSet devices_;
    QUdpSocket* socket_ = nullptr;
    QUdpSocket* otherSocket_ = nullptr;
    QTimer* pump_ = nullptr;
    QElapsedTimer clock_;
    std::multimap<qint64, Scheduled> queue_; // by due time (ms on clock_), in arrival order
    size_t queueLimit_ = QueueFloor;
    uint64_t droppedRequests_ = 0; // refused because the queue was full
    uint64_t droppedAnswers_ = 0;  // the answers those would have had
    uint64_t reportedRequests_ = 0; // droppedRequests_ when last logged
    QTimer* dropReport_ = nullptr;  // runs for a second after each logged total
    // Lines about ignored datagrams: at most IgnoredLinesPerSecond a second, the rest counted.
    static constexpr int IgnoredLinesPerSecond = 20;
    int ignoredLogged_ = 0;           // lines logged in the current second
    uint64_t ignoredUnlogged_ = 0;    // datagrams ignored without a line of their own
    QTimer* ignoredWindow_ = nullptr; // the current second, from its first line
    double tokens_ = 0;
    qint64 lastRefill_ = 0;
    // The system could not take a burst's next answer: try again a moment later.
    bool blocked_ = false;
    uint64_t seed_ = 0;
    bool silent_ = false;
    std::mt19937_64 random_; // the order of bursts and the jitter
    Stats stats_;
    uint64_t lastRequest_ = 0;              // numbers set and get requests as they are read
    std::unordered_set<uint64_t> waiting_;  // set and get requests whose answer waits in the queue
};

} // namespace morv::sim
