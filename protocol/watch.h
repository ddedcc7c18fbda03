/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// Watching the network: discovery rounds repeated at an interval, each device's last answer, and
// what changed between rounds, told as events: a device appeared, changed (which values), is gone,
// or is back.
//
// A device is gone once it has missed `goneAfter` rounds that lost no answer (DiscoveryEnd::lost
// 0: every device that answers was heard). A round that lost answers cannot tell a silent device
// from one whose answer was dropped on the way in, so it declares nobody gone; it neither counts a
// miss nor clears the misses counted so far. Memory grows only with the devices ever heard: a gone
// device keeps its one entry until it is removed.
//
// WatchBook is the bookkeeping alone, with the time handed in: what the tests drive. DeviceWatch
// runs the rounds on the device operations, one at a time.
#include "protocol/attributes.h"
#include "protocol/devices.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

class QTimer;

namespace morv {

enum class WatchEventKind {
    Appeared, // the device's first answer
    Changed,  // an answer with other values than the one before (`was`, `changed`)
    Gone,     // missed `goneAfter` rounds that lost nothing
    Back,     // answered again after it was gone
};

// "appeared", "changed", "gone", "back".
const char* WatchEventName(WatchEventKind kind);

// The values of a device that an answer can change, as bits of WatchEvent::changed.
enum WatchValue : unsigned {
    WatchModule = 1u << 0,
    WatchIp = 1u << 1,
    WatchNetmask = 1u << 2,
    WatchLink = 1u << 3,
};

// The bits of the values that differ between `before` and `now` (the MAC is the identity).
unsigned ChangedValues(const DiscoveredDevice& before, const DiscoveredDevice& now);

struct WatchEvent {
    WatchEventKind kind = WatchEventKind::Appeared;
    DiscoveredDevice device; // its values now; for Gone those of its last answer
    DiscoveredDevice was;    // Changed: the values before
    unsigned changed = 0;    // Changed: WatchValue bits
    int64_t lastSeen = 0;    // its last answer: milliseconds since 1970-01-01 UTC
};

class WatchBook {
public:
    struct Entry {
        DiscoveredDevice device;
        int64_t lastSeen = 0;
        int missed = 0;      // rounds that lost nothing missed since its last answer
        bool gone = false;
        bool heard = false;  // answered in the round under way
    };

    explicit WatchBook(int goneAfter = 3);
    void SetGoneAfter(int rounds); // at least 1
    int goneAfter() const { return goneAfter_; }

    // An answer of the round under way, at `now` (ms since the epoch). Appended to `events`: the
    // device's Appeared, or Back (then Changed when its values differ from before it went), or
    // Changed; nothing for an answer like the one before.
    void Heard(const DiscoveredDevice& device, int64_t now, std::vector<WatchEvent>& events);
    // The round is over. `lostNothing`: it lost no answer, so a device that did not answer missed
    // it; those that have now missed `goneAfter` such rounds are appended to `events` as Gone.
    void RoundEnded(bool lostNothing, std::vector<WatchEvent>& events);

    const Entry* Find(const std::string& mac) const;
    // Every device known, by MAC text.
    const std::unordered_map<std::string, Entry>& entries() const { return entries_; }
    // Forgets the devices that are gone; returns how many.
    size_t RemoveGone();
    void Clear();
    size_t size() const { return entries_.size(); }
    size_t goneCount() const { return gone_; }

private:
    int goneAfter_;
    size_t gone_ = 0;
    std::unordered_map<std::string, Entry> entries_; // by MAC text
};

struct WatchOptions {
    std::chrono::milliseconds interval{5000}; // from one round's start to the next's, at least
    int goneAfter = 3;
    std::chrono::milliseconds timeout{3000}; // each round's discovery; cut to the interval when that is shorter
    std::string link;        // DiscoveryOptions::link
};

// The end of one round, after its Gone events.
struct WatchRound {
    uint64_t number = 0;  // 1, 2, ...
    DiscoveryEnd end;     // the discovery's own end report
    bool lostNothing = false;
    size_t devices = 0;   // in the book
    size_t gone = 0;
};

struct WatchHandlers {
    std::function<void(const WatchEvent&)> event;
    std::function<void(const DiscoveryFailure&)> failure; // a device's failure answer
    std::function<void(const WatchRound&)> round;
    // A round could not go out (the link went, no socket): the next is tried an interval later.
    std::function<void(const DiscoveryStart&)> refused;
};

class DeviceWatch : public QObject {
    Q_OBJECT
public:
    // How long a round waits when the sequence numbers it would take are still held by requests
    // pending (a set, a get): a moment, until they are answered or expire.
    inline static constexpr std::chrono::milliseconds SequenceWait{50};

    explicit DeviceWatch(DeviceOperations& operations, QObject* parent = nullptr);
    ~DeviceWatch() override;

    // The wall clock that last-seen times are read from (ms since the epoch); tests set their own.
    void SetClock(std::function<int64_t()> clock);

    // Starts watching: the first round goes out now (from within this call). The book is kept
    // from any earlier watch, so a device already known is not Appeared again.
    void Start(const WatchOptions& options, WatchHandlers handlers);
    // Ends watching: the round under way is cancelled (it counts for nothing), no handler is called
    // any more. The book stays.
    void Stop();
    bool running() const { return running_; }
    bool roundRunning() const { return discovery_ != 0; }
    // Takes effect from the next round on.
    void SetInterval(std::chrono::milliseconds interval);
    void SetGoneAfter(int rounds);

    WatchBook& book() { return book_; }
    const WatchBook& book() const { return book_; }
    uint64_t rounds() const { return rounds_; }

private:
    void StartRound();
    void RoundEnded(const DiscoveryEnd& end);
    void Emit(std::vector<WatchEvent> events);
    void ScheduleNext();

    QPointer<DeviceOperations> operations_;
    std::function<int64_t()> clock_;
    WatchOptions options_;
    WatchHandlers handlers_;
    WatchBook book_;
    QTimer* next_ = nullptr;
    bool running_ = false;
    int64_t discovery_ = 0;  // the round under way
    uint32_t roundStart_ = 0; // tick (platform/tick.h) the latest round went out
    uint64_t rounds_ = 0;
};

} // namespace morv
