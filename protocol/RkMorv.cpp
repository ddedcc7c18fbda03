// SPDX-License-Identifier: Apache-2.0
#include "protocol/RkMorv.h"

#include "platform/links.h"
#include "platform/tick.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

namespace morv {

// The handler that sits in the owner form's OnClose while the control is chained in. It holds the
// chain state, not the control, so a form that keeps it after the control is gone still reaches
// the handler the control had saved and nothing else.
struct RkMorvControl::ChainCall {
    std::shared_ptr<CloseChain> chain;

    void operator()(QObject* sender, TCloseAction& action) const
    {
        const std::shared_ptr<CloseChain> keep = chain; // the call may replace OnClose
        if (keep->control) {
            keep->control->OwnerClose(sender, action);
        } else if (keep->saved) {
            const TCloseEvent saved = keep->saved;
            saved(sender, action);
        }
    }
};

RkMorvControl::RkMorvControl(QObject* owner, CloseEventHost* ownerForm,
                             const QHostAddress& destination, LinkSocket::Path socketPath)
    : QObject(owner)
    , ownerForm_(ownerForm)
    , destination_(destination)
{
    if (ownerForm_) {
        chain_ = std::make_shared<CloseChain>();
        chain_->control = this;
        chain_->saved = ownerForm_->OnClose;
        ownerFormLifetime_ = ownerForm_->Lifetime();
        ownerForm_->OnClose = ChainCall{chain_};
    }

    // The timer belongs to the control, so it can never fire into a destroyed control.
    expiryTimer_ = new QTimer(this);
    expiryTimer_->setInterval(ExpiryInterval);
    expiryTimer_->setTimerType(Qt::PreciseTimer);
    connect(expiryTimer_, &QTimer::timeout, this, &RkMorvControl::CheckTimeouts);

    // A socket that cannot be set up shows later as ResultSocketNotReady from every SendRequest.
    socket_ = LinkSocket::Open(AnswerBufferSize, socketPath);
    if (socket_) {
        // Read from a queued call: a handler may process events (a dialog), and the answers that
        // arrive meanwhile must still be read; a socket does not signal again inside its slot.
        connect(socket_.get(), &LinkSocket::readyRead, this, &RkMorvControl::ScheduleRead);
        expiryTimer_->start();
    }
}

RkMorvControl::~RkMorvControl()
{
    expiryTimer_->stop();

    // Hand the form its own handler back, unless the form is gone or someone chained in after us
    // (then the handler they saved keeps working: the chain passes closes on to ours).
    if (chain_) {
        chain_->control = nullptr;
        if (!ownerFormLifetime_.expired()) {
            const ChainCall* current = ownerForm_->OnClose.target<ChainCall>();
            if (current && current->chain == chain_)
                ownerForm_->OnClose = chain_->saved;
        }
    }

    for (AttributeEntry* table : tables_)
        ReleaseTable(table);
    tables_.clear();
    pending_.clear(); // dropped without a report

    socket_.reset();
}

int RkMorvControl::SetTimeout(uint32_t milliseconds)
{
    if (milliseconds < MinimumTimeout)
        return ResultBadTimeout;
    timeout_ = milliseconds;
    return ResultOk;
}

void RkMorvControl::RegisterTable(AttributeEntry* table)
{
    RegisterTableValues(table);
    tables_.push_back(table);
}

void RkMorvControl::ReleaseTable(AttributeEntry* table)
{
    ReleaseTableValues(table);
}

void RkMorvControl::SetTarget(std::string_view macText, std::string_view password)
{
    TextToMac(macText, targetMac_); // leaves the address alone unless the text has 12 characters
    password_.assign(password);
}

int RkMorvControl::SetLink(std::string_view name)
{
    if (!name.empty() && !FindLink(UsableLinks(), name))
        return ResultSocketNotReady;
    link_.assign(name);
    return ResultOk;
}

bool RkMorvControl::SocketReady() const
{
    return socket_ != nullptr;
}

bool RkMorvControl::ExpiryTimerActive() const
{
    return expiryTimer_->isActive();
}

uint16_t RkMorvControl::LocalPort() const
{
    return socket_ ? socket_->LocalPort() : 0;
}

size_t RkMorvControl::SetReceiveBuffer(size_t bytes)
{
    return socket_ ? socket_->SetReceiveBuffer(bytes) : 0;
}

size_t RkMorvControl::ReceiveBuffer() const
{
    return socket_ ? socket_->ReceiveBuffer() : 0;
}

void RkMorvControl::SetQueueLimit(size_t bytes)
{
    if (socket_)
        socket_->SetQueueLimit(bytes);
}

IntakeCounts RkMorvControl::Intake()
{
    return socket_ ? socket_->CountsNow() : IntakeCounts{};
}

bool RkMorvControl::AnswersWaiting()
{
    if (batchNext_ < batchSize_)
        return true;
    const IntakeCounts counts = Intake();
    return counts.queuedDatagrams > 0 || counts.systemQueuedBytes > 0;
}

size_t RkMorvControl::AnswersUnhandled()
{
    return (batchSize_ - batchNext_) + Intake().queuedDatagrams;
}

int RkMorvControl::LastSendError() const
{
    return socket_ ? socket_->LastSendError() : 0;
}

int RkMorvControl::SendRequest(AttributeEntry* table, uint8_t command,
                               RequestCompleteEvent onComplete)
{
    if (!socket_)
        return ResultSocketNotReady;

    std::array<uint8_t, ComposeBufferSize> buffer{};
    const int size = ComposeRequest(buffer, command, nextSequence_, targetMac_, table, password_);
    if (size < 0)
        return size;

    if (const int code = SendDatagram(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(size)));
        code != ResultOk)
        return code;

    if (command != CommandDiscover)
        ++outstanding_;
    AddPending(command, table, std::move(onComplete));
    return nextSequence_++; // 255 is followed by 0
}

int RkMorvControl::SendDatagram(std::span<const uint8_t> datagram)
{
    // Read afresh for every request: a cable plugged in since the last one counts. Why a send
    // failed stays in the socket (LastSendError).
    std::vector<NetworkLink> usable = UsableLinks();
    linkNames_.clear();
    for (const NetworkLink& link : usable)
        linkNames_.emplace(link.index, link.name);
    const std::optional<std::vector<NetworkLink>> links =
        ChooseLinks(std::move(usable), link_, destination_ == QHostAddress(QHostAddress::Broadcast));
    if (!links)
        return ResultSocketNotReady; // the one link asked for has gone
    if (links->empty())
        return socket_->Send(datagram, destination_, DevicePort) ? ResultOk : ResultSocketError;
    // The same bytes on every link; a link that refuses is skipped, and only a request that went
    // out on no link at all has failed.
    bool sent = false;
    for (const NetworkLink& link : *links)
        sent = socket_->Send(datagram, destination_, DevicePort, link.index, link.address) || sent;
    return sent ? ResultOk : ResultSocketError;
}

void RkMorvControl::AddPending(uint8_t command, AttributeEntry* table,
                               RequestCompleteEvent onComplete)
{
    PendingRequest request;
    request.Sequence = nextSequence_;
    request.Mac = targetMac_;
    request.Command = command;
    request.Table = table;
    if (onComplete)
        request.OnComplete = std::make_shared<const RequestCompleteEvent>(std::move(onComplete));
    request.Deadline = GetTickCount() + std::min(timeout_, LongestTimeout);
    request.Finished = false;
    if (command == CommandDiscover)
        request.LostBefore = Intake().lost();
    pending_.push_back(std::move(request));
}

void RkMorvControl::RemovePending(const PendingRequest& request)
{
    // By identity, not by sequence number: with 256 or more requests pending the numbers repeat,
    // and an expiring request must not take an older one with the same number out in its place.
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if (&*it == &request) {
            pending_.erase(it);
            return;
        }
    }
}

void RkMorvControl::ScheduleRead()
{
    if (readScheduled_)
        return;
    readScheduled_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            readScheduled_ = false;
            ReadAnswers();
        },
        Qt::QueuedConnection);
}

void RkMorvControl::ReadAnswers()
{
    // A batch per system call, and a bounded turn: past it the rest waits for the next turn of the
    // event loop, so expiries, repaints and the close wait keep their time under any flood.
    const auto start = std::chrono::steady_clock::now();
    for (int handled = 0; socket_; ++handled) {
        if (handled == ReadTurnDatagrams
            || std::chrono::steady_clock::now() - start >= std::chrono::microseconds(ReadTurnMicroseconds)) {
            ScheduleRead();
            return;
        }
        if (batchNext_ == batchSize_) {
            batchNext_ = 0;
            batchSize_ = socket_->Receive(batch_);
            if (batchSize_ == 0)
                return; // nothing left, or a failed read: ignored, the next notification goes on
        }
        // Taken off the batch before it is handled, and the rest of the batch handed to a queued
        // read: a handler that processes events (a dialog) reads on from the next one there.
        const ReceivedDatagram datagram = batch_[batchNext_++];
        if (batchNext_ < batchSize_)
            ScheduleRead();
        if (datagram.bytes.size() > AnswerBufferSize)
            continue; // it did not fit in the answer buffer
        if (!ReceiveAnswer(datagram))
            return; // a handler destroyed this control
    }
}

bool RkMorvControl::ReceiveAnswer(const ReceivedDatagram& received)
{
    const std::span<const uint8_t> datagram = received.bytes;
    MessageHeader header;
    if (CheckAnswerHeader(datagram, received.sourcePort, header) != AnswerVerdict::Accepted)
        return true;
    // The oldest request with the number takes the answer. One that lingers after its first
    // answer takes only further answers from its own MAC address; an answer for another is left
    // to a newer request with the same number, as if the lingering one were gone already.
    PendingRequest* request = nullptr;
    for (PendingRequest& candidate : pending_) {
        if (candidate.Sequence != header.sequence || candidate.Finished)
            continue;
        if (!candidate.Answered) {
            request = &candidate;
            break;
        }
        if (candidate.Mac == header.mac) {
            NoteFurtherAnswer(candidate, header, datagram);
            return true;
        }
    }
    if (!request)
        return true;
    const PendingKey key{request->Sequence, request->Command, request->Mac};
    if (CheckAnswerTarget(header, &key) != AnswerVerdict::Accepted)
        return true;

    // The datagram's bytes may be overwritten from here on (a handler may read on); the link's
    // name is a copy.
    const std::string link = LinkName(received.interfaceIndex);
    if (request->Command != CommandDiscover) {
        // Answers that come after the close wait are reported at once: nothing ticks any more.
        if (expiryTimer_->isActive()) {
            const uint32_t now = GetTickCount();
            request->Answered = true;
            request->LingerEnd = TickBefore(request->Deadline, now + AnswerLinger) ? request->Deadline
                                                                                   : now + AnswerLinger;
            request->FirstAnswer.assign(datagram.begin(), datagram.end());
            request->AnswerLink = link;
            request->AnswerCodes = {StatusToResult(header.status())};
            return true;
        }
        request->Finished = true;
    }
    const int code = AnswerResult(header, datagram, request->Command, request->Table);
    return Complete(code, *request, link, {}, &header.mac);
}

void RkMorvControl::NoteFurtherAnswer(PendingRequest& request, const MessageHeader& header,
                                      std::span<const uint8_t> datagram)
{
    if (request.AnswerCodes.size() > 1)
        return; // already in conflict: the first disagreement is the one reported
    const std::span<const uint8_t> first = request.FirstAnswer;
    const std::optional<MessageHeader> firstHeader = ReadHeader(first);
    // A set answer's records are never read, so only the status tells set answers apart.
    bool same = firstHeader && firstHeader->status() == header.status();
    if (same && request.Command == CommandGet && header.status() == 0)
        same = std::ranges::equal(first.subspan(HeaderSize), datagram.subspan(HeaderSize));
    if (!same)
        request.AnswerCodes.push_back(StatusToResult(header.status()));
}

bool RkMorvControl::ReportAnswered(PendingRequest& request)
{
    request.Finished = true;
    const std::optional<MessageHeader> header = ReadHeader(request.FirstAnswer);
    // The handler sees the first answer's values in the table, conflict or not.
    int code = header ? AnswerResult(*header, request.FirstAnswer, request.Command, request.Table) : ResultUnknown;
    std::vector<int> codes;
    if (request.AnswerCodes.size() > 1) {
        code = ResultConflict;
        codes = request.AnswerCodes;
    }
    const std::string link = request.AnswerLink;
    return Complete(code, request, link, std::move(codes));
}

const std::string& RkMorvControl::LinkName(int interfaceIndex)
{
    static const std::string unknown;
    if (interfaceIndex == 0)
        return unknown;
    auto it = linkNames_.find(interfaceIndex);
    if (it == linkNames_.end())
        it = linkNames_.emplace(interfaceIndex, InterfaceName(interfaceIndex)).first;
    return it->second;
}

void RkMorvControl::CheckTimeouts()
{
    const uint32_t now = GetTickCount();
    // Every answered request whose linger is over is reported in this tick: many sets at once
    // (a plan applied) must not wait a tick each. Searched afresh after each report, as a handler
    // may have reported or removed others meanwhile.
    const QPointer<RkMorvControl> alive(this);
    for (;;) {
        const auto over = std::ranges::find_if(pending_, [&](const PendingRequest& request) {
            return request.Answered && !request.Finished && !TickBefore(now, request.LingerEnd);
        });
        if (over == pending_.end())
            break;
        if (!ReportAnswered(*over) || !alive)
            return;
    }
    // A discovery's answers that came before its deadline are handled before it ends; asked only
    // once some discovery is due.
    std::optional<bool> waiting;
    for (PendingRequest& request : pending_) {
        if (!request.Finished && !request.Answered && TickBefore(request.Deadline, now)) {
            if (request.Command == CommandDiscover) {
                if (!waiting)
                    waiting = AnswersWaiting();
                if (*waiting && TickBefore(now, request.Deadline + DrainAllowance))
                    continue;
                request.CutOff = *waiting;
            }
            request.Finished = true;
            // Whether the handler destroyed this control or not, nothing of it is read below.
            static_cast<void>(Complete(ResultTimeout, request));
            return; // at most one expiry per tick, oldest first
        }
    }
}

bool RkMorvControl::Complete(int code, PendingRequest& request, std::string_view link,
                             std::vector<int> answerCodes, const MacAddress* answerMac)
{
    // Copy first: the request may be freed below, and the handler may send, show a dialog or
    // process events (and with them nested answers and expiries). The handler is shared, not
    // copied: a discovery's stays with its request and is reported to again.
    const uint8_t sequence = request.Sequence;
    const uint8_t command = request.Command;
    AttributeEntry* const table = request.Table;
    const MacAddress mac = request.Mac;
    const uint64_t lostBefore = request.LostBefore;
    const bool cutOff = request.CutOff;
    const bool final = command != CommandDiscover || code == ResultTimeout;
    std::shared_ptr<const RequestCompleteEvent> onComplete;
    if (final) {
        onComplete = std::move(request.OnComplete);
        RemovePending(request);
    } else {
        onComplete = request.OnComplete;
    }

    RkMorvError record;
    record.Code = code;
    PickMessage(record);
    record.Sequence = sequence;
    record.Command = command;
    record.MacText = MacToText(mac);
    record.Link.assign(link);
    if (answerMac)
        record.AnswerMacText = MacToText(*answerMac);
    if (command == CommandDiscover && code == ResultTimeout) {
        // Only a discovery cut off counts what waits: an answer that comes just as one ends in
        // time is no loss.
        record.Unhandled = cutOff ? AnswersUnhandled() : 0;
        record.Lost = Intake().lost() - lostBefore + record.Unhandled;
    }
    record.AnswerCodes = std::move(answerCodes);

    // The handler may destroy this control (a dialog's event loop in which the form goes, taking
    // the control with it): then nothing of it may be touched once the handler returns.
    const QPointer<RkMorvControl> alive(this);
    if (onComplete) // only a handler that is set is kept
        (*onComplete)(record, table);
    if (!alive)
        return false;

    if (command != CommandDiscover)
        --outstanding_;
    return true;
}

std::string RkMorvControl::MessageText(int code)
{
    RkMorvError record;
    record.Code = code;
    PickMessage(record);
    return record.Message;
}

void RkMorvControl::PickMessage(RkMorvError& record)
{
    if (OnErrorText) {
        const ErrorTextEvent errorText = OnErrorText; // it may assign another handler
        errorText(record, record.Message);
    } else {
        ErrorText(record, record.Message);
    }
}

void RkMorvControl::ErrorText(const RkMorvError& record, std::string& text)
{
    text = ResultText(record.Code);
}

void RkMorvControl::OwnerClose(QObject* sender, TCloseAction& action)
{
    const QPointer<RkMorvControl> alive(this); // any handler below may destroy this control
    if (chain_->saved) {
        const TCloseEvent saved = chain_->saved; // it may replace the form's handler
        saved(sender, action);
        if (!alive)
            return;
    }
    // Only a close that takes the window away waits and ends the expiries: a form that stays open
    // or is minimised still shows the reports of what it has sent.
    if (action == caNone || action == caMinimize)
        return;

    // Wait for outstanding set and get requests, sleeping in the event loop between events. The
    // single-shot timer ends each sleep at the limit even when nothing else happens.
    QElapsedTimer clock;
    clock.start();
    QTimer limit;
    limit.setSingleShot(true);
    limit.setTimerType(Qt::PreciseTimer);
    while (outstanding_ > 0) {
        const qint64 remaining = CloseWaitLimit - clock.elapsed();
        if (remaining <= 0)
            break;
        limit.start(static_cast<int>(remaining));
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (!alive)
            return; // a handler destroyed this control during the wait
    }

    // Nothing expires any more; answers that still arrive are handled as before.
    expiryTimer_->stop();
}

} // namespace morv
