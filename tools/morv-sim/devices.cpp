// SPDX-License-Identifier: Apache-2.0
#include "tools/morv-sim/devices.h"

#include "protocol/message.h"

#include <QHostAddress>

#include <algorithm>
#include <array>

namespace morv::sim {

namespace {

// Turns one request datagram into the answers of a set of simulated devices, without touching a
// socket. Handle checks the header, drops datagrams that look like answers, then either lets the
// whole set answer a discovery or picks the one device whose MAC address the request names.
// Records built from a device's current address go through MakeAnswer, which composes the datagram
// and applies the wrong-length fault. A set request is the one path that changes a device, so
// later gets and discoveries report the new address.
uint64_t MacValue(const MacAddress& mac)
{
    uint64_t value = 0;
    // The first octet ends up most significant: 02:00:00:00:00:01 becomes 0x020000000001, so
    // adding 1 gives the next address.
    for (uint8_t octet : mac)
        value = (value << 8) | octet;
    return value;
}

MacAddress MacFromValue(uint64_t value)
{
    MacAddress mac{};
    // Filled from the last octet back, because the lowest byte of the value belongs there. The
    // test runs before the decrement, so index 0 is still handled and the unsigned counter is
    // never used after it wraps.
    for (size_t i = mac.size(); i-- > 0;) {
        mac[i] = static_cast<uint8_t>(value & 0xFF);
        value >>= 8;
    }
    return mac;
}

// Most significant byte first, whatever the host's byte order: 0xC0A8010A gives 192, 168, 1, 10.
std::array<uint8_t, 4> IpBytes(uint32_t ip)
{
    return {static_cast<uint8_t>(ip >> 24), static_cast<uint8_t>(ip >> 16),
            static_cast<uint8_t>(ip >> 8), static_cast<uint8_t>(ip)};
}

QString IpText(uint32_t ip)
{
    return QHostAddress(ip).toString();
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

// The devices are built in the body because devices_ is declared ahead of firstMacValue_; in the
// initializer list they would read it before it is set. Device i must stay at index i, since
// FindDevice computes the index from the MAC address.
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

// Undoes the constructor's addition instead of searching. The mask makes the subtraction wrap at
// 48 bits: with a first address of FF:FF:FF:FF:FF:FF, 00:00:00:00:00:00 gives offset 1, the second
// device. An address below the first becomes a huge offset and fails the size check.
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
    // Sized for the header and all records, then cut to the size ComposeAnswer reports; a size of
    // 0 leaves an empty datagram.
    QByteArray datagram(static_cast<qsizetype>(HeaderSize + records.size()), '\0');
    const size_t size = ComposeAnswer(
        std::span<uint8_t>(reinterpret_cast<uint8_t*>(datagram.data()), size_t(datagram.size())),
        command, sequence, status, device.mac, records);
    datagram.resize(static_cast<qsizetype>(size));
    // Patched after composing, so only the claim is wrong: a 60-byte answer says 61 but still has
    // 60 bytes. With size 0 there is no header to patch.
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
    // An answer with status 0 has the same flags as a request, so from here on the digest and the
    // records decide.
    if (std::all_of(header->digest.begin(), header->digest.end(), [](uint8_t b) { return b == 0; }))
        return true;
    // Requests for discovery carry no records, and those for get carry bare record heads
    // (length field 3); records with values are an answer's. Only the first head's length field
    // is looked at, whether or not its record fits.
    const std::span<const uint8_t> records = datagram.subspan(HeaderSize);
    if (header->command == CommandDiscover)
        return !records.empty();
    // A first head of 3, 0, 3 is a bare one and marks a request; 3, 0, 7 announces a four-byte
    // value and marks an answer.
    if (header->command == CommandGet && records.size() >= RecordHeadSize)
        return ((size_t{records[1]} << 8) | records[2]) > RecordHeadSize;
    return false;
}

// Either `ignored` gives the reason and there are no answers, or `line` and `command` describe
// what was answered. Each check that can ignore a request comes before the first write to a
// device.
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
    // A mismatch in either direction is ignored, so an answer sent with the wrongLength fault also
    // stops here if it reaches another simulated device.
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
        // `wanted` is the exact number of answers, so a request that just fills the room is
        // accepted.
        if (wanted <= room)
            return false;
        outcome.ignored = QStringLiteral("%1 #%2: the answer queue is full").arg(CommandName(command)).arg(sequence);
        outcome.full = true;
        outcome.wanted = wanted;
        return true;
    };

    // Handled ahead of the MAC lookup, because the address in a discovery's header plays no part.
    if (command == CommandDiscover) {
        if (refuseWhenFull(devices_.size()))
            return outcome;
        // Every device answers a discovery, whoever asks; its digest is not checked.
        const uint8_t status = forced.value_or(0);
        outcome.answers.reserve(devices_.size());
        for (size_t i = 0; i < devices_.size(); ++i)
            outcome.answers.push_back(
                {i, MakeAnswer(command, sequence, status, devices_[i], DiscoveryRecords(devices_[i]))});
        outcome.command = command;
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
    // Comes after the lookup, so a request for a foreign address is reported as that even when the
    // queue is full.
    if (refuseWhenFull(1))
        return outcome;
    Device& device = devices_[*index];
    const QString macText = QString::fromStdString(MacToText(device.mac));

    uint8_t status = 0;
    QString what;
    std::vector<uint8_t> records;
    // The order ranks the failures: an unknown command gets 3 whatever its digest, and a wrong
    // password gets 1 before any address is read out or changed.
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
        // Optional, so that an absent record differs from an address of 0.0.0.0.
        std::optional<uint32_t> netmask;
        RecordReader reader(request.subspan(HeaderSize));
        while (const std::optional<AttributeRecord> record = reader.next()) {
            // Other ids and values of another size are skipped without an error, and a repeated id
            // overrides the earlier one.
            if ((record->id == 3 || record->id == 4) && record->value.size() == 4) {
                const std::span<const uint8_t> v = record->value;
                // The casts keep the shift by 24 out of signed int, which an octet of 128 or more
                // would overflow.
                const uint32_t value = (uint32_t(v[0]) << 24) | (uint32_t(v[1]) << 16) |
                                       (uint32_t(v[2]) << 8) | v[3];
                (record->id == 3 ? ip : netmask) = value;
            }
        }
        // Checked before anything is stored, so a good IP record followed by a cut-off one changes
        // nothing.
        const bool malformed = !reader.atEnd();
        if (malformed || (!ip && !netmask)) {
            status = 2; // not done: nothing usable to set
            what = QStringLiteral("nothing to set");
        } else if (forced.value_or(0) != 0) {
            what = QStringLiteral("not applied");
        } else if (options_.faults.keepAddress) {
            what = QStringLiteral("kept ip %1 netmask %2").arg(IpText(device.ip), IpText(device.netmask));
        } else {
            // Each half is set on its own: a request with only record 4 changes the netmask and
            // keeps the IP address.
            if (ip)
                device.ip = *ip;
            if (netmask)
                device.netmask = *netmask;
            what = QStringLiteral("ip %1 netmask %2").arg(IpText(device.ip), IpText(device.netmask));
        }
    }
    // Applied last, so it replaces the computed failures too: with a forced 0 a wrong password is
    // answered with 0, though nothing was changed.
    if (forced)
        status = *forced;
    outcome.answers.push_back({*index, MakeAnswer(command, sequence, status, device, records)});
    outcome.command = command;
    outcome.line = QStringLiteral("%1 #%2 to %3: status %4, %5")
                       .arg(CommandName(command))
                       .arg(sequence)
                       .arg(macText)
                       .arg(status)
                       .arg(what);
    return outcome;
}

} // namespace morv::sim
