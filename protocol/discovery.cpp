// SPDX-License-Identifier: Apache-2.0
// Discovery in rounds, and what each answer tells of its device.
#include "protocol/operationstate.h"

#include "platform/tick.h"
#include "protocol/transport.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace morv {

using operations::Call;
using operations::Listing;

namespace {

// Finds devices by asking in rounds and tells the caller's handlers which devices are new, updated
// or in conflict. Discover sends the first round and registers the discovery; WatchDiscoveries
// then judges when a round is over, sends another or ends the discovery as settled. Answers arrive
// in DiscoveryReported, which finds the discovery by id and passes good ones to DeviceAnswered. A
// discovery is running while it is in discoveries_, and EndDiscovery takes it out before calling
// the end handler. Handlers may end discoveries or destroy the object, so members must not be
// touched after a handler call without a check.
constexpr char AllDevices[] = "000000000000";

} // namespace

// ---- Discovery -----------------------------------------------------------------------------------

std::string LostAnswersText(uint64_t lost)
{
    // Only exactly 1 takes the singular: "1 answer was lost", but "3 answers were lost".
    return std::to_string(lost) + (lost == 1 ? " answer was" : " answers were")
        + " lost on the way in and not made up: devices may be missing from the list (a larger receive "
          "buffer helps: raise net.core.rmem_max)";
}

// A discovery that cannot start is reported only through the returned code and message: it is not
// put in discoveries_, and none of its handlers is called.
DiscoveryStart DeviceOperations::Discover(const DiscoveryOptions& options, DiscoveryHandlers handlers)
{
    DiscoveryStart start;
    auto discovery = std::make_shared<Discovery>();
    discovery->options = options;
    // Without limited broadcast the chosen link is dropped, and the empty link also skips the
    // check of its state below.
    discovery->options.link = LimitedBroadcast() ? options.link : std::string();
    const std::string& link = discovery->options.link;
    if (!link.empty()) {
        const LinkState state = StateOfLink(link);
        if (state != LinkState::Usable) {
            start.code = ResultSocketNotReady;
            start.message = Explained(start.code, DescribeLinkState(link, state));
            return start;
        }
    }
    discovery->id = ++nextId_;
    discovery->handlers = std::move(handlers);
    if (transport_)
        discovery->lostAtFirst = transport_->Intake().lost();
    // Until a round completes, losses are counted from the start of the discovery.
    discovery->lostAtComplete = discovery->lostAtFirst;
    discovery->deadline = GetTickCount() + Ticks(std::min(options.timeout, DeviceTransport::LongestTimeout));
    std::string reason;
    if (const int sent = SendRound(discovery, reason); sent < 0) {
        start.code = sent;
        start.message = Explained(sent, reason);
        return start;
    }
    discoveries_.emplace(discovery->id, discovery);
    discoveryWatch_->start();
    start.id = discovery->id;
    return start;
}

// Sends one round and, only if that worked, records the state it started from; a failed send
// leaves the round count and the marks of the previous round as they were. The callback holds the
// id and not the discovery, so a report that comes after the end finds nothing and is dropped.
int DeviceOperations::SendRound(const std::shared_ptr<Discovery>& discovery, std::string& reason)
{
    const uint32_t now = GetTickCount();
    // Every round waits for answers until the discovery's one deadline.
    const uint32_t left = discovery->rounds == 0 ? Ticks(discovery->options.timeout) : discovery->deadline - now;
    // Read before sending, so that an answer lost while the request goes out counts against this
    // round.
    const uint64_t lost = transport_ ? transport_->Intake().lost() : 0;
    const int64_t id = discovery->id;
    TransportRequest request;
    request.command = CommandDiscover;
    request.link = discovery->options.link;
    request.timeout = std::chrono::milliseconds(left);
    request.attributes = DiscoveryAttributes;
    const int sent = Send(
        std::move(request), [this, id](const TransportOutcome& outcome) { DiscoveryReported(id, outcome); }, reason);
    if (sent < 0)
        return sent;
    ++discovery->rounds;
    discovery->roundSent = now;
    discovery->lostAtRound = lost;
    discovery->devicesAtRound = discovery->devices.size();
    discovery->roundComplete = false;
    // Later rounds leave these ticks alone; whoever reads them takes the later of the tick and
    // roundSent.
    if (discovery->rounds == 1) {
        discovery->lastAnswer = now;
        discovery->lastNewDevice = now;
    }
    return sent;
}

void DeviceOperations::WatchDiscoveries()
{
    if (discoveries_.empty() || !transport_) {
        discoveryWatch_->stop();
        return;
    }
    DeviceTransport& transport = *transport_;
    const bool waiting = transport.AnswersWaiting();
    const uint64_t lost = transport.Intake().lost();
    const uint32_t now = GetTickCount();
    // A copy: handlers may start, cancel or end discoveries, or destroy this object.
    std::vector<std::shared_ptr<Discovery>> running;
    for (const auto& [id, discovery] : discoveries_)
        running.push_back(discovery);
    // Turns null when a handler destroys this object; it is checked before each discovery because
    // the loop uses members.
    const QPointer<DeviceOperations> self(this);
    for (const std::shared_ptr<Discovery>& discovery : running) {
        if (!self)
            return;
        // A handler called for an earlier discovery may have ended this one. The copy keeps it
        // alive, but it must not be ended twice.
        if (!discoveries_.contains(discovery->id))
            continue;
        Discovery& d = *discovery;
        // Quiet is measured from the later of the last answer and the round's sending. With an
        // answer at tick 400 and a round sent at 1000 it counts from 1000; otherwise a new round
        // would look finished at once.
        const uint32_t quietSince = TickBefore(d.lastAnswer, d.roundSent) ? d.roundSent : d.lastAnswer;
        if (!waiting && !d.roundComplete && !TickBefore(now, quietSince + Ticks(RoundQuiet))) {
            d.roundComplete = true;
            // A complete round has asked all devices again, so losses from before it no longer
            // matter. If 3 answers were lost when it began and the count is still 3, the discovery
            // may settle; at 4 it may not.
            d.lostAtComplete = d.lostAtRound;
        }
        // Settled: nothing lost since the latest complete round began (or the first, while none
        // is), everything in handled, and no new device for a while since the latest round.
        if (d.options.settle.count() > 0 && !waiting && lost == d.lostAtComplete) {
            const uint32_t since = TickBefore(d.lastNewDevice, d.roundSent) ? d.roundSent : d.lastNewDevice;
            if (!TickBefore(now, since + Ticks(d.options.settle))) {
                EndDiscovery(discovery, DiscoveryEndReason::Settled);
                continue;
            }
        }
        // A further round goes out only after the current one is complete, while rounds are left
        // and while more than RoundTime remains before the deadline.
        if (!d.roundComplete || d.rounds >= d.options.rounds || !TickBefore(now + Ticks(RoundTime), d.deadline))
            continue;
        const bool lostAnswers = lost > d.lostAtRound;
        // The first round starts with no devices, so whatever it finds would look new; finding
        // devices is a reason to ask again only from the second round on. With 12 devices at the
        // start of round 2 and 13 after it, a third round follows.
        const bool newDevices = d.rounds >= 2 && d.devices.size() > d.devicesAtRound;
        std::string reason;
        if ((lostAnswers || newDevices) && SendRound(discovery, reason) < 0)
            d.rounds = d.options.rounds; // it cannot go out (the link has gone): no more rounds
    }
}

// The caller must hold its own shared pointer, since the erase below drops the one in the map. The
// end handler is called last because it may destroy this object.
void DeviceOperations::EndDiscovery(const std::shared_ptr<Discovery>& discovery, DiscoveryEndReason reason,
                                    uint64_t unhandled)
{
    discoveries_.erase(discovery->id);
    if (discoveries_.empty())
        discoveryWatch_->stop();
    const uint64_t lost = transport_ ? transport_->Intake().lost() : discovery->lostAtComplete;
    DiscoveryEnd end;
    end.devices = discovery->devices.size();
    end.answers = discovery->answers;
    end.failures = discovery->failures;
    end.reason = reason;
    end.rounds = discovery->rounds;
    // Counts everything lost since the start, plus the answers the transport had received but not
    // handled. With 2 at the start, 7 now and 1 unhandled, this gives 6.
    end.lostInAll = lost - discovery->lostAtFirst + unhandled;
    // A round that is over by now counts as complete: everything in was handled before the end.
    const uint32_t now = GetTickCount();
    const uint32_t quietSince =
        TickBefore(discovery->lastAnswer, discovery->roundSent) ? discovery->roundSent : discovery->lastAnswer;
    // If the latest round has gone quiet, only losses since it began can hide a device; otherwise
    // the last complete round is the base. With 7 lost in all and 7 already when a quiet round
    // began, end.lost is 0 before the unhandled ones are added.
    const uint64_t since = !TickBefore(now, quietSince + Ticks(RoundQuiet)) ? discovery->lostAtRound : discovery->lostAtComplete;
    // A discovery that reached the wanted number of devices reports no relevant loss; lostInAll
    // still tells the full number.
    end.lost = reason == DiscoveryEndReason::Counted ? 0 : lost - since + unhandled;
    Call(discovery->handlers.end, end);
}

void DeviceOperations::DiscoveryReported(int64_t id, const TransportOutcome& outcome)
{
    const auto found = discoveries_.find(id);
    if (found == discoveries_.end())
        return; // cancelled, or ended
    // A copy and not a reference into the map, so the discovery outlives its removal by a handler
    // or by EndDiscovery.
    const std::shared_ptr<Discovery> discovery = found->second;
    if (outcome.code == ResultTimeout) {
        // The first round's expiry, the oldest: the transport has handled every answer in by then,
        // or cut the discovery off and counted those it could not.
        EndDiscovery(discovery, DiscoveryEndReason::Timeout, outcome.unhandled);
        return;
    }
    // Failures count as answers here too and keep the round from going quiet. It must be set
    // before DeviceAnswered, which copies it to lastNewDevice.
    discovery->lastAnswer = GetTickCount();
    if (outcome.code == ResultOk) {
        ++discovery->answers;
        DiscoveredDevice device = DeviceFromValues(outcome.attributes);
        device.link = outcome.link;
        DeviceAnswered(discovery, std::move(device), outcome.sequence);
        return;
    }
    // A device that fails answers every round alike: it is told once.
    const std::string sender = outcome.sender ? MacToText(*outcome.sender) : std::string();
    // The key is sender and code together: a second code from the same device is told as well,
    // while failures without a sender share the empty name and are told once per code.
    if (!discovery->failed.emplace(sender, outcome.code).second)
        return;
    ++discovery->failures;
    Call(discovery->handlers.failure, DiscoveryFailure{outcome.code, ResultText(outcome.code), outcome.link, sender});
}

// Sorts an answer by MAC. Different values under one sequence number are a conflict, as if two
// devices used the same MAC; different values under a later sequence number are an update of one
// device. Once a MAC is in conflict it stays so for the rest of the discovery.
void DeviceOperations::DeviceAnswered(const std::shared_ptr<Discovery>& discovery, DiscoveredDevice device,
                                      uint8_t sequence)
{
    DeviceReport report;
    const auto same = [&device](const DiscoveredDevice& other) { return SameDeviceValues(other, device); };
    Discovery::Heard& heard = discovery->heard[device.mac];
    // Only values of the current sequence are compared. Values A then B under sequence 5 make a
    // conflict; A under 5 and B under 6 do not.
    if (heard.sequence != sequence) {
        heard.sequence = sequence;
        heard.values.clear();
    }
    // A repeated answer adds nothing, so duplicates alone cannot raise the size above 1 and cause
    // a conflict.
    if (std::none_of(heard.values.begin(), heard.values.end(), same))
        heard.values.push_back(device);
    auto conflict = discovery->conflicts.find(device.mac);
    if (conflict == discovery->conflicts.end() && heard.values.size() > 1) {
        // The first values listed for it are among those it conflicts with, whatever round they came in.
        std::vector<DiscoveredDevice> values;
        if (const auto listed = discovery->devices.find(device.mac); listed != discovery->devices.end())
            values.push_back(listed->second);
        for (const DiscoveredDevice& value : heard.values) {
            if (std::none_of(values.begin(), values.end(),
                             [&value](const DiscoveredDevice& other) { return SameDeviceValues(other, value); }))
                values.push_back(value);
        }
        conflict = discovery->conflicts.emplace(device.mac, std::move(values)).first;
        // This answer last: it is the one reported.
        std::vector<DiscoveredDevice>& all = conflict->second;
        std::stable_partition(all.begin(), all.end(), [&](const DiscoveredDevice& value) { return !same(value); });
    } else if (conflict != discovery->conflicts.end()) {
        if (std::any_of(conflict->second.begin(), conflict->second.end(), same))
            return; // heard and told already; the listed device keeps its first values
        conflict->second.push_back(device);
    }
    if (conflict != discovery->conflicts.end()) {
        report.change = DeviceChange::Conflicting;
        report.sameMac = conflict->second;
        // Moved only now, because `same` refers to device and must not be used after this.
        report.device = std::move(device);
        Call(discovery->handlers.device, report);
        return;
    }
    auto known = discovery->devices.find(device.mac);
    if (known == discovery->devices.end()) {
        discovery->holders.Add(device.mac, device.ip);
        known = discovery->devices.emplace(device.mac, device).first;
        // Restarts the settle time. Updates and conflicts do not, so a device that keeps changing
        // cannot hold the discovery open this way.
        discovery->lastNewDevice = discovery->lastAnswer;
    } else {
        DiscoveredDevice& before = known->second;
        if (before.module == device.module && before.ip == device.ip && before.netmask == device.netmask
            && before.link == device.link)
            return; // a copy: nothing to tell
        report.change = DeviceChange::Updated;
        // Must come before the assignment below: `before` refers to the listed entry, and its old
        // address would be overwritten.
        discovery->holders.Move(device.mac, before.ip, device.ip);
        before = device;
    }
    report.sharesAddressWith = discovery->holders.Others(device.ip, device.mac);
    report.device = std::move(device);
    const bool isNew = report.change == DeviceChange::New;
    const QPointer<DeviceOperations> self(this);
    Call(discovery->handlers.device, report);
    // Only a new device can raise the number listed, and a count of 0 sets no limit. The handler
    // may have destroyed this object or ended the discovery, so self is tested before discoveries_
    // is read, and a discovery that has gone is not ended again.
    if (isNew && self && discovery->options.count > 0 && discovery->devices.size() >= discovery->options.count
        && discoveries_.contains(discovery->id))
        EndDiscovery(discovery, DiscoveryEndReason::Counted);
}


} // namespace morv
