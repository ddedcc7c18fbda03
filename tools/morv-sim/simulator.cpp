#include "tools/morv-sim/simulator.h"

#include "protocol/message.h"

#include <QNetworkProxy>
#include <QTimer>
#include <QUdpSocket>

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>

namespace morv::sim {

namespace {

uint64_t MacValue(const MacAddress& mac)
{
    uint64_t value = 0;
    for (uint8_t octet : mac)
        value = (value << 8) | octet;
    return value;
}

MacAddress MacFromValue(uint64_t value)
{
    MacAddress mac{};
    for (size_t i = mac.size(); i-- > 0;) {
        mac[i] = static_cast<uint8_t>(value & 0xFF);
        value >>= 8;
    }
    return mac;
}

std::array<uint8_t, 4> IpBytes(uint32_t ip)
{
    return {static_cast<uint8_t>(ip >> 24), static_cast<uint8_t>(ip >> 16),
            static_cast<uint8_t>(ip >> 8), static_cast<uint8_t>(ip)};
}

QString IpText(uint32_t ip)
{
    return QHostAddress(ip).toString();
}

// A strict dotted quad (inet_pton accepts nothing else for AF_INET).
std::optional<uint32_t> ParseIp(const QString& text)
{
    in_addr address{};
    if (inet_pton(AF_INET, text.toLatin1().constData(), &address) != 1)
        return std::nullopt;
    return ntohl(address.s_addr);
}

std::optional<uint32_t> ParseCount(const QString& text, uint32_t low, uint32_t high)
{
    bool ok = false;
    const qulonglong value = text.toULongLong(&ok, 10);
    if (!ok || value < low || value > high)
        return std::nullopt;
    return static_cast<uint32_t>(value);
}

QString CommandName(uint8_t command)
{
    switch (command) {
    case CommandDiscover: return QStringLiteral("discover");
    case CommandSet: return QStringLiteral("set");
    case CommandGet: return QStringLiteral("get");
    default: return QStringLiteral("command %1").arg(command);
    }
}

} // namespace

QString HelpText()
{
    return QStringLiteral(
        "Usage: morv-sim [OPTION...]\n"
        "Simulated devices of the device configuration protocol. They listen on UDP port 64512,\n"
        "answer from port 64512 to the requester's address and port, and run until ended.\n"
        "One line per answered request goes to standard output; a line on standard error tells\n"
        "when they listen.\n"
        "\n"
        "  --devices N       number of devices (default 1, at most 1000000)\n"
        "  --mac HEX12       the first device's MAC address; the others count up (default 020000000001)\n"
        "  --ip A.B.C.D      the first device's IP address; the others count up (default 192.168.1.10)\n"
        "  --netmask A.B.C.D every device's netmask (default 255.255.255.0)\n"
        "  --module NAME     every device's module name (default MORV-SIM), at most %1 bytes\n"
        "                    so that a discovery answer fits in a client's %2-byte buffer\n"
        "  --password PW     every device's password (default empty)\n"
        "  --delay MS        answer MS milliseconds after the request (default 0)\n"
        "  --jitter MS       add 0..MS milliseconds, drawn for each answer (default 0)\n"
        "  --rate N          send at most N answers per second, 0 for no limit (default 20000)\n"
        "  --answer-broadcast\n"
        "                    answer by limited broadcast (255.255.255.255) to the requester's\n"
        "                    port instead of to its address, as a device whose own address lies\n"
        "                    outside the requester's subnets must\n"
        "  --fault NAME      misbehave, for tests (may be repeated):\n"
        "                      other-port    answer from another port than 64512\n"
        "                      wrong-length  length field one more than the bytes sent\n"
        "                      bad-record    a record of the wrong size in discovery and get answers\n"
        "                      status=N      answer with status N (0..15); a set then changes nothing\n"
        "                      duplicate     send every answer twice\n"
        "  --help            show this text\n"
        "\n"
        "Datagrams from port 64512 (where answers come from) and datagrams that are answers\n"
        "are never answered. At most %3 answers (or two discoveries' worth, if more) wait to be\n"
        "sent; a request whose answers do not fit then is dropped whole and counted on standard\n"
        "error. An option value that cannot be sent is refused at start (exit 64).\n"
        "\n"
        "Run it only inside a private network namespace (scripts/netns-run).\n")
        .arg(MaxModuleSize)
        .arg(AnswerBufferSize)
        .arg(QueueFloor);
}

ParsedCommandLine ParseCommandLine(const QStringList& arguments)
{
    ParsedCommandLine parsed;
    auto fail = [&](const QString& message) {
        parsed.action = ParsedCommandLine::Action::Error;
        parsed.error = message;
        return parsed;
    };
    Options& options = parsed.options;

    for (qsizetype i = 1; i < arguments.size(); ++i) {
        QString name = arguments[i];
        std::optional<QString> inlineValue;
        if (name.startsWith(QLatin1String("--"))) {
            const qsizetype equals = name.indexOf(QLatin1Char('='));
            if (equals > 0) {
                inlineValue = name.mid(equals + 1);
                name = name.left(equals);
            }
        }
        if (name == QLatin1String("--help") || name == QLatin1String("-h")) {
            if (inlineValue)
                return fail(QStringLiteral("--help takes no value"));
            parsed.action = ParsedCommandLine::Action::Help;
            return parsed;
        }
        if (name == QLatin1String("--answer-broadcast")) {
            if (inlineValue)
                return fail(QStringLiteral("--answer-broadcast takes no value"));
            options.answerBroadcast = true;
            continue;
        }
        static const QStringList withValue = {
            QStringLiteral("--devices"), QStringLiteral("--mac"),    QStringLiteral("--ip"),
            QStringLiteral("--netmask"), QStringLiteral("--module"), QStringLiteral("--password"),
            QStringLiteral("--delay"),   QStringLiteral("--jitter"), QStringLiteral("--rate"),
            QStringLiteral("--fault")};
        if (!withValue.contains(name))
            return fail(QStringLiteral("unknown option '%1' (see --help)").arg(arguments[i]));
        QString value;
        if (inlineValue) {
            value = *inlineValue;
        } else {
            if (i + 1 >= arguments.size())
                return fail(QStringLiteral("%1 needs a value").arg(name));
            value = arguments[++i];
        }

        if (name == QLatin1String("--devices")) {
            const auto count = ParseCount(value, 1, 1000000);
            if (!count)
                return fail(QStringLiteral("--devices wants a number from 1 to 1000000, not '%1'").arg(value));
            options.devices = *count;
        } else if (name == QLatin1String("--mac")) {
            const QByteArray text = value.toLatin1();
            bool hex = std::all_of(text.begin(), text.end(), [](char c) {
                return std::isxdigit(static_cast<unsigned char>(c)) != 0;
            });
            if (!hex || !TextToMac(std::string_view(text.constData(), size_t(text.size())), options.firstMac))
                return fail(QStringLiteral("--mac wants 12 hexadecimal digits, not '%1'").arg(value));
        } else if (name == QLatin1String("--ip") || name == QLatin1String("--netmask")) {
            const auto ip = ParseIp(value);
            if (!ip)
                return fail(QStringLiteral("%1 wants an IPv4 address A.B.C.D, not '%2'").arg(name, value));
            (name == QLatin1String("--ip") ? options.firstIp : options.netmask) = *ip;
        } else if (name == QLatin1String("--module")) {
            options.module = value.toStdString();
        } else if (name == QLatin1String("--password")) {
            options.password = value.toStdString();
        } else if (name == QLatin1String("--delay") || name == QLatin1String("--jitter")) {
            const auto ms = ParseCount(value, 0, 3600000);
            if (!ms)
                return fail(QStringLiteral("%1 wants milliseconds from 0 to 3600000, not '%2'").arg(name, value));
            (name == QLatin1String("--delay") ? options.delayMs : options.jitterMs) = *ms;
        } else if (name == QLatin1String("--rate")) {
            const auto rate = ParseCount(value, 0, 100000000);
            if (!rate)
                return fail(QStringLiteral("--rate wants answers per second (0 for no limit), not '%1'").arg(value));
            options.rate = *rate;
        } else if (name == QLatin1String("--fault")) {
            Faults& faults = options.faults;
            if (value == QLatin1String("other-port")) {
                faults.otherPort = true;
            } else if (value == QLatin1String("wrong-length")) {
                faults.wrongLength = true;
            } else if (value == QLatin1String("bad-record")) {
                faults.badRecord = true;
            } else if (value == QLatin1String("duplicate")) {
                faults.duplicate = true;
            } else if (value.startsWith(QLatin1String("status="))) {
                const auto status = ParseCount(value.mid(7), 0, 15);
                if (!status)
                    return fail(QStringLiteral("--fault status=N wants N from 0 to 15, not '%1'").arg(value.mid(7)));
                faults.status = static_cast<uint8_t>(*status);
            } else {
                return fail(QStringLiteral("unknown fault '%1' (other-port, wrong-length, bad-record, status=N, duplicate)").arg(value));
            }
        }
    }
    // Every answer must fit in a client's answer buffer, or no client could ever read it.
    if (options.module.size() > MaxModuleSize)
        return fail(QStringLiteral("--module has %1 bytes; a discovery answer must fit in %2 bytes, so it "
                                   "may have at most %3")
                        .arg(options.module.size())
                        .arg(AnswerBufferSize)
                        .arg(MaxModuleSize));
    return parsed;
}

DeviceSet::DeviceSet(const Options& options)
    : options_(options)
    , firstMacValue_(MacValue(options.firstMac))
{
    devices_.reserve(options.devices);
    for (uint32_t i = 0; i < options.devices; ++i) {
        // Addresses count up from the first and wrap around at their end.
        devices_.push_back(Device{MacFromValue((firstMacValue_ + i) & 0xFFFFFFFFFFFFull),
                                  options.firstIp + i, options.netmask});
    }
}

std::optional<size_t> DeviceSet::FindDevice(const MacAddress& mac) const
{
    const uint64_t offset = (MacValue(mac) - firstMacValue_) & 0xFFFFFFFFFFFFull;
    if (offset < devices_.size())
        return static_cast<size_t>(offset);
    return std::nullopt;
}

std::vector<uint8_t> DeviceSet::DiscoveryRecords(const Device& device) const
{
    std::vector<uint8_t> records;
    // The bad record is a MAC address one byte short.
    const std::span<const uint8_t> mac(device.mac.data(), options_.faults.badRecord ? 5 : 6);
    AppendDiscoveryRecords(records, options_.module, mac, IpBytes(device.ip), IpBytes(device.netmask));
    return records;
}

std::vector<uint8_t> DeviceSet::AddressRecords(const Device& device) const
{
    std::vector<uint8_t> records;
    const auto ip = IpBytes(device.ip);
    const auto netmask = IpBytes(device.netmask);
    // The bad record is an IP address one byte short.
    AppendRecord(records, 3, std::span<const uint8_t>(ip.data(), options_.faults.badRecord ? 3 : 4));
    AppendRecord(records, 4, netmask);
    return records;
}

QByteArray DeviceSet::MakeAnswer(uint8_t command, uint8_t sequence, uint8_t status,
                                 const Device& device, const std::vector<uint8_t>& records) const
{
    QByteArray datagram(static_cast<qsizetype>(HeaderSize + records.size()), '\0');
    const size_t size = ComposeAnswer(
        std::span<uint8_t>(reinterpret_cast<uint8_t*>(datagram.data()), size_t(datagram.size())),
        command, sequence, status, device.mac, records);
    datagram.resize(static_cast<qsizetype>(size));
    if (size != 0 && options_.faults.wrongLength) {
        const std::span<uint8_t> bytes(reinterpret_cast<uint8_t*>(datagram.data()), size);
        if (std::optional<MessageHeader> header = ReadHeader(bytes)) {
            header->length = static_cast<uint16_t>(size + 1);
            WriteHeader(bytes, *header);
        }
    }
    return datagram;
}

bool DeviceSet::IsAnswer(std::span<const uint8_t> datagram)
{
    const std::optional<MessageHeader> header = ReadHeader(datagram);
    if (!header)
        return false;
    if (header->flags != MessageHeader{}.flags) // a request's flags are 0x1000, no status
        return true;
    if (std::all_of(header->digest.begin(), header->digest.end(), [](uint8_t b) { return b == 0; }))
        return true;
    // Requests for discovery carry no records, and those for get carry bare record heads
    // (length field 3); records with values are an answer's. Only the first head's length field
    // is looked at, whether or not its record fits.
    const std::span<const uint8_t> records = datagram.subspan(HeaderSize);
    if (header->command == CommandDiscover)
        return !records.empty();
    if (header->command == CommandGet && records.size() >= RecordHeadSize)
        return ((size_t{records[1]} << 8) | records[2]) > RecordHeadSize;
    return false;
}

DeviceSet::Outcome DeviceSet::Handle(std::span<const uint8_t> request, size_t room)
{
    Outcome outcome;
    const std::optional<MessageHeader> header = ReadHeader(request);
    if (!header) {
        outcome.ignored = QStringLiteral("a datagram of %1 bytes, shorter than a header").arg(request.size());
        return outcome;
    }
    if (!header->hasSignature()) {
        outcome.ignored = QStringLiteral("a datagram without the signature");
        return outcome;
    }
    if (header->length != request.size()) {
        outcome.ignored = QStringLiteral("a request whose length field says %1 for %2 bytes")
                              .arg(header->length)
                              .arg(request.size());
        return outcome;
    }
    const uint8_t command = header->command;
    const uint8_t sequence = header->sequence;
    const std::optional<uint8_t> forced = options_.faults.status;
    // Answering an answer would start an endless exchange between devices.
    if (IsAnswer(request)) {
        outcome.ignored = QStringLiteral("an answer (%1 #%2)").arg(CommandName(command)).arg(sequence);
        return outcome;
    }
    // A request whose answers cannot be queued is refused whole, before any device acts on it.
    auto refuseWhenFull = [&](size_t wanted) {
        if (wanted <= room)
            return false;
        outcome.ignored = QStringLiteral("%1 #%2: the answer queue is full").arg(CommandName(command)).arg(sequence);
        outcome.full = true;
        outcome.wanted = wanted;
        return true;
    };

    if (command == CommandDiscover) {
        if (refuseWhenFull(devices_.size()))
            return outcome;
        // Every device answers a discovery, whoever asks; its digest is not checked.
        const uint8_t status = forced.value_or(0);
        outcome.answers.reserve(devices_.size());
        for (size_t i = 0; i < devices_.size(); ++i)
            outcome.answers.push_back(
                {i, MakeAnswer(command, sequence, status, devices_[i], DiscoveryRecords(devices_[i]))});
        outcome.line = QStringLiteral("discover #%1: %2 answer%3 (status %4)")
                           .arg(sequence)
                           .arg(devices_.size())
                           .arg(devices_.size() == 1 ? "" : "s")
                           .arg(status);
        return outcome;
    }

    const std::optional<size_t> index = FindDevice(header->mac);
    if (!index) {
        outcome.ignored = QStringLiteral("%1 #%2 for %3, which is none of these devices")
                              .arg(CommandName(command))
                              .arg(sequence)
                              .arg(QString::fromStdString(MacToText(header->mac)));
        return outcome;
    }
    if (refuseWhenFull(1))
        return outcome;
    Device& device = devices_[*index];
    const QString macText = QString::fromStdString(MacToText(device.mac));

    uint8_t status = 0;
    QString what;
    std::vector<uint8_t> records;
    if (command != CommandSet && command != CommandGet) {
        status = 3; // a request type this device does not know
        what = QStringLiteral("unknown request");
    } else if (!VerifyDigest(request, options_.password)) {
        status = 1;
        what = QStringLiteral("wrong password");
    } else if (command == CommandGet) {
        records = AddressRecords(device);
        what = QStringLiteral("ip %1 netmask %2").arg(IpText(device.ip), IpText(device.netmask));
    } else {
        // A set carries records 3 (IP address) and 4 (netmask); a record that does not fit
        // stops the walk short of the end, and makes the request malformed.
        std::optional<uint32_t> ip;
        std::optional<uint32_t> netmask;
        RecordReader reader(request.subspan(HeaderSize));
        while (const std::optional<AttributeRecord> record = reader.next()) {
            if ((record->id == 3 || record->id == 4) && record->value.size() == 4) {
                const std::span<const uint8_t> v = record->value;
                const uint32_t value = (uint32_t(v[0]) << 24) | (uint32_t(v[1]) << 16) |
                                       (uint32_t(v[2]) << 8) | v[3];
                (record->id == 3 ? ip : netmask) = value;
            }
        }
        const bool malformed = !reader.atEnd();
        if (malformed || (!ip && !netmask)) {
            status = 2; // not done: nothing usable to set
            what = QStringLiteral("nothing to set");
        } else if (forced.value_or(0) != 0) {
            what = QStringLiteral("not applied");
        } else {
            if (ip)
                device.ip = *ip;
            if (netmask)
                device.netmask = *netmask;
            what = QStringLiteral("ip %1 netmask %2").arg(IpText(device.ip), IpText(device.netmask));
        }
    }
    if (forced)
        status = *forced;
    outcome.answers.push_back({*index, MakeAnswer(command, sequence, status, device, records)});
    outcome.line = QStringLiteral("%1 #%2 to %3: status %4, %5")
                       .arg(CommandName(command))
                       .arg(sequence)
                       .arg(macText)
                       .arg(status)
                       .arg(what);
    return outcome;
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
