/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// A plan of addresses (protocol/plan.h) applied to many devices through the device operations, for
// morvctl apply and the window's "Assign addresses…" alike:
//   1. One discovery finds the plan's devices (or the front end's list stands for it).
//   2. Each row is decided (DecideRows): not found, unchanged, refused (its address held by a
//      device the plan does not move), or to be set, after the devices that hold its address now
//      have moved away.
//   3. Every address to be set is looked for on its link by the neighbour probe, all of them at
//      once (at most MostProbes at a time): a free address costs the probe's whole wait, so one
//      wait serves them all instead of one per device.
//   4. The sets go out through DeviceOperations::SetAddress, which checks each before it is sent
//      and reads each back after, with at most `inFlight` devices under way at once.
//
// Sequence numbers. A request's number is one byte, and the transport gives the oldest pending
// request with an answer's number that answer (a set or get only when its MAC matches too). Two
// pending requests must never share a number, or an answer is taken for the wrong request and the
// other waits out its timeout. A set goes out only while none of the next inFlight +
// SequenceMargin + 1 numbers is held by a pending request (DeviceTransport::HasRoom).
// That covers the read-backs too, which SetAddress sends by itself when a set's answer has
// lingered: between the last check and any read-back at most inFlight - 1 other read-backs, the
// set sent at that check and SequenceMargin requests of others (the window's Discover) can go
// out, so the read-back's number lies inside the numbers that check found free. A device that
// does not answer holds its number for its whole timeout; once the numbers come round to it the
// sets wait for it (the retry runs every ExpiryInterval) rather than reuse it.
//
// Everything runs on the thread of the operations; handlers are called from the event loop.
#include "protocol/devices.h"
#include "protocol/plan.h"

#include <QObject>
#include <QTimer>

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace morv {

enum class ApplyResult {
    Ok,        // set and read back with the planned values (a dry run: would be set)
    Unchanged, // the device held the planned values already; nothing was sent to it
    NotFound,  // no listed device has its MAC address (or it answered on another link)
    Refused,   // not sent: its address is taken, a circle of moves, a link that cannot be used
    Failed,    // sent: the device refused it, did not answer, or the read-back did not confirm it
    Cancelled, // not sent, because the run was cancelled first (PlanApplier::Cancel)
};
inline constexpr size_t ApplyResultCount = 6;

// "ok", "unchanged", "not-found", "refused", "failed", "cancelled".
const char* ApplyResultName(ApplyResult result);

struct ApplyRowOutcome {
    size_t row = 0; // the index of the plan's row
    ApplyResult result = ApplyResult::Failed;
    std::string message;     // one line for the operator
    std::string link;        // the link the device answered on; the plan's when it was not found
    DiscoveredDevice device; // as listed before anything was sent (empty when not found)
    std::string heldIp;      // what the read-back found (Ok; Failed when it showed other values)
    std::string heldNetmask;
};

struct ApplyOptions {
    std::string password;    // bytes as the devices take them
    std::chrono::milliseconds timeout{3000}; // for each set's answer, and again for its read-back's
    // The link the discovery goes out on, and the sets to devices whose link is not known or is
    // loopback (the link rule of SetRequest); empty for every link.
    std::string chosenLink;
    bool dryRun = false;     // decide and look, send no set: what would be set ends Ok, "would set"
    // Devices with a set or its read-back under way at once, 1 to PlanApplier::MaxInFlight.
    size_t inFlight = 80;
    std::chrono::milliseconds discoveryTimeout = DeviceOperations::LookTimeout;
    // The devices a front end lists: when given they stand for the discovery, and none is sent
    // (the window looks among its list, as its Set does).
    std::optional<std::vector<DiscoveredDevice>> listed;
};

struct ApplyProgress {
    size_t rows = 0;     // rows in the plan
    size_t done = 0;     // rows with their outcome
    size_t inFlight = 0; // devices with a set or its read-back under way
    bool discovering = false;
};

struct ApplyEnd {
    int code = ResultOk; // ResultOk, or the code of a discovery that could not be sent (then no row
                         // has an outcome and nothing was sent)
    std::string message; // the refusal's one-line reason
    std::array<size_t, ApplyResultCount> counts{}; // rows by ApplyResult
    // Every row ended Ok or Unchanged (and the discovery went out).
    bool AllGood() const;
};

struct ApplyHandlers {
    std::function<void(const ApplyRowOutcome&)> row;    // each row's outcome, once, as it comes
    std::function<void(const ApplyProgress&)> progress; // whenever a count of ApplyProgress changes
    std::function<void(const ApplyEnd&)> end;           // once and last
};

class PlanApplier : public QObject {
    Q_OBJECT
public:
    // 80 devices at once. A device costs a set and a read-back, each answered within milliseconds
    // and then lingering DeviceTransport::AnswerLinger (200 ms, and up to an expiry tick more) for a
    // conflicting answer: about 0.45 s a device, so 80 at once set 1,000 devices in about six
    // seconds. The numbers they hold (one pending request each: about the last 80 sent) and the 89
    // kept free ahead leave some 87 of the 256 for answers that come late before the sets wait.
    static constexpr size_t MaxInFlight = 80;
    // Requests that others may send through the same transport between two sets (the window's
    // Discover and Set while a plan runs).
    static constexpr size_t SequenceMargin = 8;
    // Addresses probed at once: each probe holds a netlink socket and reads the link's neighbour
    // table every 25 ms while it waits.
    static constexpr size_t MostProbes = 64;

    PlanApplier(DeviceOperations& operations, std::vector<PlanRow> rows, ApplyOptions options,
                ApplyHandlers handlers, QObject* parent = nullptr);
    ~PlanApplier() override;

    // Starts the run: the discovery (or the list) first. Every handler is called from the event
    // loop, never from inside Start.
    void Start();
    // Nothing more is sent: every row not sent yet ends Cancelled (reported before Cancel returns).
    // Sets already sent finish with their read-back, so that what each device now holds is known.
    void Cancel();

    ApplyProgress Progress() const;
    const std::vector<PlanRow>& Rows() const { return rows_; }

private:
    enum class Stage { Deciding, Looking, Waiting, Sending, Done };
    // What a row needs while it runs, kept small: a plan may have a million rows. Its decision
    // lives in decisions_, its outcome only in the row handler's call.
    struct RowState {
        Stage stage = Stage::Deciding;
        bool looked = false;     // the neighbour probe found the address free
        uint16_t link = 0;       // the link the set goes out on, by the link rule: in links_
        uint32_t before = 0;     // rows still to be set first (RowDecision::after)
        int64_t set = 0;         // the set while it runs
        std::vector<size_t> waiting; // rows that wait for this one
    };

    void Discovered(std::vector<DiscoveredDevice> devices);
    void LookNext();
    void Looked(size_t row, const HostLook& look);
    void MaybeReady(size_t row);
    // Sends what may be sent now.
    void Pump();
    void SendRow(size_t row);
    void SetDone(size_t row, const SetOutcome& outcome);
    // The row's outcome; rows waiting for it follow (refused, or one fewer to wait for).
    void Finish(size_t row, ApplyResult result, std::string message, const SetOutcome* set = nullptr);
    void ReportProgress();
    void EndWhenDone();
    // Calls `call` from the event loop, unless this object is gone by then.
    void Later(std::function<void()> call);

    DeviceOperations& operations_;
    std::vector<PlanRow> rows_;
    ApplyOptions options_;
    ApplyHandlers handlers_;
    std::vector<RowState> states_;
    std::vector<std::string> links_{std::string()}; // the links sets go out on; "" for every link
    // Each row's decision once the devices are known (empty before): a row's is emptied when the
    // row ends.
    std::vector<RowDecision> decisions_;
    std::vector<DiscoveredDevice> listed_; // the devices the decisions point into
    std::array<size_t, ApplyResultCount> counts_{}; // rows ended, by ApplyResult
    std::set<size_t> ready_;                // looked, nothing to wait for: sent in plan order
    // Rows whose look could not tell on some link (HostLook::unsure), until they end: few rows.
    std::unordered_map<size_t, std::string> cautions_;
    std::vector<size_t> toLook_;            // rows whose address is still to be looked for
    size_t nextLook_ = 0;
    size_t looking_ = 0;
    size_t inFlight_ = 0;
    size_t done_ = 0;
    int64_t discovery_ = 0;
    uint64_t discoveryLost_ = 0; // answers the discovery lost and did not make up
    bool started_ = false;
    bool cancelled_ = false;
    bool ended_ = false;
    QTimer retry_; // sets that waited for a sequence number try again
};

} // namespace morv
