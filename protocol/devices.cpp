// SPDX-License-Identifier: Apache-2.0
#include "protocol/devices.h"

#include "protocol/RkMorv.h"
#include "protocol/devicemessages.h"
#include "protocol/message.h"
#include "platform/tick.h"

#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <set>
#include <unordered_map>
#include <utility>

namespace morv {

namespace {

constexpr char AllDevices[] = "000000000000";

std::string Listing(const std::vector<int>& codes)
{
    std::string text;
    for (const int code : codes)
        text += (text.empty() ? "" : " / ") + ResultText(code);
    return text;
}

// A handler is copied before it is called: the call may end the operation that holds it.
template <typename Handler, typename... Args>
void Call(const Handler& handler, Args&&... args)
{
    if (handler) {
        const Handler copy = handler;
        copy(std::forward<Args>(args)...);
    }
}

} // namespace

struct DeviceOperations::Discovery {
    int64_t id = 0;
    DiscoveryOptions options; // its link as sent
    DiscoveryHandlers handlers;
    std::unordered_map<std::string, DiscoveredDevice> devices; // by MAC text
    // IP address text -> the MAC texts of the devices that hold it now, in the order first seen.
    std::unordered_map<std::string, std::vector<std::string>> holders;
    std::set<std::pair<std::string, int>> failed; // MAC text and code of each failure reported
    // MAC text -> the round (the broadcast's sequence number) of its latest answer, and each set
    // of values it brought in that round. Every device answers each broadcast once: two sets of
    // values in one round are two devices.
    struct Heard {
        int sequence = -1;
        std::vector<DiscoveredDevice> values;
    };
    std::unordered_map<std::string, Heard> heard;
    // MAC text -> every set of values heard for it, once it was heard with two in one round.
    std::unordered_map<std::string, std::vector<DiscoveredDevice>> conflicts;
    size_t answers = 0;
    size_t failures = 0;

    // Ticks (platform/tick.h), as the control's deadlines count.
    uint32_t deadline = 0;
    uint32_t roundSent = 0;     // when the latest round went out
    uint32_t lastAnswer = 0;    // when the latest answer of any round came
    uint32_t lastNewDevice = 0; // when the latest device not seen before came
    int rounds = 0;             // sent so far
    // The intake's loss count when the first round, the latest round, and the latest round that
    // was complete went out; and the devices known when the latest round went out.
    uint64_t lostAtFirst = 0;
    uint64_t lostAtRound = 0;
    uint64_t lostAtComplete = 0;
    size_t devicesAtRound = 0;
    bool roundComplete = false; // the latest round is over: all in, then quiet
};

struct DeviceOperations::SetState {
    int64_t id = 0;
    SetRequest request; // its MAC normalized once checked
    SetHandlers handlers;
    SetOutcome outcome;
    std::string link;      // by the link rule; empty for every link
    bool starting = true;  // inside SetAddress: handlers are called from the event loop
    bool sentNow = false;
    bool finished = false;
    int64_t look = 0;      // the look's discovery while it runs
    int64_t readBack = 0;  // the read-back while it runs
};

struct DeviceOperations::GetState {
    int64_t id = 0;
    GetRequest request;
    std::function<void(const GetOutcome&)> onOutcome;
    GetOutcome outcome;
    bool starting = true;
    bool finished = false;
};

DeviceOperations::DeviceOperations(RkMorvControl& control, QObject* parent)
    : QObject(parent)
    , control_(&control)
{
    control.RegisterTable(DiscoveryTable);
    control.RegisterTable(AddressTable);
    control.RegisterTable(ActionTable);
    discoveryWatch_ = new QTimer(this);
    discoveryWatch_->setInterval(DiscoveryWatchInterval);
    discoveryWatch_->setTimerType(Qt::PreciseTimer);
    connect(discoveryWatch_, &QTimer::timeout, this, &DeviceOperations::WatchDiscoveries);
    // One probe object per lookup: a set may probe on several links, and sets run side by side.
    lookup_ = [this](const QHostAddress& address, const NetworkLink& link,
                     std::function<void(const NeighbourAnswer&)> onAnswer) {
        auto* probe = new NeighbourProbe(this);
        probe->Start(address, link.index, ProbeWait,
                     [probe, onAnswer = std::move(onAnswer)](const NeighbourAnswer& answer) {
                         probe->deleteLater();
                         onAnswer(answer);
                     });
    };
}

DeviceOperations::~DeviceOperations() = default;

RkMorvControl* DeviceOperations::Control() const
{
    return control_.data();
}

void DeviceOperations::SetNeighbourLookup(NeighbourLookup lookup)
{
    lookup_ = std::move(lookup);
}

AddressVerdict DeviceOperations::CheckAddress(const std::string& ip, const std::string& netmask)
{
    return CheckNewAddress(ip, netmask);
}

size_t DeviceOperations::PasswordLimit(uint8_t command)
{
    return RequestPasswordLimit(command);
}

LinkDecision DeviceOperations::ChooseLink(const std::string& answeredLink, const std::string& chosenLink)
{
    // A device on this host answers on loopback, which no request goes out on: then, as for a
    // device whose link is not known, the operator's choice decides.
    std::string name = chosenLink;
    if (!answeredLink.empty() && StateOfLink(answeredLink) != LinkState::Loopback)
        name = answeredLink;
    if (name.empty())
        return {};
    const LinkState state = StateOfLink(name);
    return {name, state == LinkState::Usable ? std::string() : DescribeLinkState(name, state)};
}

LinkDecision DeviceOperations::LinkFor(const std::string& answeredLink, const std::string& chosenLink) const
{
    if (!LimitedBroadcast())
        return {}; // a directed broadcast goes by the routing table
    return ChooseLink(answeredLink, chosenLink);
}

bool DeviceOperations::SequencesFree(size_t count) const
{
    if (!control_)
        return true;
    const uint8_t next = control_->NextSequence();
    for (const PendingRequest& request : control_->Pending()) {
        if (static_cast<uint8_t>(request.Sequence - next) < count)
            return false;
    }
    return true;
}

bool DeviceOperations::LimitedBroadcast() const
{
    return control_ && control_->Destination() == QHostAddress(QHostAddress::Broadcast);
}

void DeviceOperations::Later(std::function<void()> call)
{
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

std::string DeviceOperations::Explained(int code, const std::string& reason) const
{
    std::string text = control_ ? control_->MessageText(code) : ResultText(code);
    if (!reason.empty())
        text += " (" + reason + ")";
    return text;
}

int DeviceOperations::Send(AttributeEntry* table, uint8_t command, const std::string& mac,
                           const std::string& password, uint32_t timeout, const std::string& link,
                           std::function<void(const RkMorvError&)> onReport, std::string& reason)
{
    if (!control_)
        return ResultSocketNotReady;
    RkMorvControl& control = *control_;
    if (const int code = control.SetTimeout(timeout); code != ResultOk)
        return code;
    control.SetTarget(mac, password);
    if (control.SetLink(link) != ResultOk) {
        reason = DescribeLinkState(link, StateOfLink(link));
        return ResultSocketNotReady;
    }
    const QPointer<DeviceOperations> self(this);
    const int sequence = control.SendRequest(table, command, [self, onReport](RkMorvError& record, AttributeEntry*) {
        if (self)
            onReport(record);
    });
    if (sequence == ResultSocketError && control.LastSendError() != 0)
        reason = std::strerror(control.LastSendError());
    return sequence;
}

// ---- Discovery -----------------------------------------------------------------------------------

std::string LostAnswersText(uint64_t lost)
{
    return std::to_string(lost) + (lost == 1 ? " answer was" : " answers were")
        + " lost on the way in and not made up: devices may be missing from the list (a larger receive "
          "buffer helps: raise net.core.rmem_max)";
}

DiscoveryStart DeviceOperations::Discover(const DiscoveryOptions& options, DiscoveryHandlers handlers)
{
    DiscoveryStart start;
    auto discovery = std::make_shared<Discovery>();
    discovery->options = options;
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
    if (control_)
        discovery->lostAtFirst = control_->Intake().lost();
    discovery->lostAtComplete = discovery->lostAtFirst;
    discovery->deadline = GetTickCount() + std::min(options.timeout, RkMorvControl::LongestTimeout);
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

int DeviceOperations::SendRound(const std::shared_ptr<Discovery>& discovery, std::string& reason)
{
    const uint32_t now = GetTickCount();
    // Every round waits for answers until the discovery's one deadline.
    const uint32_t left = discovery->rounds == 0 ? discovery->options.timeout : discovery->deadline - now;
    const uint64_t lost = control_ ? control_->Intake().lost() : 0;
    const int64_t id = discovery->id;
    const int sent = Send(
        DiscoveryTable, CommandDiscover, AllDevices, {}, left, discovery->options.link,
        [this, id](const RkMorvError& record) { DiscoveryReported(id, record); }, reason);
    if (sent < 0)
        return sent;
    ++discovery->rounds;
    discovery->roundSent = now;
    discovery->lostAtRound = lost;
    discovery->devicesAtRound = discovery->devices.size();
    discovery->roundComplete = false;
    if (discovery->rounds == 1) {
        discovery->lastAnswer = now;
        discovery->lastNewDevice = now;
    }
    return sent;
}

void DeviceOperations::WatchDiscoveries()
{
    if (discoveries_.empty() || !control_) {
        discoveryWatch_->stop();
        return;
    }
    RkMorvControl& control = *control_;
    const bool waiting = control.AnswersWaiting();
    const uint64_t lost = control.Intake().lost();
    const uint32_t now = GetTickCount();
    // A copy: handlers may start, cancel or end discoveries, or destroy this object.
    std::vector<std::shared_ptr<Discovery>> running;
    for (const auto& [id, discovery] : discoveries_)
        running.push_back(discovery);
    const QPointer<DeviceOperations> self(this);
    for (const std::shared_ptr<Discovery>& discovery : running) {
        if (!self)
            return;
        if (!discoveries_.contains(discovery->id))
            continue;
        Discovery& d = *discovery;
        const uint32_t quietSince = TickBefore(d.lastAnswer, d.roundSent) ? d.roundSent : d.lastAnswer;
        if (!waiting && !d.roundComplete && !TickBefore(now, quietSince + RoundQuiet)) {
            d.roundComplete = true;
            d.lostAtComplete = d.lostAtRound;
        }
        // Settled: nothing lost since the latest complete round began (or the first, while none
        // is), everything in handled, and no new device for a while since the latest round.
        if (d.options.settle > 0 && !waiting && lost == d.lostAtComplete) {
            const uint32_t since = TickBefore(d.lastNewDevice, d.roundSent) ? d.roundSent : d.lastNewDevice;
            if (!TickBefore(now, since + d.options.settle)) {
                EndDiscovery(discovery, DiscoveryEndReason::Settled);
                continue;
            }
        }
        if (!d.roundComplete || d.rounds >= d.options.rounds || !TickBefore(now + RoundTime, d.deadline))
            continue;
        const bool lostAnswers = lost > d.lostAtRound;
        const bool newDevices = d.rounds >= 2 && d.devices.size() > d.devicesAtRound;
        std::string reason;
        if ((lostAnswers || newDevices) && SendRound(discovery, reason) < 0)
            d.rounds = d.options.rounds; // it cannot go out (the link has gone): no more rounds
    }
}

void DeviceOperations::EndDiscovery(const std::shared_ptr<Discovery>& discovery, DiscoveryEndReason reason,
                                    uint64_t unhandled)
{
    discoveries_.erase(discovery->id);
    if (discoveries_.empty())
        discoveryWatch_->stop();
    const uint64_t lost = control_ ? control_->Intake().lost() : discovery->lostAtComplete;
    DiscoveryEnd end;
    end.devices = discovery->devices.size();
    end.answers = discovery->answers;
    end.failures = discovery->failures;
    end.reason = reason;
    end.rounds = discovery->rounds;
    end.lostInAll = lost - discovery->lostAtFirst + unhandled;
    // A round that is over by now counts as complete: everything in was handled before the end.
    const uint32_t now = GetTickCount();
    const uint32_t quietSince =
        TickBefore(discovery->lastAnswer, discovery->roundSent) ? discovery->roundSent : discovery->lastAnswer;
    const uint64_t since = !TickBefore(now, quietSince + RoundQuiet) ? discovery->lostAtRound : discovery->lostAtComplete;
    end.lost = reason == DiscoveryEndReason::Counted ? 0 : lost - since + unhandled;
    Call(discovery->handlers.end, end);
}

void DeviceOperations::DiscoveryReported(int64_t id, const RkMorvError& record)
{
    const auto found = discoveries_.find(id);
    if (found == discoveries_.end())
        return; // cancelled, or ended
    const std::shared_ptr<Discovery> discovery = found->second;
    if (record.Code == ResultTimeout) {
        // The first round's expiry, the oldest: the control has handled every answer in by then,
        // or cut the discovery off and counted those it could not.
        EndDiscovery(discovery, DiscoveryEndReason::Timeout, record.Unhandled);
        return;
    }
    discovery->lastAnswer = GetTickCount();
    if (record.Code == ResultOk) {
        ++discovery->answers;
        // The shared table holds the answer just decoded, until the next one is.
        DiscoveredDevice device = ReadDiscoveredDevice(DiscoveryTable);
        device.link = record.Link;
        DeviceAnswered(discovery, std::move(device), record.Sequence);
        return;
    }
    // A device that fails answers every round alike: it is told once.
    if (!discovery->failed.emplace(record.AnswerMacText, record.Code).second)
        return;
    ++discovery->failures;
    Call(discovery->handlers.failure, DiscoveryFailure{record.Code, record.Message, record.Link, record.AnswerMacText});
}

void DeviceOperations::DeviceAnswered(const std::shared_ptr<Discovery>& discovery, DiscoveredDevice device,
                                      uint8_t sequence)
{
    DeviceReport report;
    const auto same = [&device](const DiscoveredDevice& other) { return SameDeviceValues(other, device); };
    Discovery::Heard& heard = discovery->heard[device.mac];
    if (heard.sequence != sequence) {
        heard.sequence = sequence;
        heard.values.clear();
    }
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
        report.device = std::move(device);
        Call(discovery->handlers.device, report);
        return;
    }
    auto known = discovery->devices.find(device.mac);
    if (known == discovery->devices.end()) {
        discovery->holders[device.ip].push_back(device.mac);
        known = discovery->devices.emplace(device.mac, device).first;
        discovery->lastNewDevice = discovery->lastAnswer;
    } else {
        DiscoveredDevice& before = known->second;
        if (before.module == device.module && before.ip == device.ip && before.netmask == device.netmask
            && before.link == device.link)
            return; // a copy: nothing to tell
        report.change = DeviceChange::Updated;
        if (before.ip != device.ip) {
            std::vector<std::string>& old = discovery->holders[before.ip];
            old.erase(std::remove(old.begin(), old.end(), device.mac), old.end());
            if (old.empty())
                discovery->holders.erase(before.ip);
            discovery->holders[device.ip].push_back(device.mac);
        }
        before = device;
    }
    for (const std::string& mac : discovery->holders[device.ip]) {
        if (mac != device.mac)
            report.sharesAddressWith.push_back(mac);
    }
    report.device = std::move(device);
    const bool isNew = report.change == DeviceChange::New;
    const QPointer<DeviceOperations> self(this);
    Call(discovery->handlers.device, report);
    if (isNew && self && discovery->options.count > 0 && discovery->devices.size() >= discovery->options.count
        && discoveries_.contains(discovery->id))
        EndDiscovery(discovery, DiscoveryEndReason::Counted);
}

// ---- Set -----------------------------------------------------------------------------------------

SetStart DeviceOperations::SetAddress(const SetRequest& request, SetHandlers handlers)
{
    auto set = std::make_shared<SetState>();
    set->id = ++nextId_;
    set->request = request;
    set->handlers = std::move(handlers);
    set->outcome.mac = request.mac;
    set->outcome.ip = request.ip;
    set->outcome.netmask = request.netmask;
    sets_.emplace(set->id, set);
    CheckSet(set);
    set->starting = false;
    return {set->id, set->sentNow};
}

void DeviceOperations::CheckSet(const std::shared_ptr<SetState>& set)
{
    SetRequest& request = set->request;
    const std::optional<std::string> mac = NormalizeMacText(request.mac);
    if (!mac) {
        FinishSet(set, SetResult::Refused, ResultBadValue,
                  Explained(ResultBadValue, "MAC Address '" + request.mac
                                                + "' is neither 12 hexadecimal digits nor six pairs of them "
                                                  "separated by colons or dashes"));
        return;
    }
    request.mac = *mac;
    set->outcome.mac = *mac;

    const AddressVerdict verdict = CheckAddress(request.ip, request.netmask);
    if (!verdict.ok() && !(verdict.overridable && request.force)) {
        set->outcome.problem = verdict.problem;
        set->outcome.overridable = verdict.overridable;
        FinishSet(set, SetResult::Refused, ResultBadValue, Explained(ResultBadValue, verdict.reason));
        return;
    }
    if (const size_t limit = PasswordLimit(CommandSet); request.password.size() > limit) {
        FinishSet(set, SetResult::Refused, ResultNoMemory,
                  Explained(ResultNoMemory, "the password has " + std::to_string(request.password.size())
                                                + " bytes; a set request carries at most " + std::to_string(limit)));
        return;
    }
    switch (request.check) {
    case DuplicateCheck::None:
        SendSet(set);
        break;
    case DuplicateCheck::Listed:
        LookAmongListed(set, request.listed);
        break;
    case DuplicateCheck::Discover:
        StartLook(set);
        break;
    }
}

bool DeviceOperations::DecideLink(const std::shared_ptr<SetState>& set)
{
    const LinkDecision decision = LinkFor(set->request.answeredLink, set->request.chosenLink);
    if (!decision.refusal.empty()) {
        FinishSet(set, SetResult::Refused, ResultSocketNotReady, Explained(ResultSocketNotReady, decision.refusal));
        return false;
    }
    set->link = decision.name;
    return true;
}

void DeviceOperations::StartLook(const std::shared_ptr<SetState>& set)
{
    // The look goes where the set would go without a known link: the operator's choice.
    auto seen = std::make_shared<std::unordered_map<std::string, DiscoveredDevice>>();
    // MAC -> every set of values heard for it, for a MAC whose answers disagreed.
    auto conflicts = std::make_shared<std::unordered_map<std::string, std::vector<DiscoveredDevice>>>();
    DiscoveryHandlers handlers;
    handlers.device = [seen, conflicts](const DeviceReport& report) {
        if (report.change == DeviceChange::Conflicting)
            (*conflicts)[report.device.mac] = report.sameMac;
        else
            (*seen)[report.device.mac] = report.device;
    };
    handlers.end = [this, set, seen, conflicts](const DiscoveryEnd&) {
        set->look = 0;
        if (set->finished)
            return;
        // The device's own answer tells where it is, unless the caller knew.
        if (set->request.answeredLink.empty()) {
            if (const auto target = seen->find(set->request.mac); target != seen->end())
                set->request.answeredLink = target->second.link;
        }
        // A MAC whose answers disagreed is listed with each set of its values.
        std::vector<DiscoveredDevice> devices;
        devices.reserve(seen->size());
        for (auto& [mac, device] : *seen) {
            if (const auto conflict = conflicts->find(mac); conflict != conflicts->end()) {
                for (DiscoveredDevice& value : conflict->second)
                    devices.push_back(std::move(value));
            } else {
                devices.push_back(std::move(device));
            }
        }
        LookAmongListed(set, devices);
    };
    const DiscoveryStart start = Discover({LookTimeout, set->request.chosenLink}, std::move(handlers));
    if (!start.started()) {
        FinishSet(set, SetResult::Refused, start.code, start.message);
        return;
    }
    set->look = start.id;
}

void DeviceOperations::LookAmongListed(const std::shared_ptr<SetState>& set,
                                       const std::vector<DiscoveredDevice>& devices)
{
    const SetRequest& request = set->request;
    if (!request.force) {
        // Two devices that answer for the target's MAC would both take the address.
        std::vector<DiscoveredDevice> answers;
        for (const DiscoveredDevice& device : devices) {
            if (NormalizeMacText(device.mac) == request.mac
                && std::none_of(answers.begin(), answers.end(),
                                [&device](const DiscoveredDevice& other) { return SameDeviceValues(other, device); }))
                answers.push_back(device);
        }
        if (answers.size() > 1) {
            set->outcome.overridable = true;
            FinishSet(set, SetResult::Conflicting, ResultConflict,
                      Explained(ResultConflict, MacConflictReason(request.mac, answers)));
            return;
        }
        for (const DiscoveredDevice& device : devices) {
            if (NormalizeMacText(device.mac) == request.mac || !SameAddress(device.ip, request.ip))
                continue;
            set->outcome.holder = device.mac;
            set->outcome.overridable = true;
            FinishSet(set, SetResult::Taken, ResultAddressTaken,
                      Explained(ResultAddressTaken, request.ip + " is held by " + device.mac + ", a listed device"));
            return;
        }
    }
    Probe(set);
}

void DeviceOperations::Probe(const std::shared_ptr<SetState>& set)
{
    if (!DecideLink(set))
        return;
    if (set->request.force) {
        SendSet(set);
        return;
    }
    const QPointer<DeviceOperations> self(this);
    // The device itself may hold the address already (a set to the address it has).
    const bool asked = LookForHost(set->request.ip, set->link, {set->request.mac}, [self, set](const HostLook& look) {
        if (!self || set->finished)
            return;
        if (!look.taken) {
            set->outcome.caution = look.unsure;
            self->SendSet(set);
            return;
        }
        set->outcome.holder = look.holder;
        set->outcome.overridable = true;
        self->FinishSet(set, SetResult::Taken, ResultAddressTaken, self->Explained(ResultAddressTaken, look.reason));
    });
    if (!asked)
        SendSet(set);
}

bool DeviceOperations::LookForHost(const std::string& ip, const std::string& link, std::vector<std::string> mayHold,
                                   std::function<void(const HostLook&)> onLook)
{
    const std::optional<uint32_t> number = ParseDottedQuad(ip);
    if (!number)
        return false;
    // Only a link whose subnet holds the address can have a host that answers for it.
    const QHostAddress address(*number);
    std::vector<NetworkLink> links;
    for (NetworkLink& usable : UsableLinks()) {
        if ((link.empty() || usable.name == link) && address.isInSubnet(usable.address, usable.prefix))
            links.push_back(std::move(usable));
    }
    if (links.empty())
        return false;
    // What the links have said so far; the first that finds a holder gives the reason.
    struct Look {
        size_t waiting = 0;
        HostLook found;
        std::vector<std::string> mayHold;
        std::function<void(const HostLook&)> onLook;
    };
    auto look = std::make_shared<Look>();
    look->waiting = links.size();
    look->mayHold = std::move(mayHold);
    look->onLook = std::move(onLook);
    for (const NetworkLink& on : links) {
        lookup_(address, on, [look, ip, name = on.name](const NeighbourAnswer& answer) {
            const bool allowed = !answer.ownAddress
                && std::find(look->mayHold.begin(), look->mayHold.end(), answer.hardwareAddress) != look->mayHold.end();
            if (answer.state == NeighbourAnswer::State::Taken && !allowed && !look->found.taken) {
                look->found.taken = true;
                look->found.holder = answer.hardwareAddress;
                look->found.reason = ip
                    + (answer.ownAddress ? " is an address of this host"
                                         : " is held by "
                             + (answer.hardwareAddress.empty() ? std::string("a host") : answer.hardwareAddress)
                             + " on link " + name);
            }
            // Nothing known is no holder, and no sign of a free address either: the set goes on,
            // saying so.
            if (answer.state == NeighbourAnswer::State::Unknown && look->found.unsure.empty())
                look->found.unsure = "whether " + ip + " is held by another host could not be told on link " + name
                    + ": " + answer.reason;
            if (--look->waiting == 0)
                Call(look->onLook, look->found);
        });
    }
    return true;
}

void DeviceOperations::SendSet(const std::shared_ptr<SetState>& set)
{
    if (!DecideLink(set))
        return;
    const SetRequest& request = set->request;
    // The ActionTable is no request's: its value is written as the set has always written it.
    SetEntryValue(ActionTable, "Action", "3");
    SetEntryValue(AddressTable, "IP Address", request.ip);
    SetEntryValue(AddressTable, "IP Netmask", request.netmask);
    std::string reason;
    const int sent = Send(
        AddressTable, CommandSet, request.mac, request.password, request.timeout, set->link,
        [this, set](const RkMorvError& record) { SetReported(set, record); }, reason);
    if (sent < 0) {
        FinishSet(set, SetResult::Failed, sent, Explained(sent, reason));
        return;
    }
    if (set->starting)
        set->sentNow = true;
    else
        Call(set->handlers.sent, set->outcome);
}

void DeviceOperations::SetReported(const std::shared_ptr<SetState>& set, const RkMorvError& record)
{
    if (set->finished)
        return;
    set->outcome.link = record.Link;
    const std::string& mac = set->request.mac;
    switch (record.Code) {
    case ResultOk: {
        const QPointer<DeviceOperations> self(this);
        Call(set->handlers.accepted, set->outcome);
        if (!self || set->finished)
            return;
        if (set->request.verify)
            ReadBack(set);
        else
            FinishSet(set, SetResult::Sent, ResultOk, mac + " : Set OK !");
        break;
    }
    case ResultTimeout:
        FinishSet(set, SetResult::NoAnswer, record.Code, record.Message);
        break;
    case ResultConflict:
        FinishSet(set, SetResult::Conflicting, record.Code,
                  record.Message + " (" + mac + " answered more than once, differently: " + Listing(record.AnswerCodes)
                      + "; two devices may share its MAC address)");
        break;
    default:
        FinishSet(set, SetResult::Failed, record.Code, record.Message);
        break;
    }
}

void DeviceOperations::ReadBack(const std::shared_ptr<SetState>& set)
{
    // Where the set was answered, by the same rule; the answer's link is the device's.
    GetRequest get{set->request.mac, set->request.password, set->request.timeout, set->outcome.link,
                   set->request.chosenLink};
    const QPointer<DeviceOperations> self(this);
    set->readBack = GetAddress(get, [self, set](const GetOutcome& got) {
        if (!self)
            return;
        set->readBack = 0;
        self->ReadBackDone(set, got);
    });
}

void DeviceOperations::ReadBackDone(const std::shared_ptr<SetState>& set, const GetOutcome& got)
{
    if (set->finished)
        return;
    SetOutcome& outcome = set->outcome;
    const std::string& mac = set->request.mac;
    if (got.code == ResultConflict) {
        FinishSet(set, SetResult::Conflicting, got.code, got.message);
        return;
    }
    if (got.code != ResultOk) {
        FinishSet(set, SetResult::NoReadBack, ResultNoReadBack,
                  Explained(ResultNoReadBack, mac + " said Set OK ! but did not answer the read-back: " + got.message));
        return;
    }
    outcome.heldIp = got.ip;
    outcome.heldNetmask = got.netmask;
    if (SameAddress(got.ip, set->request.ip) && SameAddress(got.netmask, set->request.netmask)) {
        FinishSet(set, SetResult::Confirmed, ResultOk, mac + " : read back " + got.ip + " " + got.netmask);
        return;
    }
    FinishSet(set, SetResult::NotConfirmed, ResultNotConfirmed,
              Explained(ResultNotConfirmed, mac + " holds " + got.ip + " " + got.netmask + ", not "
                                                + set->request.ip + " " + set->request.netmask));
}

void DeviceOperations::FinishSet(const std::shared_ptr<SetState>& set, SetResult result, int code,
                                 std::string message)
{
    if (set->finished)
        return;
    set->finished = true;
    sets_.erase(set->id);
    set->outcome.result = result;
    set->outcome.code = code;
    set->outcome.message = std::move(message);
    if (!set->handlers.done)
        return;
    if (set->starting)
        Later([done = set->handlers.done, outcome = set->outcome] { done(outcome); });
    else
        Call(set->handlers.done, set->outcome);
}

// ---- Get -----------------------------------------------------------------------------------------

int64_t DeviceOperations::GetAddress(const GetRequest& request, std::function<void(const GetOutcome&)> onOutcome)
{
    auto get = std::make_shared<GetState>();
    get->id = ++nextId_;
    get->request = request;
    get->onOutcome = std::move(onOutcome);
    get->outcome.mac = request.mac;
    gets_.emplace(get->id, get);
    const int64_t id = get->id;

    const std::optional<std::string> mac = NormalizeMacText(request.mac);
    std::string reason;
    int code = ResultOk;
    std::string link;
    if (!mac) {
        code = ResultBadValue;
        reason = "MAC Address '" + request.mac + "' is neither 12 hexadecimal digits nor six pairs of them "
                                                 "separated by colons or dashes";
    } else if (const size_t limit = PasswordLimit(CommandGet); request.password.size() > limit) {
        code = ResultNoMemory;
        reason = "the password has " + std::to_string(request.password.size())
            + " bytes; a get request carries at most " + std::to_string(limit);
    } else if (LimitedBroadcast()) {
        const LinkDecision decision = ChooseLink(request.answeredLink, request.chosenLink);
        link = decision.name;
        if (!decision.refusal.empty()) {
            code = ResultSocketNotReady;
            reason = decision.refusal;
        }
    }
    if (code == ResultOk) {
        get->request.mac = *mac;
        get->outcome.mac = *mac;
        code = Send(
            AddressTable, CommandGet, *mac, request.password, request.timeout, link,
            [this, get](const RkMorvError& record) { GetReported(get, record); }, reason);
    }
    if (code < 0) {
        GetOutcome outcome = get->outcome;
        outcome.code = code;
        outcome.message = Explained(code, reason);
        FinishGet(get, std::move(outcome));
    }
    get->starting = false;
    return id;
}

void DeviceOperations::GetReported(const std::shared_ptr<GetState>& get, const RkMorvError& record)
{
    if (get->finished)
        return;
    GetOutcome outcome = get->outcome;
    outcome.code = record.Code;
    outcome.message = record.Message;
    outcome.link = record.Link;
    if (record.Code == ResultOk) {
        // The shared table holds this answer's values for the time of this report.
        outcome.ip = EntryValue(AddressTable, "IP Address");
        outcome.netmask = EntryValue(AddressTable, "IP Netmask");
    } else if (record.Code == ResultConflict) {
        outcome.message += " (" + outcome.mac + " answered more than once, differently: "
            + Listing(record.AnswerCodes) + "; two devices may share its MAC address)";
    }
    FinishGet(get, std::move(outcome));
}

void DeviceOperations::FinishGet(const std::shared_ptr<GetState>& get, GetOutcome outcome)
{
    if (get->finished)
        return;
    get->finished = true;
    gets_.erase(get->id);
    if (!get->onOutcome)
        return;
    if (get->starting)
        Later([onOutcome = get->onOutcome, outcome = std::move(outcome)] { onOutcome(outcome); });
    else
        Call(get->onOutcome, outcome);
}

// ---- Cancel --------------------------------------------------------------------------------------

void DeviceOperations::Cancel(int64_t id)
{
    if (discoveries_.erase(id) > 0) {
        if (discoveries_.empty())
            discoveryWatch_->stop();
        return;
    }
    if (const auto set = sets_.find(id); set != sets_.end()) {
        const std::shared_ptr<SetState> state = set->second;
        state->finished = true;
        sets_.erase(set);
        Cancel(state->look);
        Cancel(state->readBack);
        return;
    }
    if (const auto get = gets_.find(id); get != gets_.end()) {
        get->second->finished = true;
        gets_.erase(get);
    }
}

} // namespace morv
