// SPDX-License-Identifier: Apache-2.0
#include "protocol/apply.h"

#include "protocol/transport.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <utility>

namespace morv {

// Carries out a plan of address changes, row by row, on the event loop. Start takes the devices
// from a given list or a discovery, Discovered decides each row, LookNext has the new addresses
// looked for on the link, and Pump sends the rows that are ready. Finish ends rows and frees or
// ends those that wait for them, and EndWhenDone posts the end of the run. These steps share the
// row states and counters without a lock, so they belong on one thread. A handler may destroy the
// object, hence the QPointer checks after calls that can reach one.
const char* ApplyResultName(ApplyResult result)
{
    switch (result) {
    case ApplyResult::Ok:
        return "ok";
    case ApplyResult::Unchanged:
        return "unchanged";
    case ApplyResult::NotFound:
        return "not-found";
    case ApplyResult::Refused:
        return "refused";
    case ApplyResult::Failed:
        return "failed";
    case ApplyResult::Cancelled:
        return "cancelled";
    }
    // A value that matches no case reads as a failure, not as a success.
    return "failed";
}

// True when the run itself ended with ResultOk and no row ended other than Ok or Unchanged. Three
// Ok and one Unchanged are good; one Cancelled beside them is not. With all counts at zero the
// code alone decides.
bool ApplyEnd::AllGood() const
{
    if (code != ResultOk)
        return false;
    for (size_t i = 0; i < counts.size(); ++i) {
        // The position in counts is the numeric value of the result, as Finish counts it.
        const auto result = static_cast<ApplyResult>(i);
        if (counts[i] > 0 && result != ApplyResult::Ok && result != ApplyResult::Unchanged)
            return false;
    }
    return true;
}

// The states are sized from rows_, not from the parameter, which has been moved from by then. This
// needs rows_ to be declared before states_ in the class, as members are initialised in that
// order.
PlanApplier::PlanApplier(DeviceOperations& operations, std::vector<PlanRow> rows, ApplyOptions options,
                         ApplyHandlers handlers, QObject* parent)
    : QObject(parent)
    , operations_(operations)
    , rows_(std::move(rows))
    , options_(std::move(options))
    , handlers_(std::move(handlers))
    , states_(rows_.size())
{
    // With 0 in flight allowed, Pump would find the limit reached before the first row and send
    // nothing.
    options_.inFlight = std::clamp<size_t>(options_.inFlight, 1, MaxInFlight);
    retry_.setSingleShot(true);
    retry_.setInterval(DeviceTransport::ExpiryInterval);
    connect(&retry_, &QTimer::timeout, this, [this] { Pump(); });
}

PlanApplier::~PlanApplier()
{
    // Nothing of this run is reported or sent any more once it is gone.
    if (discovery_ != 0)
        operations_.Cancel(discovery_);
    for (const RowState& state : states_) {
        if (state.set != 0)
            operations_.Cancel(state.set);
    }
}

// Queues the call to run from the event loop, after the current caller has returned. Since it is
// bound to this object, Qt drops it if the object is destroyed first, so the lambdas may capture
// this.
void PlanApplier::Later(std::function<void()> call)
{
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

ApplyProgress PlanApplier::Progress() const
{
    return {rows_.size(), done_, inFlight_, discovery_ != 0};
}

void PlanApplier::ReportProgress()
{
    if (handlers_.progress) {
        const auto progress = handlers_.progress; // the call may end this object
        progress(Progress());
    }
}

void PlanApplier::Start()
{
    if (started_)
        return;
    started_ = true;
    // Posted and not called directly, so that no row handler runs before Start has returned, just
    // as with a discovery.
    if (options_.listed) {
        Later([this] { Discovered(std::move(*options_.listed)); }); // still engaged: "in the list"
        return;
    }
    // The latest answer of each device: its values and the link it answered on; and every other
    // set of values heard for a MAC whose answers disagreed.
    auto seen = std::make_shared<std::vector<DiscoveredDevice>>();
    auto index = std::make_shared<std::unordered_map<std::string, size_t>>();
    DiscoveryHandlers handlers;
    handlers.device = [seen, index](const DeviceReport& report) {
        // A second device with a listed MAC is listed beside it: DecideRows refuses the MAC.
        if (report.change == DeviceChange::Conflicting) {
            seen->push_back(report.device);
            return;
        }
        // emplace leaves an existing entry alone and returns it. If a MAC first heard at position
        // 0 answers again, its device at position 0 is replaced and the list does not grow. A
        // conflicting answer is not entered in the index, so later updates still go to the first
        // one.
        const auto [at, added] = index->emplace(report.device.mac, seen->size());
        if (added)
            seen->push_back(report.device);
        else
            (*seen)[at->second] = report.device;
    };
    handlers.end = [this, seen](const DiscoveryEnd& end) {
        // Cleared before Discovered runs: EndWhenDone does not end the run while a discovery id is
        // set.
        discovery_ = 0;
        discoveryLost_ = end.lost;
        Discovered(std::move(*seen));
    };
    const DiscoveryStart start =
        operations_.Discover({options_.discoveryTimeout, options_.chosenLink}, std::move(handlers));
    if (!start.started()) {
        // Set at once, although the end is reported later, so that a Cancel in between does
        // nothing and no second end is posted. No row is reported in this case; the end carries
        // the code and message.
        ended_ = true;
        ApplyEnd end;
        end.code = start.code;
        end.message = start.message;
        Later([this, end] {
            if (handlers_.end) {
                const auto handler = handlers_.end;
                handler(end);
            }
        });
        return;
    }
    discovery_ = start.id;
    Later([this] { ReportProgress(); });
}

void PlanApplier::Discovered(std::vector<DiscoveredDevice> devices)
{
    // The call queued by Start can still arrive after Cancel, which has ended the rows by then.
    if (cancelled_)
        return;
    listed_ = std::move(devices);
    decisions_ = DecideRows(rows_, listed_);
    // Who waits for whom is known for every row before any row ends, so that an end reaches them.
    for (size_t i = 0; i < rows_.size(); ++i) {
        RowState& state = states_[i];
        // If row 2 waits for row 0, states_[2].before becomes 1 and 2 is added to
        // states_[0].waiting. Finish counts before down again, and at 0 nothing holds the row back
        // any more.
        state.before = static_cast<uint32_t>(decisions_[i].after.size());
        for (const size_t first : decisions_[i].after)
            states_[first].waiting.push_back(i);
    }
    const QPointer<PlanApplier> self(this);
    for (size_t i = 0; self && i < rows_.size(); ++i) {
        RowState& state = states_[i];
        if (state.stage == Stage::Done)
            continue; // refused already, with a row it waited for
        const RowDecision& decision = decisions_[i];
        switch (decision.action) {
        case RowAction::NotFound: {
            std::string message = !decision.reason.empty() ? decision.reason
                                  : options_.listed        ? std::string("is not in the list")
                                                           : std::string("did not answer the discovery");
            // Its answer may be among those lost: never a plain "not there".
            if (decision.reason.empty() && !options_.listed && discoveryLost_ > 0)
                message += " (" + LostAnswersText(discoveryLost_) + ")";
            Finish(i, ApplyResult::NotFound, message);
            break;
        }
        case RowAction::Unchanged:
            Finish(i, ApplyResult::Unchanged, "holds " + decision.device->ip + " " + decision.device->netmask + " already");
            break;
        case RowAction::Refused:
            Finish(i, ApplyResult::Refused, decision.reason);
            break;
        case RowAction::Set: {
            const LinkDecision link = operations_.LinkFor(decision.device->link, options_.chosenLink);
            if (!link.refusal.empty()) {
                Finish(i, ApplyResult::Refused, link.refusal);
                break;
            }
            // A handful of links at most: each row keeps the index of its own.
            const auto known = std::find(links_.begin(), links_.end(), link.name);
            // For a link not met before, this is the present size of links_, the very position
            // that push_back fills next.
            state.link = static_cast<uint16_t>(known - links_.begin());
            if (known == links_.end())
                links_.push_back(link.name);
            state.stage = Stage::Looking;
            toLook_.push_back(i);
            break;
        }
        }
    }
    if (!self)
        return;
    ReportProgress();
    if (!self)
        return;
    LookNext();
    if (!self)
        return;
    Pump();
    // Ends a run that has nothing to wait for, such as an empty plan or one whose rows were all
    // refused or unchanged. No later callback would do it.
    if (self)
        EndWhenDone();
}

// Keeps at most MostProbes looks going at a time. Each answer calls this again, so a freed place
// goes to the next row in toLook_.
void PlanApplier::LookNext()
{
    const QPointer<PlanApplier> self(this);
    while (self && !cancelled_ && looking_ < MostProbes && nextLook_ < toLook_.size()) {
        const size_t row = toLook_[nextLook_++];
        if (states_[row].stage != Stage::Looking)
            continue; // ended meanwhile
        // Counted before the request, because the callback counts it down.
        ++looking_;
        const bool asked = operations_.LookForHost(
            rows_[row].ip, links_[states_[row].link], decisions_[row].mayHold, [self, row](const HostLook& look) {
                if (!self)
                    return;
                --self->looking_;
                self->Looked(row, look);
                if (!self)
                    return;
                self->LookNext();
                if (!self)
                    return;
                self->Pump();
                if (self)
                    self->EndWhenDone();
            });
        if (!asked) {
            --looking_; // no link to look on: nobody there can hold it
            Looked(row, {});
        }
    }
}

void PlanApplier::Looked(size_t row, const HostLook& look)
{
    RowState& state = states_[row];
    // An answer may come after the row was ended by Cancel or along with a row it waited for. It
    // is dropped then, so a row does not end twice.
    if (state.stage != Stage::Looking)
        return;
    if (look.taken) {
        Finish(row, ApplyResult::Refused, look.reason);
        return;
    }
    // Doubt does not stop the row. The text is kept, and Finish adds it as a warning if the row
    // ends Ok.
    if (!look.unsure.empty())
        cautions_.emplace(row, look.unsure);
    state.looked = true;
    state.stage = Stage::Waiting;
    MaybeReady(row);
}

// Called when a row's look is answered and when a row it waited for ends Ok. Whichever comes last
// finds both conditions met and makes the row ready.
void PlanApplier::MaybeReady(size_t row)
{
    const RowState& state = states_[row];
    if (state.stage == Stage::Waiting && state.looked && state.before == 0)
        ready_.insert(row);
}

void PlanApplier::Pump()
{
    const QPointer<PlanApplier> self(this);
    while (self && !cancelled_ && !ready_.empty()) {
        const size_t row = *ready_.begin();
        if (options_.dryRun) {
            // Removed before Finish, which can add freed rows to ready_ or destroy this object.
            // Ending Ok frees the waiting rows, so a dry run goes through a chain of moves as a
            // real one would.
            ready_.erase(ready_.begin());
            const DiscoveredDevice& device = *decisions_[row].device;
            Finish(row, ApplyResult::Ok,
                   "would set " + rows_[row].ip + " " + rows_[row].netmask + " (holds " + device.ip + " "
                       + device.netmask + " now)");
            continue;
        }
        // Nothing has to be scheduled here: SetDone lowers the count and pumps again.
        if (inFlight_ >= options_.inFlight)
            return;
        if (const DeviceTransport* transport = operations_.Transport();
            transport && !transport->HasRoom(options_.inFlight + SequenceMargin + 1)) {
            retry_.start(); // a number ahead is still held: wait for it to be given back
            return;
        }
        ready_.erase(ready_.begin());
        SendRow(row);
    }
}

void PlanApplier::SendRow(size_t row)
{
    RowState& state = states_[row];
    const PlanRow& plan = rows_[row];
    // From here on Cancel leaves the row alone: a request on its way is waited for, and its
    // outcome is reported.
    state.stage = Stage::Sending;
    ++inFlight_;
    SetRequest request;
    request.mac = plan.mac;
    request.ip = plan.ip;
    request.netmask = plan.netmask;
    request.password = options_.password;
    request.timeout = options_.timeout;
    request.answeredLink = decisions_[row].device->link;
    request.chosenLink = options_.chosenLink;
    request.verify = true;
    // Looked for already, with the whole plan in view: a device that moves away first is no holder.
    request.check = DuplicateCheck::None;
    const QPointer<PlanApplier> self(this);
    SetHandlers handlers;
    handlers.done = [self, row](const SetOutcome& outcome) {
        if (self)
            self->SetDone(row, outcome);
    };
    state.set = operations_.SetAddress(request, std::move(handlers)).id;
    ReportProgress();
}

void PlanApplier::SetDone(size_t row, const SetOutcome& outcome)
{
    // Taken before Finish: its row handler may destroy this object.
    const QPointer<PlanApplier> self(this);
    // Cleared so that the destructor does not cancel a request that has ended. The count goes down
    // before Finish, whose progress report should not include it.
    states_[row].set = 0;
    --inFlight_;
    switch (outcome.result) {
    case SetResult::Confirmed:
        Finish(row, ApplyResult::Ok, "read back " + outcome.heldIp + " " + outcome.heldNetmask, &outcome);
        break;
    // Counts as Ok without a read-back; the message handed on is the one from the operation.
    case SetResult::Sent:
        Finish(row, ApplyResult::Ok, outcome.message, &outcome);
        break;
    case SetResult::Refused:
    case SetResult::Taken:
        Finish(row, ApplyResult::Refused, outcome.message, &outcome);
        break;
    default:
        Finish(row, ApplyResult::Failed, outcome.message, &outcome);
        break;
    }
    if (self)
        Pump();
    if (self)
        EndWhenDone();
}

// Ends a row and whatever depends on it. If row 1 waits for row 0 and row 2 for row 1, a failure
// of row 0 refuses row 1, which refuses row 2, and each message contains the one before. The set
// outcome belongs to the first row alone.
void PlanApplier::Finish(size_t first, ApplyResult firstResult, std::string firstMessage, const SetOutcome* set)
{
    struct Ending {
        size_t row;
        ApplyResult result;
        std::string message;
    };
    // Rows that wait for a row that ends otherwise than Ok end with it: a worklist, as a chain of
    // moves may be as long as the plan.
    std::deque<Ending> endings{{first, firstResult, std::move(firstMessage)}};
    const QPointer<PlanApplier> self(this);
    while (!endings.empty()) {
        Ending ending = std::move(endings.front());
        endings.pop_front();
        RowState& state = states_[ending.row];
        // A row that waits for several others can be queued more than once, and a handler may have
        // ended it meanwhile through Cancel.
        if (state.stage == Stage::Done)
            continue;
        // Marked before any handler runs, so that a Cancel from inside one passes over this row.
        state.stage = Stage::Done;
        ready_.erase(ending.row);
        ++done_;

        ApplyRowOutcome outcome;
        outcome.row = ending.row;
        outcome.result = ending.result;
        outcome.message = std::move(ending.message);
        // A row that went on although the look could not tell says so.
        if (const auto caution = cautions_.find(ending.row); caution != cautions_.end()) {
            if (ending.result == ApplyResult::Ok)
                outcome.message += " (warning: " + caution->second + ")";
            cautions_.erase(caution);
        }
        // Still empty if the run was cancelled before the devices were known.
        if (ending.row < decisions_.size()) {
            if (const DiscoveredDevice* device = decisions_[ending.row].device) {
                outcome.device = *device;
                outcome.device.mac = rows_[ending.row].mac; // as the plan writes it, checked
            }
            decisions_[ending.row] = RowDecision{}; // not needed any more
        }
        // Without a known device, the link written in the plan is reported.
        outcome.link = !outcome.device.mac.empty() ? outcome.device.link : rows_[ending.row].link;
        if (set && ending.row == first) {
            outcome.heldIp = set->heldIp;
            outcome.heldNetmask = set->heldNetmask;
        }
        ++counts_[static_cast<size_t>(outcome.result)];

        for (const size_t waiter : state.waiting) {
            // Ok alone frees the waiters, since only then has the address been given up. After
            // Unchanged the device still holds it, so that refuses them as a failure does.
            if (ending.result == ApplyResult::Ok) {
                --states_[waiter].before;
                MaybeReady(waiter);
            } else if (ending.result == ApplyResult::Cancelled) {
                endings.push_back({waiter, ApplyResult::Cancelled, "cancelled before it was sent"});
            } else {
                endings.push_back({waiter, ApplyResult::Refused,
                                   rows_[waiter].ip + " is held by " + rows_[ending.row].mac
                                       + ", whose own move did not succeed (" + ApplyResultName(ending.result) + ": "
                                       + outcome.message + ")"});
            }
        }
        if (handlers_.row) {
            const auto handler = handlers_.row;
            handler(outcome);
            if (!self)
                return;
        }
    }
    ReportProgress();
}

void PlanApplier::Cancel()
{
    if (!started_ || ended_ || cancelled_)
        return;
    // Set first: it stops Pump, LookNext and a Discovered still queued, including calls made from
    // handlers during the loop below.
    cancelled_ = true;
    retry_.stop();
    if (discovery_ != 0) {
        operations_.Cancel(discovery_);
        discovery_ = 0;
    }
    const QPointer<PlanApplier> self(this);
    for (size_t i = 0; self && i < rows_.size(); ++i) {
        if (states_[i].stage != Stage::Done && states_[i].stage != Stage::Sending)
            Finish(i, ApplyResult::Cancelled, "cancelled before it was sent");
    }
    // With requests still out this does nothing yet; the last SetDone posts the end.
    if (self)
        EndWhenDone();
}

// Safe to call after any step, as it acts only once all rows are done and neither a set nor a
// discovery is open. ended_ is set before the call is queued, so there is one end however often
// this is reached.
void PlanApplier::EndWhenDone()
{
    if (ended_ || done_ < rows_.size() || inFlight_ > 0 || discovery_ != 0)
        return;
    ended_ = true;
    ApplyEnd end;
    end.counts = counts_;
    Later([this, end] {
        if (handlers_.end) {
            const auto handler = handlers_.end;
            handler(end);
        }
    });
}

} // namespace morv
