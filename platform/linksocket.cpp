// LinkSocket's choice of path, and the portable path on QUdpSocket: one receiveDatagram call per
// datagram, whose packet information Qt reads where the system offers it.
#include "platform/linksocket.h"

#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QUdpSocket>

#include <array>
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
            out[taken].bytes = {reinterpret_cast<const uint8_t*>(held_[taken].constData()),
                                static_cast<size_t>(held_[taken].size())};
            out[taken].sourcePort = static_cast<uint16_t>(datagram.senderPort());
            out[taken].interfaceIndex = static_cast<int>(datagram.interfaceIndex());
        }
        return taken;
    }

private:
    // Read inside the socket's own signal, which is how QUdpSocket wants to be read: a socket
    // read elsewhere (from a queued call) is not signalled again for later datagrams. The queue
    // is bounded as the system's receive queue is: past the bound, datagrams are dropped.
    void Drain()
    {
        for (int i = 0; i < DrainLimit && socket_->hasPendingDatagrams(); ++i) {
            QNetworkDatagram datagram = socket_->receiveDatagram(static_cast<qint64>(capacity_ + 1));
            if (!datagram.isValid())
                break;
            if (queue_.size() < QueueLimit)
                queue_.push_back(std::move(datagram));
        }
        if (!queue_.empty())
            emit readyRead();
    }

    static constexpr int DrainLimit = 256;      // per signal, so that a flood cannot hold it
    static constexpr size_t QueueLimit = 16384; // datagrams read but not yet taken

private:
    std::unique_ptr<QUdpSocket> socket_;
    size_t capacity_;
    std::deque<QNetworkDatagram> queue_;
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
    // system path, best effort.
    socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 1 << 20);
    return std::make_unique<PortableLinkSocket>(std::move(socket), capacity);
}

std::unique_ptr<LinkSocket> LinkSocket::Open(size_t capacity, Path path)
{
    // Where the system path exists and fails, the portable one would fail the same way (no
    // descriptor, no port): it is not tried.
    if (path == Path::Best && SystemLinkSocketAvailable())
        return OpenSystemLinkSocket(capacity);
    return OpenPortableLinkSocket(capacity);
}

} // namespace morv
