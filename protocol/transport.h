/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// DeviceTransport: the device protocol's requests and answers as values. A request is given whole
// (command, target, password, link, timeout, the attribute values it carries); each outcome comes
// back whole (the answer's decoded attributes, status, link and sender, or the failure). Sequence
// numbers, the linger after a set's or get's first answer, conflicting answers, expiry and the
// intake's counts are kept inside; nothing is shared with the caller between calls.
//
// Everything runs on the thread of the transport. Handlers are called from the event loop; they
// may send further requests, process events (a dialog) or destroy the transport.
#include "platform/linksocket.h"
#include "protocol/attributes.h"
#include "protocol/message.h"
#include "protocol/results.h"

#include <QHostAddress>
#include <QObject>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class QTimer;

namespace morv {

// One request, as a value.
struct TransportRequest {
    uint8_t command = CommandDiscover;
    MacAddress target{}; // all zero for a discovery
    // Only digested: the transport wipes its copy once the request is composed, sent or not.
    std::string password;
    std::string link; // the one usable link to send on (platform/links.h); empty: every link
    std::chrono::milliseconds timeout{1000};
    // What the request carries (a set: each afSet attribute with its value from `values`; a get:
    // a bare record of each afGet one) and what its answers hold, in their order (the afGet ones).
    std::span<const AttributeDescription> attributes{};
    AttributeValues values{};
    // Records encoded already, sent instead of `attributes` and `values`; the answers' records are
    // then left undecoded (TransportOutcome::records). For callers that encode from tables of
    // their own.
    std::optional<std::vector<uint8_t>> records{};
};

// One outcome of a request: an answer, a failure answer, its expiry or a conflict.
struct TransportOutcome {
    // ResultOk; an answer's failure (StatusToResult); ResultBadPacket for an answer whose records
    // do not match the request's attributes; ResultTimeout; ResultConflict for a set or get that
    // was answered twice, differently (`answerCodes`).
    int code = ResultOk;
    uint8_t sequence = 0;
    uint8_t command = 0;
    MacAddress target{};
    // The interface the answer came in on ("eth1"); empty for an expiry and when not known.
    std::string link;
    // The MAC address the answer carries, of the device that sent it; none for an expiry.
    std::optional<MacAddress> sender;
    // A set or get reported after listening on past its first answer; the values are that answer's.
    bool lingered = false;
    uint8_t status = 0;         // the answer's status (0: done); 0 for an expiry
    AttributeValues attributes; // the answer's values, decoded by the request's attributes
    // The answer's records (the bytes after its header); valid only until the handler processes
    // events or returns.
    std::span<const uint8_t> records;
    // A discovery's expiry: the answers lost on the way in while it was pending, and of them
    // those read in but still unhandled when it was cut off (DrainAllowance). 0 otherwise.
    uint64_t lost = 0;
    uint64_t unhandled = 0;
    // ResultConflict: the first answer's code and the first that disagreed with it.
    std::vector<int> answerCodes;
    // The last outcome of its request: a set's or get's only one, a discovery's expiry.
    bool final() const { return command != CommandDiscover || code == ResultTimeout; }
};

using OutcomeHandler = std::function<void(const TransportOutcome&)>;

// A request while it waits for its answers; its handler is kept with it.
struct PendingRequest {
    uint8_t Sequence = 0;
    MacAddress Mac{};
    uint8_t Command = 0;
    std::span<const AttributeDescription> Attributes; // empty: answers are left undecoded
    // Shared, so that a report holds the handler alive for its call without copying it: the
    // handler may take its own request out of the list while it runs (nested expiries).
    std::shared_ptr<const OutcomeHandler> OnOutcome; // null for no handler
    uint32_t Deadline = 0; // tick count; compared with TickBefore, so it survives the tick's wrap
    bool Finished = false;
    uint64_t LostBefore = 0; // a discovery's: the intake's losses when it was sent
    bool CutOff = false;     // a discovery's: it expired with answers still waiting
    // A set or get whose first answer has been accepted: it stays pending until LingerEnd, so that
    // a further answer that disagrees (a cloned MAC address) is seen. The first answer's bytes are
    // kept and decoded at the report; it never expires with ResultTimeout any more.
    bool Answered = false;
    uint32_t LingerEnd = 0;
    std::vector<uint8_t> FirstAnswer;
    std::string AnswerLink;
    std::vector<int> AnswerCodes; // the first answer's code, then the first that disagreed
};

class DeviceTransport : public QObject {
    Q_OBJECT
public:
    inline static constexpr std::chrono::milliseconds ExpiryInterval{20}; // between expiry checks
    // Deadlines are compared by signed difference, so a request may wait at most this long; a
    // longer timeout is cut to it rather than expiring at once.
    inline static constexpr std::chrono::milliseconds LongestTimeout{0x7FFFFFFF}; // about 24.8 days
    inline static constexpr std::chrono::milliseconds ShortestTimeout{MinimumTimeout};

    // Datagrams read in one turn of the event loop at most, and the time one turn may take: past
    // either the transport yields, so that a flood (junk from anywhere, or a storm of answers)
    // never starves the expiry timer, repaints or a close wait.
    inline static constexpr int ReadTurnDatagrams = 256;
    inline static constexpr std::chrono::microseconds ReadTurn{5000};

    // How long a set or get request keeps listening after its first accepted answer, for another
    // answer that disagrees with it (ResultConflict), never past its deadline. Two devices that
    // share a MAC address answer one broadcast within milliseconds of each other; 200 ms leaves
    // room for a slow or busy one and adds little to a request that may wait seconds.
    inline static constexpr std::chrono::milliseconds AnswerLinger{200};

    // How long past its deadline a discovery may wait for the answers that are in but not yet
    // handled (queued by the socket's thread, or still in the system's queues), so that it ends
    // after them rather than dropping them. A full queue of the socket takes the thread well
    // under a second to handle; a flood that never lets the queue empty is cut off here.
    inline static constexpr std::chrono::milliseconds DrainAllowance{1000};

    // `destination` is where requests are sent, always to port 64512: the limited broadcast goes
    // out once on every usable link (platform/links.h); any other address (a directed broadcast
    // such as 192.168.1.255) once, by the routing table. `socketPath` chooses the socket.
    explicit DeviceTransport(QObject* parent = nullptr,
                             const QHostAddress& destination = QHostAddress(QHostAddress::Broadcast),
                             LinkSocket::Path socketPath = LinkSocket::Path::Best);
    ~DeviceTransport() override;

    // Sends `request`: its sequence number (0..255), or a negative result code and nothing sent
    // (ResultBadTimeout below ShortestTimeout; the codes of encoding; ResultSocketNotReady without
    // a socket or when its one link is no longer usable; ResultSocketError when it went out on no
    // link at all). The handler is called only after a successful send, from the event loop: once
    // for a set or get, for each answer and then the expiry for a discovery.
    int Send(TransportRequest request, OutcomeHandler onOutcome);

    // True when a request sent now and the `ahead - 1` after it get sequence numbers that no
    // pending request holds (waiting for its answer, lingering after it, or a discovery that is
    // open). An answer goes to the oldest pending request with its number, so a request sent with
    // a number still held would have its answer taken, or dropped, for the older one.
    bool HasRoom(size_t ahead = 1) const;

    // Set and get requests sent and not yet reported.
    int Outstanding() const { return outstanding_; }
    const std::deque<PendingRequest>& Pending() const { return pending_; }
    uint8_t NextSequence() const { return nextSequence_; }
    const QHostAddress& Destination() const { return destination_; }
    // The one link the latest request sent was restricted to; empty: every link.
    const std::string& Link() const { return link_; }
    // True when requests go out as the limited broadcast, once on each usable link.
    bool LimitedBroadcast() const;

    bool SocketReady() const { return socket_ != nullptr; }
    // The local port the socket is bound to (0 while the socket is not ready).
    uint16_t LocalPort() const;
    // The system's error number (errno) of the last send that failed. 0 before any send failed.
    int LastSendError() const;

    // Expiries stop (a window that is closing); answers are still handled and reported at once.
    void StopExpiry();
    bool ExpiryActive() const;

    // The way in of answers. The socket drains the system's receive queue on a thread of its own
    // (LinkSocket::Path::Best) into a queue bounded in bytes; answers are checked, decoded and
    // reported on the transport's thread, in their order of arrival.
    // Asks the system for a receive queue of `bytes` and returns the size granted (0 while the
    // socket is not ready), as ReceiveBuffer reports it.
    size_t SetReceiveBuffer(size_t bytes);
    size_t ReceiveBuffer() const;
    // Bounds the queue of answers read but not yet handled (LinkSocket::DefaultQueueLimit).
    void SetQueueLimit(size_t bytes);
    // Answers lost on the way in since the socket was opened and those waiting to be handled; the
    // system asked for its drops now. All zero while the socket is not ready.
    IntakeCounts Intake();
    // True while answers are in that have not been handled yet: in the batch, the socket's queue
    // or the system's queues (asked now).
    bool AnswersWaiting();
    // The datagrams read in and not handled yet: in the batch and the socket's queue.
    size_t AnswersUnhandled();

private:
    int SendDatagram(std::span<const uint8_t> datagram, const std::string& link);
    void ScheduleRead();
    void ReadAnswers();
    // False when a handler destroyed this transport: the caller must not touch it then.
    [[nodiscard]] bool ReceiveAnswer(const ReceivedDatagram& datagram);
    static void NoteFurtherAnswer(PendingRequest& request, const MessageHeader& header,
                                  std::span<const uint8_t> datagram);
    [[nodiscard]] bool ReportAnswered(PendingRequest& request);
    const std::string& LinkName(int interfaceIndex);
    void CheckTimeouts();
    // Reports `outcome` (its code, link, answer filled in) for `request`; false when the handler
    // destroyed this transport.
    [[nodiscard]] bool Complete(TransportOutcome& outcome, PendingRequest& request);
    void RemovePending(const PendingRequest& request);

    uint8_t nextSequence_ = 0;
    std::deque<PendingRequest> pending_;
    std::unique_ptr<LinkSocket> socket_; // null while the socket is not ready
    QTimer* expiryTimer_ = nullptr;
    int outstanding_ = 0;
    bool readScheduled_ = false;
    QHostAddress destination_;
    std::string link_;
    // Datagrams read but not yet handled. A handler that processes events (a dialog) reads on
    // from here, so answers are handled in their order of arrival whatever the nesting.
    std::array<ReceivedDatagram, LinkSocket::BatchSize> batch_{};
    size_t batchSize_ = 0;
    size_t batchNext_ = 0;
    // Interface names by index, learnt afresh with the links at each request.
    std::unordered_map<int, std::string> linkNames_;
};

} // namespace morv
