// SPDX-License-Identifier: Apache-2.0
#include "protocol/watch.h"

#include "platform/tick.h"
#include "protocol/transport.h"

#include <QDateTime>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace morv {

// Keeps a record of each device heard in repeated discovery rounds and turns the differences into
// events. DeviceWatch starts a discovery, feeds each answer to WatchBook::Heard and, when the
// discovery ends, lets WatchBook::RoundEnded count the misses; both fill an event list that Emit
// hands to the caller's handler. A single-shot timer leads from the end of one round to the start
// of the next, and a nonzero discovery_ keeps two from overlapping. Handlers may stop or destroy
// the watch, so running_ and a QPointer to it are checked again after the calls.
const char* WatchEventName(WatchEventKind kind)
{
    switch (kind) {
    case WatchEventKind::Appeared: return "appeared";
    case WatchEventKind::Changed: return "changed";
    case WatchEventKind::Gone: return "gone";
    case WatchEventKind::Back: return "back";
    }
    return "unknown";
}

// The bits add up: a new ip together with a new netmask gives 2 | 4 = 6, and 0 means an answer
// with nothing new.
unsigned ChangedValues(const DiscoveredDevice& before, const DiscoveredDevice& now)
{
    unsigned bits = 0;
    if (before.module != now.module)
        bits |= WatchModule;
    if (before.ip != now.ip)
        bits |= WatchIp;
    if (before.netmask != now.netmask)
        bits |= WatchNetmask;
    if (before.link != now.link)
        bits |= WatchLink;
    return bits;
}

// ---- The book ------------------------------------------------------------------------------------

WatchBook::WatchBook(int goneAfter)
    : goneAfter_(std::max(1, goneAfter))
{
}

void WatchBook::SetGoneAfter(int rounds)
{
    // Misses already counted stay. Lowered from 5 to 2, a device with 3 misses goes with its next
    // counted miss, not at once.
    goneAfter_ = std::max(1, rounds);
}

void WatchBook::Heard(const DiscoveredDevice& device, int64_t now, std::vector<WatchEvent>& events)
{
    auto [at, inserted] = entries_.try_emplace(device.mac);
    Entry& entry = at->second;
    entry.lastSeen = now;
    entry.missed = 0;
    entry.heard = true;
    if (inserted) {
        entry.device = device;
        events.push_back({WatchEventKind::Appeared, device, {}, 0, now});
        return;
    }
    // entry.device still holds the values from before the absence, so the comparison below can add
    // a Changed after the Back.
    if (entry.gone) {
        entry.gone = false;
        --gone_;
        events.push_back({WatchEventKind::Back, device, {}, 0, now});
    }
    if (const unsigned changed = ChangedValues(entry.device, device); changed != 0) {
        events.push_back({WatchEventKind::Changed, device, entry.device, changed, now});
        entry.device = device;
    }
}

void WatchBook::RoundEnded(bool lostNothing, std::vector<WatchEvent>& events)
{
    // The map is unordered, so Gone events of the same round come in no particular order.
    for (auto& [mac, entry] : entries_) {
        const bool heard = entry.heard;
        entry.heard = false;
        // A round that lost answers says nothing of the devices it did not hear.
        if (heard || entry.gone || !lostNothing)
            continue;
        // With goneAfter_ 3, the third counted miss makes the device gone. From then on the check
        // above skips it, so each absence is told once and gone_ stays exact.
        if (++entry.missed >= goneAfter_) {
            entry.gone = true;
            ++gone_;
            events.push_back({WatchEventKind::Gone, entry.device, {}, 0, entry.lastSeen});
        }
    }
}

// The pointer leads into the book itself and dangles once RemoveGone or Clear drops that entry.
const WatchBook::Entry* WatchBook::Find(const std::string& mac) const
{
    const auto found = entries_.find(mac);
    return found == entries_.end() ? nullptr : &found->second;
}

size_t WatchBook::RemoveGone()
{
    const size_t removed = std::erase_if(entries_, [](const auto& item) { return item.second.gone; });
    gone_ = 0;
    return removed;
}

void WatchBook::Clear()
{
    entries_.clear();
    gone_ = 0;
}

// ---- The rounds ----------------------------------------------------------------------------------

DeviceWatch::DeviceWatch(DeviceOperations& operations, QObject* parent)
    : QObject(parent)
    , operations_(&operations)
    , clock_([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    next_ = new QTimer(this);
    next_->setSingleShot(true);
    connect(next_, &QTimer::timeout, this, &DeviceWatch::StartRound);
}

DeviceWatch::~DeviceWatch()
{
    // The discovery's handlers hold this watch, so it is cancelled here; operations_ is null if
    // the operations were destroyed first.
    if (operations_ && discovery_ != 0)
        operations_->Cancel(discovery_);
}

void DeviceWatch::SetClock(std::function<int64_t()> clock)
{
    clock_ = std::move(clock);
}

void DeviceWatch::Start(const WatchOptions& options, WatchHandlers handlers)
{
    Stop();
    options_ = options;
    handlers_ = std::move(handlers);
    book_.SetGoneAfter(options.goneAfter);
    running_ = true;
    StartRound();
}

void DeviceWatch::Stop()
{
    // Cleared before the cancel, so that a report arriving from within it reaches no handler of
    // the caller.
    running_ = false;
    next_->stop();
    if (discovery_ != 0 && operations_)
        operations_->Cancel(discovery_);
    discovery_ = 0;
    // Answers of the cancelled round were heard: they count as the device's last answer, but the
    // round is no round, so nobody missed it.
    std::vector<WatchEvent> none;
    book_.RoundEnded(false, none);
}

void DeviceWatch::SetInterval(std::chrono::milliseconds interval)
{
    // A timer already running keeps its old wait; the new interval is read when the next wait or
    // discovery timeout is worked out.
    options_.interval = interval;
}

void DeviceWatch::SetGoneAfter(int rounds)
{
    options_.goneAfter = rounds;
    book_.SetGoneAfter(rounds);
}

void DeviceWatch::StartRound()
{
    if (!running_ || discovery_ != 0 || !operations_)
        return;
    // The transport gives an answer to the oldest pending request with its number: a round must not
    // take a number a set or get still holds, nor leave one of them its own.
    if (const DeviceTransport* transport = operations_->Transport();
        transport && !transport->HasRoom(MaxDiscoveryRounds + 1)) {
        next_->start(SequenceWait);
        return;
    }
    DiscoveryOptions discovery;
    // Timeout 3000 with interval 5000 gives 3000, with interval 1000 gives 1000; an interval of 0
    // still leaves 1 ms.
    discovery.timeout = std::max(std::chrono::milliseconds(1), std::min(options_.timeout, options_.interval));
    discovery.link = options_.link;
    roundStart_ = GetTickCount();
    const QPointer<DeviceWatch> self(this);
    DiscoveryHandlers handlers;
    handlers.device = [this, self](const DeviceReport& report) {
        if (!self || !running_)
            return;
        std::vector<WatchEvent> events;
        book_.Heard(report.device, clock_(), events);
        if (!events.empty())
            Emit(std::move(events));
    };
    handlers.failure = [this, self](const DiscoveryFailure& failure) {
        if (self && running_ && handlers_.failure) {
            // Copied because the handler may call Start, which replaces handlers_ while the
            // function is still running.
            const auto handler = handlers_.failure;
            handler(failure);
        }
    };
    handlers.end = [this, self](const DiscoveryEnd& end) {
        if (self)
            RoundEnded(end);
    };
    const DiscoveryStart start = operations_->Discover(discovery, std::move(handlers));
    if (!start.started()) {
        if (handlers_.refused) {
            const auto handler = handlers_.refused;
            handler(start);
        }
        // discovery_ is still 0 here, so the timer's next StartRound is not turned away.
        if (self)
            ScheduleNext();
        return;
    }
    discovery_ = start.id;
}

void DeviceWatch::RoundEnded(const DiscoveryEnd& end)
{
    // Cleared first: a Stop or Start from a handler below must not cancel a discovery that has
    // ended, and the next round needs it 0.
    discovery_ = 0;
    if (!running_)
        return;
    WatchRound round;
    round.number = ++rounds_;
    round.end = end;
    round.lostNothing = end.lost == 0;
    std::vector<WatchEvent> events;
    book_.RoundEnded(round.lostNothing, events);
    const QPointer<DeviceWatch> self(this);
    Emit(std::move(events));
    if (!self || !running_)
        return;
    // Counted after the events, so devices a handler removed from the book are already left out.
    round.devices = book_.size();
    round.gone = book_.goneCount();
    if (handlers_.round) {
        const auto handler = handlers_.round;
        handler(round);
        if (!self || !running_)
            return;
    }
    ScheduleNext();
}

void DeviceWatch::Emit(std::vector<WatchEvent> events)
{
    if (!handlers_.event)
        return;
    // The handler is copied: it may stop or destroy the watch.
    const QPointer<DeviceWatch> self(this);
    const auto handler = handlers_.event;
    for (const WatchEvent& event : events) {
        handler(event);
        // Events left over are dropped, though the book has already taken in what they tell.
        if (!self || !running_)
            return;
    }
}

void DeviceWatch::ScheduleNext()
{
    if (!running_)
        return;
    // From the round's start: a round that outlasted the interval is followed at once.
    const int32_t elapsed = static_cast<int32_t>(GetTickCount() - roundStart_);
    // Interval 5000 with 3200 elapsed waits 1800; with 6000 elapsed it waits 0. The unsigned tick
    // difference stays right when the tick wraps between the two readings.
    const int64_t wait = std::max<int64_t>(0, int64_t(options_.interval.count()) - std::max<int32_t>(0, elapsed));
    next_->start(static_cast<int>(std::min<int64_t>(wait, INT32_MAX)));
}

} // namespace morv
