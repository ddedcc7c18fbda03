#pragma once
// The socket pump of the simulated devices: it receives requests on UDP port 64512, hands each to
// the device set, and sends the answers from port 64512 when they are due and at the set rate.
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

class QTimer;
class QUdpSocket;

namespace morv::sim {

// Listens on UDP 0.0.0.0:64512 and sends the answers, when they are due and at the set rate.
class Simulator : public QObject {
    Q_OBJECT
public:
    explicit Simulator(const Options& options, QObject* parent = nullptr);
    // False (with a reason) when the port cannot be bound.
    bool Start(QString& error);

    // Most answers waiting to be sent at once: room for two discoveries, at least QueueFloor.
    static size_t QueueLimit(const Options& options);

private:
    struct Scheduled {
        QByteArray datagram;
        QHostAddress to;
        uint16_t port;
    };
    void ReadRequests();
    void Send(const Scheduled& answer);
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
    uint64_t random_ = 0x9E3779B97F4A7C15ull;
};

} // namespace morv::sim
