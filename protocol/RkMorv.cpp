// SPDX-License-Identifier: Apache-2.0
#include "protocol/RkMorv.h"

#include "platform/links.h"
#include "protocol/passwordrule.h"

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
    , transport_(std::make_unique<DeviceTransport>(nullptr, destination, socketPath))
    , ownerForm_(ownerForm)
{
    if (ownerForm_) {
        chain_ = std::make_shared<CloseChain>();
        chain_->control = this;
        chain_->saved = ownerForm_->OnClose;
        ownerFormLifetime_ = ownerForm_->Lifetime();
        ownerForm_->OnClose = ChainCall{chain_};
    }
}

RkMorvControl::~RkMorvControl()
{
    // Pending requests are dropped without a report.
    transport_.reset();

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
        ReleaseTableValues(table);
    tables_.clear();
    WipePassword(password_);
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

void RkMorvControl::SetTarget(std::string_view macText, std::string_view password)
{
    TextToMac(macText, targetMac_); // leaves the address alone unless the text has 12 characters
    WipePassword(password_);
    password_.assign(password);
}

int RkMorvControl::SetLink(std::string_view name)
{
    if (!name.empty() && !FindLink(UsableLinks(), name))
        return ResultSocketNotReady;
    link_.assign(name);
    return ResultOk;
}

int RkMorvControl::SendRequest(AttributeEntry* table, uint8_t command, RequestCompleteEvent onComplete)
{
    if (!transport_->SocketReady())
        return ResultSocketNotReady;
    // The table's records, in the room the password leaves them.
    if (password_.size() > ComposeBufferSize - HeaderSize)
        return ResultNoMemory;
    std::vector<uint8_t> records(ComposeBufferSize - HeaderSize - password_.size());
    const int written = EncodeAttributes(table, command, records);
    if (written < 0)
        return written;
    records.resize(static_cast<size_t>(written));

    TransportRequest request;
    request.command = command;
    request.target = targetMac_;
    request.password = password_;
    request.link = link_;
    request.timeout = std::chrono::milliseconds(timeout_);
    request.records = std::move(records);
    // Every outcome is decoded into the table, handler or not; only a handler that is set is kept.
    std::shared_ptr<const RequestCompleteEvent> handler;
    if (onComplete)
        handler = std::make_shared<const RequestCompleteEvent>(std::move(onComplete));
    return transport_->Send(std::move(request), [this, table, handler](const TransportOutcome& outcome) {
        Report(outcome, table, handler.get());
    });
}

void RkMorvControl::Report(const TransportOutcome& outcome, AttributeEntry* table,
                           const RequestCompleteEvent* onComplete)
{
    int code = outcome.code;
    // An answer with status 0 to a discovery or get brings its values into the table (the first
    // answer's for a get that was answered twice, differently).
    if (outcome.sender && outcome.status == 0 && outcome.command != CommandSet) {
        const int decoded = DecodeAttributes(table, outcome.records);
        if (code == ResultOk)
            code = decoded;
    }
    RkMorvError record;
    record.Code = code;
    PickMessage(record);
    record.Sequence = outcome.sequence;
    record.Command = outcome.command;
    record.MacText = MacToText(outcome.target);
    record.Link = outcome.link;
    if (outcome.sender && !outcome.lingered)
        record.AnswerMacText = MacToText(*outcome.sender);
    record.Lost = outcome.lost;
    record.Unhandled = outcome.unhandled;
    record.AnswerCodes = outcome.answerCodes;
    if (onComplete)
        (*onComplete)(record, table);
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
    while (transport_ && transport_->Outstanding() > 0) {
        const qint64 remaining = CloseWaitLimit - clock.elapsed();
        if (remaining <= 0)
            break;
        limit.start(static_cast<int>(remaining));
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (!alive)
            return; // a handler destroyed this control during the wait
    }

    // Nothing expires any more; answers that still arrive are handled as before.
    transport_->StopExpiry();
}

} // namespace morv
