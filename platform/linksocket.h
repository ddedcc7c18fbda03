#pragma once
// The UDP socket of the device protocol: sends a datagram out of a chosen interface and reads
// waiting datagrams in batches, each with the interface it arrived on. Two paths behind one
// interface: Linux system calls (recvmmsg, IP_PKTINFO) and a portable one on QUdpSocket.
#include <QHostAddress>
#include <QObject>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace morv {

// One datagram of a batch. `bytes` points into the socket's own buffers and stays valid until the
// socket's next Receive.
struct ReceivedDatagram {
    std::span<const uint8_t> bytes; // more than the capacity shows as capacity + 1 bytes
    uint16_t sourcePort = 0;
    int interfaceIndex = 0; // 0 when not known
};

class LinkSocket : public QObject {
    Q_OBJECT
public:
    enum class Path {
        Best,     // the system calls where the platform has them (no other path then), else Portable
        Portable, // QUdpSocket and QNetworkDatagram only
    };
    inline static constexpr size_t BatchSize = 64; // datagrams one Receive may return

    // A socket bound to 0.0.0.0 on a port the system picks, able to broadcast, that reads
    // datagrams of up to `capacity` bytes. Null when any step of the setup fails.
    static std::unique_ptr<LinkSocket> Open(size_t capacity, Path path = Path::Best);
    ~LinkSocket() override = default;

    virtual uint16_t LocalPort() const = 0;
    // Sends one datagram to `to`:`port`. With `interfaceIndex` 0 the routing table picks the
    // interface; otherwise it leaves through that interface with `source` as its source address.
    // True when the system took the datagram; otherwise LastSendError() says why.
    virtual bool Send(std::span<const uint8_t> bytes, const QHostAddress& to, uint16_t port,
                      int interfaceIndex = 0, const QHostAddress& source = QHostAddress()) = 0;
    // The system's error number (errno) of the last Send that failed; 0 before any failed.
    int LastSendError() const { return lastSendError_; }
    // Takes up to BatchSize waiting datagrams without blocking; the number taken (0 when none is
    // waiting or the read failed).
    virtual size_t Receive(std::span<ReceivedDatagram, BatchSize> out) = 0;

protected:
    int lastSendError_ = 0;

signals:
    // Datagrams are waiting. Read them from a queued call, not inside a slot of this signal: while
    // one runs, the signal does not come again (not even inside nested event loops). It may come
    // again before the datagrams are read.
    void readyRead();
};

// The Linux path; null on other systems or when the setup fails.
std::unique_ptr<LinkSocket> OpenSystemLinkSocket(size_t capacity);
// True where the system path is built (Linux).
bool SystemLinkSocketAvailable();
std::unique_ptr<LinkSocket> OpenPortableLinkSocket(size_t capacity);

} // namespace morv
