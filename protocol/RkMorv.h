/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// RkMorvControl: the one object through which the program speaks the device protocol. It owns the
// UDP socket, broadcasts requests, keeps them pending until answered or expired, decodes answers
// into the request's attribute table and reports every outcome to the requester's handler.
#include "platform/closeevent.h"
#include "platform/linksocket.h"
#include "protocol/attributes.h"
#include "protocol/message.h"
#include "protocol/results.h"

#include <QHostAddress>
#include <QObject>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class QTimer;

namespace morv {

// The record a completion handler gets; it lives only for that call.
struct RkMorvError {
    int Code = 0;
    std::string Message;
    uint8_t Sequence = 0;
    uint8_t Command = 0;
    std::string MacText; // the address the request was sent to, "000000000000" for a discovery
    // The interface the answer arrived on ("eth1"); empty for an expiry and when it is not known.
    // It may name an interface that is no usable link ("lo" for a device on this host), which
    // SetLink refuses: a front end then sends on every link.
    std::string Link;
    // The MAC address the answer carries, of the device that sent it (12 upper-case digits);
    // empty for an expiry and for the report of a set or get that lingered after its answer.
    std::string AnswerMacText;
    // On a discovery's end (its Timeout report): the answers lost on the way in while it was
    // pending, dropped by the system or refused by the control's queue (RkMorvControl::Intake),
    // and Unhandled. 0 in every other report.
    uint64_t Lost = 0;
    // Of Lost: the datagrams read in but still unhandled when the discovery was cut off with
    // answers waiting (RkMorvControl::DrainAllowance); they are dropped unhandled.
    uint64_t Unhandled = 0;
    // For ResultConflict: the result code of the first answer and of the first that disagreed
    // with it (Ok! and Password Error!, or Ok! twice for a get whose values differ); else empty.
    std::vector<int> AnswerCodes;
};

using RequestCompleteEvent = std::function<void(RkMorvError& record, AttributeEntry* table)>;
using ErrorTextEvent = std::function<void(RkMorvError& record, std::string& text)>;

struct PendingRequest {
    uint8_t Sequence = 0;
    MacAddress Mac{};
    uint8_t Command = 0;
    AttributeEntry* Table = nullptr;
    // Shared, so that a report holds the handler alive for its call without copying it: the
    // handler may take its own request out of the list while it runs (nested expiries).
    std::shared_ptr<const RequestCompleteEvent> OnComplete; // null for no handler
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

class RkMorvControl : public QObject {
    Q_OBJECT
public:
    inline static constexpr int ExpiryInterval = 20;        // ms between expiry checks
    inline static constexpr uint32_t DefaultTimeout = 1000; // ms
    inline static constexpr int CloseWaitLimit = 30000;     // ms
    // Deadlines are compared by signed difference, so a request may wait at most this long; a
    // longer timeout is cut to it rather than expiring at once.
    inline static constexpr uint32_t LongestTimeout = 0x7FFFFFFF; // ms, about 24.8 days

    // Datagrams read in one turn of the event loop at most, and the time one turn may take: past
    // either the control yields, so that a flood (junk from anywhere, or a storm of answers)
    // never starves the expiry timer, repaints or the close wait.
    inline static constexpr int ReadTurnDatagrams = 256;
    inline static constexpr int ReadTurnMicroseconds = 5000;

    // How long a set or get request keeps listening after its first accepted answer, for another
    // answer that disagrees with it (ResultConflict), never past its deadline. Two devices that
    // share a MAC address answer one broadcast within milliseconds of each other; 200 ms leaves
    // room for a slow or busy one and adds little to a request that may wait seconds.
    inline static constexpr uint32_t AnswerLinger = 200; // ms

    // How long past its deadline a discovery may wait for the answers that are in but not yet
    // handled (queued by the socket's thread, or still in the system's queues), so that it ends
    // after them rather than dropping them. A full queue of the socket takes the thread well
    // under a second to handle; a flood that never lets the queue empty is cut off here.
    inline static constexpr uint32_t DrainAllowance = 1000; // ms

    // `owner` owns the control (a QObject parent); `ownerForm`, when given, has its OnClose chained
    // so that closing it first waits for outstanding set and get requests. `destination` is where
    // requests are sent, always to port 64512: the limited broadcast goes out once on every usable
    // link (platform/links.h); any other address (a directed broadcast such as 192.168.1.255)
    // once, by the routing table. `socketPath` chooses the socket's implementation.
    RkMorvControl(QObject* owner, CloseEventHost* ownerForm,
                  const QHostAddress& destination = QHostAddress(QHostAddress::Broadcast),
                  LinkSocket::Path socketPath = LinkSocket::Path::Best);
    ~RkMorvControl() override;

    int SetTimeout(uint32_t milliseconds);
    void RegisterTable(AttributeEntry* table);
    void SetTarget(std::string_view macText, std::string_view password);
    // The sequence number used (0..255), or a negative result code; the handler is called only
    // after a successful send. ResultSocketError when the request went out on no link at all,
    // ResultSocketNotReady when the one link of SetLink is no longer usable.
    int SendRequest(AttributeEntry* table, uint8_t command, RequestCompleteEvent onComplete);

    // Restricts the requests sent afterwards to the usable link (platform/links.h) of that
    // interface name; an empty name means every link. Returns 0, or ResultSocketNotReady when no
    // usable link has that name (the restriction is then unchanged).
    int SetLink(std::string_view name);
    const std::string& Link() const { return link_; }

    virtual void ErrorText(const RkMorvError& record, std::string& text);
    ErrorTextEvent OnErrorText;
    // The message text of `code` as reports carry it: from OnErrorText when it is assigned, else
    // from ErrorText. The handler sees a record with only Code filled in.
    std::string MessageText(int code);

    // State, for front ends and tests.
    int Outstanding() const { return outstanding_; }
    const std::deque<PendingRequest>& Pending() const { return pending_; }
    uint32_t Timeout() const { return timeout_; }
    // The sequence number the next request gets (NextSequence).
    uint8_t NextSequence() const { return nextSequence_; }
    const MacAddress& TargetMac() const { return targetMac_; }
    const std::string& Password() const { return password_; }
    const QHostAddress& Destination() const { return destination_; }
    bool SocketReady() const;
    bool ExpiryTimerActive() const;
    // The local port the socket is bound to (0 while the socket is not ready).
    uint16_t LocalPort() const;
    // The system's error number (errno) of the last send that failed: why SendRequest returned
    // ResultSocketError. 0 before any send failed.
    int LastSendError() const;

    // The way in of answers. The socket drains the system's receive queue on a thread of its own
    // (LinkSocket::Path::Best) into a queue bounded in bytes; answers are checked, decoded and
    // reported on the control's thread, in their order of arrival.
    // Asks the system for a receive queue of `bytes` for the socket (LinkSocket::
    // DefaultReceiveBuffer at the start) and returns the size granted (0 while the socket is not
    // ready), as ReceiveBuffer reports it. A small one lets a test overflow it.
    size_t SetReceiveBuffer(size_t bytes);
    size_t ReceiveBuffer() const;
    // Bounds the control's own queue of answers read but not yet handled (LinkSocket::
    // DefaultQueueLimit at the start).
    void SetQueueLimit(size_t bytes);
    // Answers lost on the way in since the socket was opened, dropped by the system and refused
    // by the queue (monotonic), and those waiting to be handled; the system asked for its drops
    // now. All zero while the socket is not ready.
    IntakeCounts Intake();
    // True while answers are in that this control has not handled yet: in its batch, the
    // socket's queue or the system's queues (asked now).
    bool AnswersWaiting();
    // The datagrams read in and not handled yet: in this control's batch and the socket's queue.
    size_t AnswersUnhandled();

private:
    // What the form's OnClose holds while the control is chained in. It outlives the control when
    // the form keeps it (for example because another handler chained itself in after the control):
    // then it only passes the close on to the handler the control had saved.
    struct CloseChain {
        RkMorvControl* control = nullptr;
        TCloseEvent saved;
    };
    struct ChainCall; // the handler put into the form's OnClose

    int SendDatagram(std::span<const uint8_t> datagram);
    void ScheduleRead();
    void ReadAnswers();
    // False when a completion handler destroyed this control: the caller must not touch it then.
    [[nodiscard]] bool ReceiveAnswer(const ReceivedDatagram& datagram);
    // A further answer to a set or get that lingers after its first: a disagreeing one marks it.
    static void NoteFurtherAnswer(PendingRequest& request, const MessageHeader& header,
                                  std::span<const uint8_t> datagram);
    // The report of a set or get whose linger is over; false when the handler destroyed this control.
    [[nodiscard]] bool ReportAnswered(PendingRequest& request);
    const std::string& LinkName(int interfaceIndex);
    void CheckTimeouts();
    void OwnerClose(QObject* sender, TCloseAction& action);
    // Reports `code` to the request's handler; false when the handler destroyed this control.
    [[nodiscard]] bool Complete(int code, PendingRequest& request, std::string_view link = {},
                                std::vector<int> answerCodes = {}, const MacAddress* answerMac = nullptr);
    // Sets record.Message the way MessageText picks it.
    void PickMessage(RkMorvError& record);
    void AddPending(uint8_t command, AttributeEntry* table, RequestCompleteEvent onComplete);
    void RemovePending(const PendingRequest& request);
    void ReleaseTable(AttributeEntry* table);

    CloseEventHost* ownerForm_ = nullptr;
    std::weak_ptr<const void> ownerFormLifetime_;
    std::shared_ptr<CloseChain> chain_; // holds SavedOnClose
    std::string password_;
    MacAddress targetMac_{};
    uint32_t timeout_ = DefaultTimeout;
    uint8_t nextSequence_ = 0;
    std::vector<AttributeEntry*> tables_;
    std::deque<PendingRequest> pending_;
    std::unique_ptr<LinkSocket> socket_; // null while the socket is not ready
    QTimer* expiryTimer_ = nullptr;
    int outstanding_ = 0;
    bool readScheduled_ = false;
    QHostAddress destination_;
    std::string link_; // empty: every link
    // Datagrams read but not yet handled. A handler that processes events (a dialog) reads on
    // from here, so answers are handled in their order of arrival whatever the nesting.
    std::array<ReceivedDatagram, LinkSocket::BatchSize> batch_{};
    size_t batchSize_ = 0;
    size_t batchNext_ = 0;
    // Interface names by index, learnt afresh with the links at each request.
    std::unordered_map<int, std::string> linkNames_;
};

} // namespace morv
