// SPDX-License-Identifier: Apache-2.0
// The device operations' common ground: the transport they run on, sending one request, the
// texts of codes, calls from the event loop and cancelling. Each job has its own file:
// discovery.cpp, setaddress.cpp, getaddress.cpp, hostlook.cpp (the neighbour look) and
// linkrule.cpp (the link rule).
#include "protocol/devices.h"

#include "protocol/devicemessages.h"
#include "protocol/message.h"
#include "protocol/operationstate.h"
#include "protocol/passwordrule.h"
#include "protocol/transport.h"
#include "platform/links.h"

#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <cstring>
#include <utility>

namespace morv {

// Holds what the separate jobs of DeviceOperations share. A job sends through Send, which checks
// the link, passes the request to the transport and brings the outcome back only while this object
// exists; Later puts a call off to the event loop. Running jobs sit in three maps by id, and
// Cancel takes them out again. The constructor sets up the discovery timer and the default
// neighbour probe but starts neither.
std::string operations::Listing(const std::vector<int>& codes)
{
    // The separator goes in only after a first text, so two codes read "Password Error! / Bad
    // Packet!" and an empty list gives an empty text.
    std::string text;
    for (const int code : codes)
        text += (text.empty() ? "" : " / ") + ResultText(code);
    return text;
}


DeviceOperations::DeviceOperations(DeviceTransport& transport, QObject* parent)
    : QObject(parent)
    , transport_(&transport)
{
    discoveryWatch_ = new QTimer(this);
    discoveryWatch_->setInterval(DiscoveryWatchInterval);
    discoveryWatch_->setTimerType(Qt::PreciseTimer);
    connect(discoveryWatch_, &QTimer::timeout, this, &DeviceOperations::WatchDiscoveries);
    // One probe object per lookup: a set may probe on several links, and sets run side by side.
    lookup_ = [this](const QHostAddress& address, const NetworkLink& link,
                     std::function<void(const NeighbourAnswer&)> onAnswer) {
        auto* probe = new NeighbourProbe(this);
        probe->Start(address, link.index, static_cast<int>(ProbeWait.count()),
                     [probe, onAnswer = std::move(onAnswer)](const NeighbourAnswer& answer) {
                         // Comes before onAnswer, which may destroy this object and the probe, its
                         // child, with it. The deletion is deferred because the probe is still
                         // calling this handler.
                         probe->deleteLater();
                         onAnswer(answer);
                     });
    };
}

DeviceOperations::~DeviceOperations() = default;

DeviceTransport* DeviceOperations::Transport() const
{
    return transport_.data();
}

void DeviceOperations::SetNeighbourLookup(NeighbourLookup lookup)
{
    lookup_ = std::move(lookup);
}

AddressVerdict DeviceOperations::CheckAddress(const std::string& ip, const std::string& netmask)
{
    return CheckNewAddress(ip, netmask);
}


bool DeviceOperations::LimitedBroadcast() const
{
    // With the transport gone this is false.
    return transport_ && transport_->LimitedBroadcast();
}

void DeviceOperations::Later(std::function<void()> call)
{
    // Queued even on the same thread, so the call never runs inside the caller; Qt drops it if
    // this object is destroyed first.
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

std::string DeviceOperations::Explained(int code, const std::string& reason) const
{
    std::string text = ResultText(code);
    if (!reason.empty())
        text += " (" + reason + ")";
    return text;
}

int DeviceOperations::Send(TransportRequest request, std::function<void(const TransportOutcome&)> onOutcome,
                           std::string& reason)
{
    if (!transport_)
        return ResultSocketNotReady;
    DeviceTransport& transport = *transport_;
    // An empty link means no particular one, so there is nothing to check. This has to precede the
    // send, which moves the request away.
    if (!request.link.empty() && !FindLink(UsableLinks(), request.link)) {
        reason = DescribeLinkState(request.link, StateOfLink(request.link));
        return ResultSocketNotReady;
    }
    // The transport can outlive this object and still hold the callback, so the callback tests a
    // guarded pointer.
    const QPointer<DeviceOperations> self(this);
    const int sequence =
        transport.Send(std::move(request), [self, onOutcome = std::move(onOutcome)](const TransportOutcome& outcome) {
            if (self)
                onOutcome(outcome);
        });
    // Other negative codes leave the reason as the caller passed it.
    if (sequence == ResultSocketError && transport.LastSendError() != 0)
        reason = std::strerror(transport.LastSendError());
    return sequence;
}

// ---- Cancel --------------------------------------------------------------------------------------

void DeviceOperations::Cancel(int64_t id)
{
    // The maps are searched in turn and the first hit ends the call, so an id must be unique
    // across all three. An unknown id does nothing.
    if (discoveries_.erase(id) > 0) {
        if (discoveries_.empty())
            discoveryWatch_->stop();
        return;
    }
    if (const auto set = sets_.find(id); set != sets_.end()) {
        // Keeps the state alive past the erase, as its look and readBack ids are read afterwards.
        const std::shared_ptr<SetState> state = set->second;
        state->finished = true;
        WipePassword(state->request.password);
        sets_.erase(set);
        Cancel(state->look);
        Cancel(state->readBack);
        return;
    }
    if (const auto get = gets_.find(id); get != gets_.end()) {
        // Callbacks may share this state, so it is marked finished and its password wiped rather
        // than just dropped from the map.
        get->second->finished = true;
        WipePassword(get->second->request.password);
        gets_.erase(get);
    }
}

} // namespace morv
