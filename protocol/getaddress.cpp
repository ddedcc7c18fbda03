// SPDX-License-Identifier: Apache-2.0
// Get: a device's address, read.
#include "protocol/operationstate.h"

#include "protocol/devicemessages.h"
#include "protocol/passwordrule.h"
#include "protocol/transport.h"

#include <QPointer>

namespace morv {

using operations::Call;
using operations::Listing;

// ---- Get -----------------------------------------------------------------------------------------

int64_t DeviceOperations::GetAddress(const GetRequest& request, std::function<void(const GetOutcome&)> onOutcome)
{
    // The state is shared: gets_ holds one reference and the callback given to Send another, so it
    // outlives this call and its removal from gets_.
    auto get = std::make_shared<GetState>();
    get->id = ++nextId_;
    get->request = request;
    get->onOutcome = std::move(onOutcome);
    get->outcome.mac = request.mac;
    // Registered before any check, so a refusal and a real answer both end in FinishGet, which
    // removes the entry.
    gets_.emplace(get->id, get);
    const int64_t id = get->id;

    const std::optional<std::string> mac = NormalizeMacText(request.mac);
    std::string reason;
    int code = ResultOk;
    std::string link;
    if (!mac) {
        code = ResultBadValue;
        reason = MacTextRefusal("MAC Address '" + request.mac + "'");
    } else if (std::optional<std::string> refusal = PasswordLengthRefusal(CommandGet, request.password.size())) {
        code = ResultNoMemory;
        reason = std::move(*refusal);
    } else if (LimitedBroadcast()) {
        // With an empty name and no refusal the request goes on with an empty link.
        const LinkDecision decision = ChooseLink(request.answeredLink, request.chosenLink);
        link = decision.name;
        if (!decision.refusal.empty()) {
            code = ResultSocketNotReady;
            reason = decision.refusal;
        }
    }
    if (code == ResultOk) {
        // The normalized text replaces the caller's only once the checks pass; a refusal reports
        // the MAC address as it was typed.
        get->request.mac = *mac;
        get->outcome.mac = *mac;
        TransportRequest sending;
        sending.command = CommandGet;
        TextToMac(*mac, sending.target);
        sending.password = request.password;
        sending.link = link;
        sending.timeout = request.timeout;
        sending.attributes = AddressAttributes;
        // A refusal by Send comes back as a negative code with its reason, and joins the failed
        // checks below.
        code = Send(
            std::move(sending), [this, get](const TransportOutcome& answer) { GetReported(get, answer); }, reason);
    }
    if (code < 0) {
        GetOutcome outcome = get->outcome;
        outcome.code = code;
        outcome.message = Explained(code, reason);
        FinishGet(get, std::move(outcome));
    }
    // Cleared last: while it is set, FinishGet defers the outcome through Later, so a refusal is
    // not reported from inside this call.
    get->starting = false;
    return id;
}

void DeviceOperations::GetReported(const std::shared_ptr<GetState>& get, const TransportOutcome& answer)
{
    if (get->finished)
        return;
    GetOutcome outcome = get->outcome;
    outcome.code = answer.code;
    outcome.message = ResultText(answer.code);
    outcome.link = answer.link;
    if (answer.code == ResultOk) {
        outcome.ip = ValueOf(answer.attributes, IpAddressId);
        outcome.netmask = ValueOf(answer.attributes, IpNetmaskId);
    } else if (answer.code == ResultConflict) {
        outcome.message += " (" + outcome.mac + " answered more than once, differently: "
            + Listing(answer.answerCodes) + "; two devices may share its MAC address)";
    }
    FinishGet(get, std::move(outcome));
}

// The one way a get ends. The finished flag lets only the first outcome through, and the password
// is wiped before anyone is told. The reference passed must not be the one in gets_, because the
// erase destroys that one.
void DeviceOperations::FinishGet(const std::shared_ptr<GetState>& get, GetOutcome outcome)
{
    if (get->finished)
        return;
    get->finished = true;
    WipePassword(get->request.password);
    gets_.erase(get->id);
    if (!get->onOutcome)
        return;
    if (get->starting)
        Later([onOutcome = get->onOutcome, outcome = std::move(outcome)] { onOutcome(outcome); });
    else
        Call(get->onOutcome, outcome);
}


} // namespace morv
