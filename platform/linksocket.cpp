// SPDX-License-Identifier: Apache-2.0
// LinkSocket's choice of path, and the portable path on QUdpSocket: one receiveDatagram call per
// datagram, whose packet information Qt reads where the system offers it.
#include "platform/linksocket.h"

#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QUdpSocket>

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cerrno>
#include <deque>
#include <vector>

namespace morv {

namespace {

class PortableLinkSocket final : public LinkSocket {
public:
    PortableLinkSocket(std::unique_ptr<QUdpSocket> socket, size_t capacity)
        : socket_(std::move(socket))
        , capacity_(capacity)
    {
        connect(socket_.get(), &QUdpSocket::readyRead, this, &PortableLinkSocket::Drain);
    }

    uint16_t LocalPort() const override { return socket_->localPort(); }

    bool Send(std::span<const uint8_t> bytes, const QHostAddress& to, uint16_t port, int interfaceIndex,
              const QHostAddress& source) override
    {
        if (to.protocol() != QAbstractSocket::IPv4Protocol) {
            lastSendError_ = EAFNOSUPPORT; // the socket is IPv4 only
            return false;
        }
        QNetworkDatagram datagram(QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<qsizetype>(bytes.size())),
                                  to, port);
        if (interfaceIndex != 0) {
            datagram.setInterfaceIndex(static_cast<uint>(interfaceIndex));
            datagram.setSender(source);
        }
        errno = 0;
        if (socket_->writeDatagram(datagram) >= 0)
            return true;
        // Qt keeps only its own error kind; the system's number is still in errno after the call.
        lastSendError_ = errno != 0 ? errno : EIO;
        return false;
    }

    size_t Receive(std::span<ReceivedDatagram, BatchSize> out) override
    {
        size_t taken = 0;
        for (; taken < BatchSize && !queue_.empty(); ++taken) {
            QNetworkDatagram datagram = std::move(queue_.front());
            queue_.pop_front();
            held_[taken] = datagram.data();
            queuedBytes_ -= QueueCharge(static_cast<size_t>(held_[taken].size()));
            out[taken].bytes = {reinterpret_cast<const uint8_t*>(held_[taken].constData()),
                                static_cast<size_t>(held_[taken].size())};
            out[taken].sourcePort = static_cast<uint16_t>(datagram.senderPort());
            out[taken].interfaceIndex = static_cast<int>(datagram.interfaceIndex());
            bool ipv4 = false;
            const quint32 address = datagram.senderAddress().toIPv4Address(&ipv4);
            out[taken].sourceAddress = ipv4 ? address : 0;
        }
        return taken;
    }

    bool SetBroadcast(bool on) override
    {
        const int value = on ? 1 : 0;
        return ::setsockopt(static_cast<int>(socket_->socketDescriptor()), SOL_SOCKET, SO_BROADCAST, &value,
                            sizeof value)
            == 0;
    }

    size_t SetReceiveBuffer(size_t bytes) override
    {
        socket_->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption,
                                 static_cast<int>(std::min<size_t>(bytes, INT_MAX / 2)));
        return ReceiveBuffer();
    }
    size_t ReceiveBuffer() const override
    {
        const int size = socket_->socketOption(QAbstractSocket::ReceiveBufferSizeSocketOption).toInt();
        return size > 0 ? static_cast<size_t>(size) : 0;
    }
    void SetQueueLimit(size_t bytes) override { queueLimit_ = bytes; }
    // Qt does not tell what the system dropped: only this socket's own refusals are known.
    IntakeCounts Counts() const override
    {
        IntakeCounts counts;
        counts.queueRefused = queueRefused_;
        counts.queuedDatagrams = queue_.size();
        counts.queuedBytes = queuedBytes_;
        return counts;
    }
    IntakeCounts CountsNow() override { return Counts(); }

private:
    // Read inside the socket's own signal, which is how QUdpSocket wants to be read: a socket
    // read elsewhere (from a queued call) is not signalled again for later datagrams. The queue
    // is bounded in bytes: past the bound, datagrams are refused and counted.
    void Drain()
    {
        for (int i = 0; i < DrainLimit && socket_->hasPendingDatagrams(); ++i) {
            QNetworkDatagram datagram = socket_->receiveDatagram(static_cast<qint64>(capacity_ + 1));
            if (!datagram.isValid())
                break;
            const size_t charge = QueueCharge(static_cast<size_t>(datagram.data().size()));
            if (queuedBytes_ + charge > queueLimit_) {
                ++queueRefused_;
                continue;
            }
            queuedBytes_ += charge;
            queue_.push_back(std::move(datagram));
        }
        if (!queue_.empty())
            emit readyRead();
    }

    static constexpr int DrainLimit = 256; // per signal, so that a flood cannot hold it

private:
    std::unique_ptr<QUdpSocket> socket_;
    size_t capacity_;
    std::deque<QNetworkDatagram> queue_;
    size_t queuedBytes_ = 0;
    size_t queueLimit_ = DefaultQueueLimit;
    uint64_t queueRefused_ = 0;
    std::array<QByteArray, BatchSize> held_;
};

} // namespace

std::unique_ptr<LinkSocket> OpenPortableLinkSocket(size_t capacity)
{
    auto socket = std::make_unique<QUdpSocket>();
    // Broadcasts to the local network never go through a proxy (and looking one up is not needed).
    socket->setProxy(QNetworkProxy::NoProxy);
    if (!socket->bind(QHostAddress(QHostAddress::AnyIPv4), 0))
        return nullptr;
    // Qt's UDP sockets may broadcast from the start; the receive queue is enlarged as on the
    // system path, within the system's limit.
    auto portable = std::make_unique<PortableLinkSocket>(std::move(socket), capacity);
    portable->SetReceiveBuffer(LinkSocket::DefaultReceiveBuffer);
    return portable;
}

std::unique_ptr<LinkSocket> OpenExclusivePortableLinkSocket(uint16_t port, size_t capacity, int& error)
{
    auto socket = std::make_unique<QUdpSocket>();
    socket->setProxy(QNetworkProxy::NoProxy);
    errno = 0;
    if (!socket->bind(QHostAddress(QHostAddress::AnyIPv4), port, QUdpSocket::DontShareAddress)) {
        error = errno != 0 ? errno : EADDRINUSE;
        return nullptr;
    }
    auto portable = std::make_unique<PortableLinkSocket>(std::move(socket), capacity);
    portable->SetReceiveBuffer(LinkSocket::DefaultReceiveBuffer);
    return portable;
}

std::unique_ptr<LinkSocket> LinkSocket::OpenExclusive(uint16_t port, size_t capacity, Path path, int* error)
{
    int failure = 0;
    std::unique_ptr<LinkSocket> socket = path != Path::Portable && SystemLinkSocketAvailable()
        ? OpenExclusiveSystemLinkSocket(port, capacity, path != Path::OwnerThread, failure, path == Path::OwnerFirst)
        : OpenExclusivePortableLinkSocket(port, capacity, failure);
    if (error)
        *error = socket ? 0 : failure;
    return socket;
}

std::unique_ptr<LinkSocket> LinkSocket::Open(size_t capacity, Path path)
{
    // Where the system path exists and fails, the portable one would fail the same way (no
    // descriptor, no port): it is not tried.
    if (path != Path::Portable && SystemLinkSocketAvailable())
        return OpenSystemLinkSocket(capacity, path != Path::OwnerThread, path == Path::OwnerFirst);
    return OpenPortableLinkSocket(capacity);
}

uint64_t ExtendWrappingCount(uint64_t highest, uint32_t reading)
{
    // How far the reading lies ahead of the highest value, taken as a signed 32-bit distance.
    const auto ahead = static_cast<int32_t>(reading - static_cast<uint32_t>(highest));
    return ahead > 0 ? highest + static_cast<uint64_t>(ahead) : highest;
}

} // namespace morv
