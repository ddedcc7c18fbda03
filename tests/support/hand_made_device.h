/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// A device made by hand on the event loop: bound to UDP port 64512, it answers each request with
// answers chosen by the test (command and sequence taken from the request), and counts the
// requests it receives by command. Unlike morv-sim it can say "Set OK !" and keep its old
// address, answer twice and differently, or stay silent for one kind of request.
#include "protocol/attributes.h"
#include "protocol/message.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morv::test {

class HandMadeDevice {
public:
    struct Answer {
        uint8_t status = 0;
        MacAddress mac{};
        std::vector<uint8_t> records;
    };

    // ShareAddress as `mode` lets it listen beside morv-sim, which shares the port.
    explicit HandMadeDevice(const QHostAddress& address = QHostAddress(QHostAddress::AnyIPv4),
                            QAbstractSocket::BindMode mode = QAbstractSocket::DefaultForPlatform)
    {
        bound_ = socket_.bind(address, DevicePort, mode);
        QObject::connect(&socket_, &QUdpSocket::readyRead, [this] { AnswerWaiting(); });
    }

    bool bound() const { return bound_; }
    int requests() const { return requests_; }
    // Requests received of one command (CommandDiscover, CommandSet, CommandGet).
    int requests(uint8_t command) const
    {
        const auto found = byCommand_.find(command);
        return found == byCommand_.end() ? 0 : found->second;
    }
    const QByteArray& lastRequest() const { return lastRequest_; }
    // The header of a request as the device reads it; nullopt when it is shorter than a header.
    static std::optional<MessageHeader> HeaderOf(const QByteArray& request)
    {
        return ReadHeader(AsBytes(std::string_view(request.constData(), static_cast<size_t>(request.size()))));
    }

    // The answers to every request, in order; `answerFor`, when set, chooses them per request
    // instead.
    std::vector<Answer> answers;
    std::function<std::vector<Answer>(const MessageHeader& request)> answerFor;
    // Called with each request that is given no answer: the test knows then that its requester
    // waits in vain.
    std::function<void(const MessageHeader& request)> onSilent;

    // A discovery answer's records: module name, MAC, IP address, netmask.
    static std::vector<uint8_t> DiscoveryRecords(const std::string& module, const MacAddress& mac,
                                                 std::array<uint8_t, 4> ip, std::array<uint8_t, 4> netmask)
    {
        std::vector<uint8_t> records;
        AppendDiscoveryRecords(records, module, mac, ip, netmask);
        return records;
    }
    // A get answer's records: IP address and netmask.
    static std::vector<uint8_t> AddressRecords(std::array<uint8_t, 4> ip, std::array<uint8_t, 4> netmask)
    {
        std::vector<uint8_t> records;
        AppendRecord(records, 3, ip);
        AppendRecord(records, 4, netmask);
        return records;
    }

    // Takes whatever arrived so far into account (requests are counted as they are read).
    void Drain() { AnswerWaiting(); }

private:
    void AnswerWaiting()
    {
        while (socket_.hasPendingDatagrams()) {
            const QNetworkDatagram request = socket_.receiveDatagram();
            const QByteArray data = request.data();
            ++requests_;
            lastRequest_ = data;
            const std::optional<MessageHeader> header = HeaderOf(data);
            if (!header)
                continue;
            ++byCommand_[header->command];
            const std::vector<Answer> chosen = answerFor ? answerFor(*header) : answers;
            if (chosen.empty() && onSilent)
                onSilent(*header);
            for (const Answer& answer : chosen) {
                std::vector<uint8_t> buffer(AnswerBufferSize);
                const size_t size =
                    ComposeAnswer(buffer, header->command, header->sequence, answer.status, answer.mac, answer.records);
                const std::string_view datagram = AsText(std::span(buffer.data(), size));
                socket_.writeDatagram(datagram.data(), static_cast<qint64>(datagram.size()), request.senderAddress(),
                                      static_cast<quint16>(request.senderPort()));
            }
        }
    }

    QUdpSocket socket_;
    bool bound_ = false;
    int requests_ = 0;
    std::map<uint8_t, int> byCommand_;
    QByteArray lastRequest_;
};

} // namespace morv::test
