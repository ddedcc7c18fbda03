#pragma once
// Simulated devices of the device protocol: they answer discovery, set and get requests on UDP
// port 64512 from port 64512, as real devices do, check the digest against their password and keep
// the address a set request gives them.
#include "protocol/attributes.h"
#include "protocol/message.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

class QTimer;
class QUdpSocket;

namespace morv::sim {

// Deliberate misbehaviour, for tests of the receiving side.
struct Faults {
    bool otherPort = false;     // answer from an ephemeral port instead of 64512
    bool wrongLength = false;   // length field one more than the bytes sent
    bool badRecord = false;     // a record whose value has the wrong size
    bool duplicate = false;     // every answer sent twice
    std::optional<uint8_t> status; // this status in every answer (a set then changes nothing)
};

// The records of a discovery answer besides the module name's value: four record heads, a MAC
// address and two IPv4 addresses.
inline constexpr size_t DiscoveryRecordsOverhead = 4 * 3 + 6 + 4 + 4;
// The longest module name whose discovery answer still fits in a client's answer buffer.
inline constexpr size_t MaxModuleSize = AnswerBufferSize - HeaderSize - DiscoveryRecordsOverhead;

// The answer queue holds at least this many answers, and room for two discoveries' answers: a
// front end that repeats its discovery gets both answered, a flood of requests finds it full.
inline constexpr size_t QueueFloor = 4096;

struct Options {
    uint32_t devices = 1;
    MacAddress firstMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
    uint32_t firstIp = 0xC0A8010A; // 192.168.1.10
    uint32_t netmask = 0xFFFFFF00;
    std::string module = "MORV-SIM";
    std::string password;
    uint32_t delayMs = 0;
    uint32_t jitterMs = 0;
    uint32_t rate = 20000; // answers per second at most; 0 sends them all at once
    // Answer to 255.255.255.255 at the requester's port: a device whose own address lies outside
    // the requester's subnets has no route back to it by unicast.
    bool answerBroadcast = false;
    Faults faults;
};

// What the command line asked for: run with options, show the help, or an error.
struct ParsedCommandLine {
    enum class Action { Run, Help, Error } action = Action::Run;
    Options options;
    QString error; // one line, for Action::Error
};

ParsedCommandLine ParseCommandLine(const QStringList& arguments);
QString HelpText();

struct Device {
    MacAddress mac;
    uint32_t ip;
    uint32_t netmask;
};

// The devices' behaviour without sockets: one request in, the answers out.
class DeviceSet {
public:
    explicit DeviceSet(const Options& options);

    struct Answer {
        size_t device;
        QByteArray datagram;
    };
    struct Outcome {
        std::vector<Answer> answers;
        QString line;   // what the request was and how it was answered (empty when ignored)
        QString ignored; // why the request was ignored (empty when answered)
        // Set when the request was refused only because its answers would not fit in `room`;
        // then nothing was changed, and `wanted` answers were not sent.
        bool full = false;
        size_t wanted = 0;
    };
    // Handles one request whose answers may take at most `room` places. A request that would
    // need more is refused whole, before any device acts on it.
    Outcome Handle(std::span<const uint8_t> request, size_t room = std::numeric_limits<size_t>::max());

    // True for a datagram that is an answer rather than a request, which a device never answers:
    // its flags are not a request's 0x1000 (a status is set), its digest is all zero (as these
    // devices send it; a request's MD5 digest never is), or it is a discovery with records or a
    // get whose records carry values (the requests carry none, and bare record heads). A status-0
    // set answer from another device looks like a set without records: it fails the digest and is
    // answered once with a failure, which is an answer again, so no exchange goes on.
    static bool IsAnswer(std::span<const uint8_t> datagram);

    const std::vector<Device>& devices() const { return devices_; }

private:
    QByteArray MakeAnswer(uint8_t command, uint8_t sequence, uint8_t status, const Device& device,
                          const std::vector<uint8_t>& records) const;
    std::vector<uint8_t> DiscoveryRecords(const Device& device) const;
    std::vector<uint8_t> AddressRecords(const Device& device) const;
    std::optional<size_t> FindDevice(const MacAddress& mac) const;

    Options options_;
    std::vector<Device> devices_;
    uint64_t firstMacValue_ = 0;
};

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
