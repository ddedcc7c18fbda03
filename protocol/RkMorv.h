/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// RkMorvControl: the device protocol through attribute tables that hold value texts, as a thin
// adapter over DeviceTransport (protocol/transport.h), which owns the socket, the pending requests
// and their sequence numbers. The control keeps the settings a request is sent with (timeout,
// target, password, link), decodes each answer into the request's table, reports every outcome
// as an RkMorvError record, and chains a close wait into its owner form. The program's own parts
// use the transport and the device operations; this adapter is for callers written to tables.
#include "platform/closeevent.h"
#include "platform/linksocket.h"
#include "protocol/attributes.h"
#include "protocol/message.h"
#include "protocol/results.h"
#include "protocol/transport.h"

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

class RkMorvControl : public QObject {
    Q_OBJECT
public:
    inline static constexpr int ExpiryInterval = static_cast<int>(DeviceTransport::ExpiryInterval.count()); // ms
    inline static constexpr uint32_t DefaultTimeout = 1000; // ms
    inline static constexpr int CloseWaitLimit = 30000;     // ms
    // Deadlines are compared by signed difference, so a request may wait at most this long; a
    // longer timeout is cut to it rather than expiring at once.
    inline static constexpr uint32_t LongestTimeout =
        static_cast<uint32_t>(DeviceTransport::LongestTimeout.count()); // ms, about 24.8 days

    // The transport's turn of reading (DeviceTransport::ReadTurnDatagrams, ReadTurn).
    inline static constexpr int ReadTurnDatagrams = DeviceTransport::ReadTurnDatagrams;
    inline static constexpr int ReadTurnMicroseconds = static_cast<int>(DeviceTransport::ReadTurn.count());

    // How long a set or get request keeps listening after its first accepted answer
    // (DeviceTransport::AnswerLinger).
    inline static constexpr uint32_t AnswerLinger = static_cast<uint32_t>(DeviceTransport::AnswerLinger.count()); // ms

    // How long past its deadline a discovery may wait for the answers that are in but not yet
    // handled (DeviceTransport::DrainAllowance).
    inline static constexpr uint32_t DrainAllowance = static_cast<uint32_t>(DeviceTransport::DrainAllowance.count()); // ms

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

    // The transport under the control (for tests that compare the two).
    DeviceTransport& Transport() { return *transport_; }

    // State, for tests.
    int Outstanding() const { return transport_->Outstanding(); }
    const std::deque<PendingRequest>& Pending() const { return transport_->Pending(); }
    uint32_t Timeout() const { return timeout_; }
    // The sequence number the next request gets (NextSequence).
    uint8_t NextSequence() const { return transport_->NextSequence(); }
    const MacAddress& TargetMac() const { return targetMac_; }
    const std::string& Password() const { return password_; }
    const QHostAddress& Destination() const { return transport_->Destination(); }
    bool SocketReady() const { return transport_->SocketReady(); }
    bool ExpiryTimerActive() const { return transport_->ExpiryActive(); }
    // The local port the socket is bound to (0 while the socket is not ready).
    uint16_t LocalPort() const { return transport_->LocalPort(); }
    // The system's error number (errno) of the last send that failed: why SendRequest returned
    // ResultSocketError. 0 before any send failed.
    int LastSendError() const { return transport_->LastSendError(); }

    // The way in of answers. The socket drains the system's receive queue on a thread of its own
    // (LinkSocket::Path::Best) into a queue bounded in bytes; answers are checked, decoded and
    // reported on the control's thread, in their order of arrival.
    // Asks the system for a receive queue of `bytes` for the socket (LinkSocket::
    // DefaultReceiveBuffer at the start) and returns the size granted (0 while the socket is not
    // ready), as ReceiveBuffer reports it. A small one lets a test overflow it.
    size_t SetReceiveBuffer(size_t bytes) { return transport_->SetReceiveBuffer(bytes); }
    size_t ReceiveBuffer() const { return transport_->ReceiveBuffer(); }
    // Bounds the control's own queue of answers read but not yet handled (LinkSocket::
    // DefaultQueueLimit at the start).
    void SetQueueLimit(size_t bytes) { transport_->SetQueueLimit(bytes); }
    // Answers lost on the way in since the socket was opened, dropped by the system and refused
    // by the queue (monotonic), and those waiting to be handled; the system asked for its drops
    // now. All zero while the socket is not ready.
    IntakeCounts Intake() { return transport_->Intake(); }
    // True while answers are in that this control has not handled yet: in its batch, the
    // socket's queue or the system's queues (asked now).
    bool AnswersWaiting() { return transport_->AnswersWaiting(); }
    // The datagrams read in and not handled yet: in this control's batch and the socket's queue.
    size_t AnswersUnhandled() { return transport_->AnswersUnhandled(); }

private:
    // What the form's OnClose holds while the control is chained in. It outlives the control when
    // the form keeps it (for example because another handler chained itself in after the control):
    // then it only passes the close on to the handler the control had saved.
    struct CloseChain {
        RkMorvControl* control = nullptr;
        TCloseEvent saved;
    };
    struct ChainCall; // the handler put into the form's OnClose

    // An outcome of a request sent from `table`: decoded into the table, then reported.
    void Report(const TransportOutcome& outcome, AttributeEntry* table, const RequestCompleteEvent* onComplete);
    void OwnerClose(QObject* sender, TCloseAction& action);
    // Sets record.Message the way MessageText picks it.
    void PickMessage(RkMorvError& record);

    std::unique_ptr<DeviceTransport> transport_;
    CloseEventHost* ownerForm_ = nullptr;
    std::weak_ptr<const void> ownerFormLifetime_;
    std::shared_ptr<CloseChain> chain_; // holds SavedOnClose
    std::string password_; // wiped when replaced and when the control goes
    MacAddress targetMac_{};
    uint32_t timeout_ = DefaultTimeout;
    std::vector<AttributeEntry*> tables_;
    std::string link_; // empty: every link
};

} // namespace morv
