// SPDX-License-Identifier: Apache-2.0
// The set pipeline: checks, the look for a taken address, the set, the read-back.
#include "protocol/operationstate.h"

#include "protocol/devicemessages.h"
#include "protocol/passwordrule.h"
#include "protocol/transport.h"

#include <QPointer>

#include <algorithm>

namespace morv {

using operations::Call;
using operations::Listing;

// ---- Set -----------------------------------------------------------------------------------------

SetStart DeviceOperations::SetAddress(const SetRequest& request, SetHandlers handlers)
{
    // The state is shared between sets_ and the callbacks of each step, so a late callback can
    // still look at finished after FinishSet has removed the set from the map.
    auto set = std::make_shared<SetState>();
    set->id = ++nextId_;
    set->request = request;
    set->handlers = std::move(handlers);
    set->outcome.mac = request.mac;
    set->outcome.ip = request.ip;
    set->outcome.netmask = request.netmask;
    // Entered before the checks, because CheckSet may finish the set at once and FinishSet erases
    // it by id. Entered afterwards, a refused set would stay in the map.
    sets_.emplace(set->id, set);
    CheckSet(set);
    // Until this point a finished set's done handler is put off with Later, and a send is reported
    // by sentNow in the return value. The caller thus has the id before either handler runs.
    set->starting = false;
    return {set->id, set->sentNow};
}

void DeviceOperations::CheckSet(const std::shared_ptr<SetState>& set)
{
    SetRequest& request = set->request;
    const std::optional<std::string> mac = NormalizeMacText(request.mac);
    if (!mac) {
        FinishSet(set, SetResult::Refused, ResultBadValue,
                  Explained(ResultBadValue, MacTextRefusal("MAC Address '" + request.mac + "'")));
        return;
    }
    // The normalized form is written back, since the later comparisons with listed devices and the
    // conversion for sending rely on it.
    request.mac = *mac;
    set->outcome.mac = *mac;

    const AddressVerdict verdict = CheckAddress(request.ip, request.netmask);
    // Force gets past a verdict only if that verdict is overridable; any other bad address is
    // refused even with force.
    if (!verdict.ok() && !(verdict.overridable && request.force)) {
        set->outcome.problem = verdict.problem;
        set->outcome.overridable = verdict.overridable;
        FinishSet(set, SetResult::Refused, ResultBadValue, Explained(ResultBadValue, verdict.reason));
        return;
    }
    // Checked before any look, so a password of a refused length costs no time on the network.
    if (const std::optional<std::string> refusal = PasswordLengthRefusal(CommandSet, request.password.size())) {
        FinishSet(set, SetResult::Refused, ResultNoMemory, Explained(ResultNoMemory, *refusal));
        return;
    }
    // None goes straight to sending. Listed compares with the caller's devices and then probes the
    // address. Discover first gathers its own list and then takes the same path as Listed.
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
    // Called from Probe and again from SendSet, which a set without a check reaches directly. A
    // false result means that the set is already finished, so the callers only return.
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
    // The maps are held by shared pointers, because StartLook returns long before the last report
    // arrives.
    handlers.device = [seen, conflicts](const DeviceReport& report) {
        if (report.change == DeviceChange::Conflicting)
            (*conflicts)[report.device.mac] = report.sameMac;
        else
            (*seen)[report.device.mac] = report.device;
    };
    handlers.end = [this, set, seen, conflicts](const DiscoveryEnd&) {
        set->look = 0;
        // The set may have been finished while the look was running.
        if (set->finished)
            return;
        // The device's own answer tells where it is, unless the caller knew.
        if (set->request.answeredLink.empty()) {
            // Has to happen before LookAmongListed, which leads on to DecideLink, where the
            // answered link is read.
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
        // A look that cannot start ends the set; it is not sent unchecked.
        FinishSet(set, SetResult::Refused, start.code, start.message);
        return;
    }
    set->look = start.id;
}

void DeviceOperations::LookAmongListed(const std::shared_ptr<SetState>& set,
                                       const std::vector<DiscoveredDevice>& devices)
{
    const SetRequest& request = set->request;
    // With force both checks of the list are skipped.
    if (!request.force) {
        // Two devices that answer for the target's MAC would both take the address.
        std::vector<DiscoveredDevice> answers;
        for (const DiscoveredDevice& device : devices) {
            // Only different sets of values are collected, so a device heard twice with equal
            // values counts once. A listed MAC that cannot be normalized gives an empty optional,
            // which equals no MAC.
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
            // The target may hold the address already, for example when only its netmask changes,
            // so its own entry is passed over.
            if (NormalizeMacText(device.mac) == request.mac || !SameAddress(device.ip, request.ip))
                continue;
            set->outcome.holder = device.mac;
            // Tells the caller that the same request with force would get past this result.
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
    // The look for a host goes out on set->link, so the link must be settled first.
    if (!DecideLink(set))
        return;
    if (set->request.force) {
        SendSet(set);
        return;
    }
    // The answer may come after this object is gone. The pointer is then null, and the callback
    // returns before using it.
    const QPointer<DeviceOperations> self(this);
    // The device itself may hold the address already (a set to the address it has).
    const bool asked = LookForHost(set->request.ip, set->link, {set->request.mac}, [self, set](const HostLook& look) {
        if (!self || set->finished)
            return;
        if (!look.taken) {
            // A look that could not be sure does not stop the set; its remark travels in the
            // outcome.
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


void DeviceOperations::SendSet(const std::shared_ptr<SetState>& set)
{
    if (!DecideLink(set))
        return;
    const SetRequest& request = set->request;
    TransportRequest sending;
    sending.command = CommandSet;
    TextToMac(request.mac, sending.target); // checked and normalized before
    sending.password = request.password;
    sending.link = set->link;
    sending.timeout = request.timeout;
    sending.attributes = AddressAttributes;
    sending.values = {{IpAddressId, request.ip}, {IpNetmaskId, request.netmask}};
    std::string reason;
    const int sent = Send(
        std::move(sending), [this, set](const TransportOutcome& outcome) { SetReported(set, outcome); }, reason);
    // A negative return is itself a result code, such as -7 for ResultSocketNotReady, and goes
    // into the outcome unchanged.
    if (sent < 0) {
        FinishSet(set, SetResult::Failed, sent, Explained(sent, reason));
        return;
    }
    // Without a check the send happens inside SetAddress, and its return value tells the caller.
    // After a discovery it happens later, so the sent handler has to tell.
    if (set->starting)
        set->sentNow = true;
    else
        Call(set->handlers.sent, set->outcome);
}

void DeviceOperations::SetReported(const std::shared_ptr<SetState>& set, const TransportOutcome& answer)
{
    if (set->finished)
        return;
    // Kept for the read-back too, which asks on the link where this answer came in.
    set->outcome.link = answer.link;
    const std::string& mac = set->request.mac;
    const std::string message = ResultText(answer.code);
    switch (answer.code) {
    case ResultOk: {
        const QPointer<DeviceOperations> self(this);
        Call(set->handlers.accepted, set->outcome);
        // The accepted handler is the caller's code and may end the set or delete this object.
        // Going on without this test could use a destroyed object.
        if (!self || set->finished)
            return;
        if (set->request.verify)
            ReadBack(set);
        else
            FinishSet(set, SetResult::Sent, ResultOk, mac + " : Set OK !");
        break;
    }
    case ResultTimeout:
        FinishSet(set, SetResult::NoAnswer, answer.code, message);
        break;
    case ResultConflict:
        FinishSet(set, SetResult::Conflicting, answer.code,
                  message + " (" + mac + " answered more than once, differently: " + Listing(answer.answerCodes)
                      + "; two devices may share its MAC address)");
        break;
    default:
        FinishSet(set, SetResult::Failed, answer.code, message);
        break;
    }
}

void DeviceOperations::ReadBack(const std::shared_ptr<SetState>& set)
{
    // Where the set was answered, by the same rule; the answer's link is the device's.
    GetRequest get{set->request.mac, set->request.password, set->request.timeout, set->outcome.link,
                   set->request.chosenLink};
    const QPointer<DeviceOperations> self(this);
    // The id is kept while the get is pending and set back to 0 when it reports.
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
    // Conflicting answers keep their own code and message. Any other failure becomes
    // ResultNoReadBack, with the cause in the text, because the device did accept the set.
    if (got.code == ResultConflict) {
        FinishSet(set, SetResult::Conflicting, got.code, got.message);
        return;
    }
    if (got.code != ResultOk) {
        FinishSet(set, SetResult::NoReadBack, ResultNoReadBack,
                  Explained(ResultNoReadBack, mac + " said Set OK ! but did not answer the read-back: " + got.message));
        return;
    }
    // Stored before the comparison, so the outcome shows what the device holds whether or not it
    // matches.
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
    // The first result stands: later calls return here, so done is not called twice.
    if (set->finished)
        return;
    set->finished = true;
    // The password is wiped before any handler runs, on each path that ends a set.
    WipePassword(set->request.password);
    sets_.erase(set->id);
    set->outcome.result = result;
    set->outcome.code = code;
    set->outcome.message = std::move(message);
    if (!set->handlers.done)
        return;
    // While SetAddress is still running the handler waits. It gets copies of the handler and the
    // outcome, so it does not depend on the state living on.
    if (set->starting)
        Later([done = set->handlers.done, outcome = set->outcome] { done(outcome); });
    else
        Call(set->handlers.done, set->outcome);
}


} // namespace morv
