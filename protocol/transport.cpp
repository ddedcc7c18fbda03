// SPDX-License-Identifier: Apache-2.0
#include "protocol/transport.h"

#include "platform/links.h"
#include "platform/tick.h"
#include "protocol/passwordrule.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <utility>

namespace morv {

DeviceTransport::DeviceTransport(QObject* parent, const QHostAddress& destination, LinkSocket::Path socketPath)
    : QObject(parent)
    , destination_(destination)
{
    // The timer belongs to the transport, so it can never fire into a destroyed one.
    expiryTimer_ = new QTimer(this);
    expiryTimer_->setInterval(ExpiryInterval);
    expiryTimer_->setTimerType(Qt::PreciseTimer);
    connect(expiryTimer_, &QTimer::timeout, this, &DeviceTransport::CheckTimeouts);

    // A socket that cannot be set up shows later as ResultSocketNotReady from every Send.
    socket_ = LinkSocket::Open(AnswerBufferSize, socketPath);
    if (socket_) {
        // Read from a queued call: a handler may process events (a dialog), and the answers that
        // arrive meanwhile must still be read; a socket does not signal again inside its slot.
        connect(socket_.get(), &LinkSocket::readyRead, this, &DeviceTransport::ScheduleRead);
        expiryTimer_->start();
    }
}

DeviceTransport::~DeviceTransport()
{
    expiryTimer_->stop();
    pending_.clear(); // dropped without a report
    socket_.reset();
}

bool DeviceTransport::LimitedBroadcast() const
{
    return destination_ == QHostAddress(QHostAddress::Broadcast);
}

uint16_t DeviceTransport::LocalPort() const
{
    return socket_ ? socket_->LocalPort() : 0;
}

int DeviceTransport::LastSendError() const
{
    return socket_ ? socket_->LastSendError() : 0;
}

void DeviceTransport::StopExpiry()
{
    expiryTimer_->stop();
}

bool DeviceTransport::ExpiryActive() const
{
    return expiryTimer_->isActive();
}

size_t DeviceTransport::SetReceiveBuffer(size_t bytes)
{
    return socket_ ? socket_->SetReceiveBuffer(bytes) : 0;
}

size_t DeviceTransport::ReceiveBuffer() const
{
    return socket_ ? socket_->ReceiveBuffer() : 0;
}

void DeviceTransport::SetQueueLimit(size_t bytes)
{
    if (socket_)
        socket_->SetQueueLimit(bytes);
}

IntakeCounts DeviceTransport::Intake()
{
    return socket_ ? socket_->CountsNow() : IntakeCounts{};
}

bool DeviceTransport::AnswersWaiting()
{
    if (batchNext_ < batchSize_)
        return true;
    const IntakeCounts counts = Intake();
    return counts.queuedDatagrams > 0 || counts.systemQueuedBytes > 0;
}

size_t DeviceTransport::AnswersUnhandled()
{
    return (batchSize_ - batchNext_) + Intake().queuedDatagrams;
}

bool DeviceTransport::HasRoom(size_t ahead) const
{
    for (const PendingRequest& request : pending_) {
        if (static_cast<uint8_t>(request.Sequence - nextSequence_) < ahead)
            return false;
    }
    return true;
}

int DeviceTransport::Send(TransportRequest request, OutcomeHandler onOutcome)
{
    std::array<uint8_t, ComposeBufferSize> buffer{};
    int size = ResultSocketNotReady;
    if (request.timeout < ShortestTimeout) {
        size = ResultBadTimeout;
    } else if (socket_) {
        const RecordEncoder encode = [&request](std::span<uint8_t> room) {
            if (!request.records)
                return EncodeValues(request.attributes, request.values, request.command, room);
            if (request.records->size() > room.size())
                return static_cast<int>(ResultNoMemory);
            std::copy(request.records->begin(), request.records->end(), room.begin());
            return static_cast<int>(request.records->size());
        };
        size = ComposeRequestWith(buffer, request.command, nextSequence_, request.target, encode, request.password);
    }
    // The password was needed for the digest alone.
    WipePassword(request.password);
    if (size < 0)
        return size;

    if (const int code = SendDatagram(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(size)), request.link);
        code != ResultOk)
        return code;

    if (request.command != CommandDiscover)
        ++outstanding_;
    PendingRequest pending;
    pending.Sequence = nextSequence_;
    pending.Mac = request.target;
    pending.Command = request.command;
    if (!request.records)
        pending.Attributes = request.attributes;
    if (onOutcome)
        pending.OnOutcome = std::make_shared<const OutcomeHandler>(std::move(onOutcome));
    pending.Deadline = GetTickCount() + Ticks(std::min(request.timeout, LongestTimeout));
    if (request.command == CommandDiscover)
        pending.LostBefore = Intake().lost();
    pending_.push_back(std::move(pending));
    return nextSequence_++; // 255 is followed by 0
}

int DeviceTransport::SendDatagram(std::span<const uint8_t> datagram, const std::string& link)
{
    // Read afresh for every request: a cable plugged in since the last one counts. Why a send
    // failed stays in the socket (LastSendError).
    std::vector<NetworkLink> usable = UsableLinks();
    linkNames_.clear();
    for (const NetworkLink& each : usable)
        linkNames_.emplace(each.index, each.name);
    const std::optional<std::vector<NetworkLink>> links = ChooseLinks(std::move(usable), link, LimitedBroadcast());
    if (!links)
        return ResultSocketNotReady; // the one link asked for has gone
    link_ = link;
    if (links->empty())
        return socket_->Send(datagram, destination_, DevicePort) ? ResultOk : ResultSocketError;
    // The same bytes on every link; a link that refuses is skipped, and only a request that went
    // out on no link at all has failed.
    bool sent = false;
    for (const NetworkLink& each : *links)
        sent = socket_->Send(datagram, destination_, DevicePort, each.index, each.address) || sent;
    return sent ? ResultOk : ResultSocketError;
}

void DeviceTransport::RemovePending(const PendingRequest& request)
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

void DeviceTransport::ScheduleRead()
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

void DeviceTransport::ReadAnswers()
{
    // A batch per system call, and a bounded turn: past it the rest waits for the next turn of the
    // event loop, so expiries, repaints and a close wait keep their time under any flood.
    const auto start = std::chrono::steady_clock::now();
    for (int handled = 0; socket_; ++handled) {
        if (handled == ReadTurnDatagrams || std::chrono::steady_clock::now() - start >= ReadTurn) {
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
            return; // a handler destroyed this transport
    }
}

namespace {

// The outcome of an accepted answer to `request`: its code and, for a discovery's or get's answer
// with status 0, its values decoded by the request's attributes.
void ReadAnswer(TransportOutcome& outcome, const MessageHeader& header, std::span<const uint8_t> datagram,
                std::span<const AttributeDescription> attributes)
{
    outcome.status = header.status();
    outcome.sender = header.mac;
    outcome.records = datagram.size() >= HeaderSize ? datagram.subspan(HeaderSize) : std::span<const uint8_t>();
    outcome.code = StatusToResult(outcome.status);
    // A set answer completes the request as it is; its records are not read.
    if (outcome.status != 0 || outcome.command == CommandSet || attributes.empty())
        return;
    if (datagram.size() < HeaderSize)
        outcome.code = ResultBadPacket;
    else
        outcome.code = DecodeValues(attributes, outcome.records, outcome.attributes);
}

} // namespace

bool DeviceTransport::ReceiveAnswer(const ReceivedDatagram& received)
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

    // The datagram's bytes may be overwritten once a handler processes events; the link's name
    // is a copy.
    const std::string& link = LinkName(received.interfaceIndex);
    if (request->Command != CommandDiscover) {
        // Answers that come after expiries stopped are reported at once: nothing ticks any more.
        if (expiryTimer_->isActive()) {
            const uint32_t now = GetTickCount();
            const uint32_t lingerEnd = now + Ticks(AnswerLinger);
            request->Answered = true;
            request->LingerEnd = TickBefore(request->Deadline, lingerEnd) ? request->Deadline : lingerEnd;
            request->FirstAnswer.assign(datagram.begin(), datagram.end());
            request->AnswerLink = link;
            request->AnswerCodes = {StatusToResult(header.status())};
            return true;
        }
        request->Finished = true;
    }
    TransportOutcome outcome;
    outcome.command = request->Command;
    outcome.link = link;
    ReadAnswer(outcome, header, datagram, request->Attributes);
    return Complete(outcome, *request);
}

void DeviceTransport::NoteFurtherAnswer(PendingRequest& request, const MessageHeader& header,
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

bool DeviceTransport::ReportAnswered(PendingRequest& request)
{
    request.Finished = true;
    // The request goes from the list before its handler runs: its first answer goes with the report.
    const std::vector<uint8_t> first = std::move(request.FirstAnswer);
    TransportOutcome outcome;
    outcome.command = request.Command;
    outcome.link = request.AnswerLink;
    outcome.lingered = true;
    // The handler sees the first answer's values, conflict or not.
    if (const std::optional<MessageHeader> header = ReadHeader(first))
        ReadAnswer(outcome, *header, first, request.Attributes);
    else
        outcome.code = ResultUnknown;
    if (request.AnswerCodes.size() > 1) {
        outcome.code = ResultConflict;
        outcome.answerCodes = request.AnswerCodes;
    }
    return Complete(outcome, request);
}

const std::string& DeviceTransport::LinkName(int interfaceIndex)
{
    static const std::string unknown;
    if (interfaceIndex == 0)
        return unknown;
    auto it = linkNames_.find(interfaceIndex);
    if (it == linkNames_.end())
        it = linkNames_.emplace(interfaceIndex, InterfaceName(interfaceIndex)).first;
    return it->second;
}

void DeviceTransport::CheckTimeouts()
{
    const uint32_t now = GetTickCount();
    // Every answered request whose linger is over is reported in this tick: many sets at once
    // (a plan applied) must not wait a tick each. Searched afresh after each report, as a handler
    // may have reported or removed others meanwhile.
    const QPointer<DeviceTransport> alive(this);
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
                if (*waiting && TickBefore(now, request.Deadline + Ticks(DrainAllowance)))
                    continue;
                request.CutOff = *waiting;
            }
            request.Finished = true;
            TransportOutcome outcome;
            outcome.code = ResultTimeout;
            outcome.command = request.Command;
            // Whether the handler destroyed this transport or not, nothing of it is read below.
            static_cast<void>(Complete(outcome, request));
            return; // at most one expiry per tick, oldest first
        }
    }
}

bool DeviceTransport::Complete(TransportOutcome& outcome, PendingRequest& request)
{
    // Copy first: the request may be freed below, and the handler may send, show a dialog or
    // process events (and with them nested answers and expiries). The handler is shared, not
    // copied: a discovery's stays with its request and is reported to again.
    outcome.sequence = request.Sequence;
    outcome.command = request.Command;
    outcome.target = request.Mac;
    const uint64_t lostBefore = request.LostBefore;
    const bool cutOff = request.CutOff;
    std::shared_ptr<const OutcomeHandler> onOutcome;
    if (outcome.final()) {
        onOutcome = std::move(request.OnOutcome);
        RemovePending(request);
    } else {
        onOutcome = request.OnOutcome;
    }
    if (outcome.command == CommandDiscover && outcome.code == ResultTimeout) {
        // Only a discovery cut off counts what waits: an answer that comes just as one ends in
        // time is no loss.
        outcome.unhandled = cutOff ? AnswersUnhandled() : 0;
        outcome.lost = Intake().lost() - lostBefore + outcome.unhandled;
    }

    // The handler may destroy this transport (a dialog's event loop in which the window goes):
    // then nothing of it may be touched once the handler returns.
    const QPointer<DeviceTransport> alive(this);
    if (onOutcome)
        (*onOutcome)(outcome);
    if (!alive)
        return false;

    if (outcome.command != CommandDiscover)
        --outstanding_;
    return true;
}

} // namespace morv
