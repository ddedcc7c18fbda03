/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// The device operations that front ends call: discover, set an address (checked before it is sent,
// read back after), get an address, and the password limit, each with a typed outcome, over the
// device transport (protocol/transport.h): each request goes to it as a value and each answer
// comes back as one. The window, morvctl, apply and the watch call these; each job has its own
// file (discovery.cpp, setaddress.cpp, getaddress.cpp, hostlook.cpp, linkrule.cpp).
//
// Everything runs on the thread of the control. Handlers are called from the event loop, never
// from inside the call that started the operation: what is known at once is returned instead
// (Discover's refusal, SetAddress's "sent now"), and a refusal of SetAddress or GetAddress reaches
// its handler from the event loop. Handlers may run nested event loops (a dialog), start further
// operations, cancel any, or destroy this object.
#include "platform/links.h"
#include "platform/neighbours.h"
#include "protocol/addresscheck.h"
#include "protocol/attributes.h"
#include "protocol/results.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>

class QTimer;

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace morv {

class DeviceTransport;
struct TransportOutcome;
struct TransportRequest;

// ---- Discovery -----------------------------------------------------------------------------------

// Discovery in rounds. Every device answers each broadcast, so an answer lost on the way in (a
// receive queue overflowed) is made up by sending the broadcast again: a further round goes out
// while the last one lost answers or, from the second on, brought devices not seen before (answers
// lost where nothing counts them, on the network), at most MaxDiscoveryRounds in all. A round is
// over when the intake has been empty and no answer has come for RoundQuiet: the gaps within a
// burst, measured on two busy cores, stay below 50 ms (the sender or the reader waits for a
// processor), so a third of this never ends a round inside its burst. A few devices that answer
// at once, with nothing lost, see one broadcast.
inline constexpr int MaxDiscoveryRounds = 8;
inline constexpr std::chrono::milliseconds RoundQuiet{150};
// A further round is sent only while this much of the timeout is left: its burst and the quiet
// after it.
inline constexpr std::chrono::milliseconds RoundTime = 2 * RoundQuiet;

struct DiscoveryOptions {
    std::chrono::milliseconds timeout{3000}; // the discovery ends then, at the latest
    std::string link;        // the one link to send on; empty: every usable link
    // Ends the discovery this many ms after the last new device (after the broadcast while none
    // has answered), once no loss is pending and every answer that came is handled, instead of
    // at the timeout; 0: at the timeout.
    std::chrono::milliseconds settle{0};
    size_t count = 0; // ends the discovery once this many devices are listed; 0: no such end
    int rounds = MaxDiscoveryRounds; // the most broadcasts it sends; 1 sends only the first
};

enum class DeviceChange {
    New,     // the device's first answer in this discovery
    Updated, // a later answer changed a value (the link included)
    // An answer to the same broadcast with this MAC address and other values: a second device with
    // the same MAC (cloned or misprogrammed). The device listed keeps its values; each further set
    // of values heard for the MAC is reported once so, with every set heard (DeviceReport::sameMac).
    Conflicting,
};

// A device as its latest answer in one discovery describes it. `device.link` is the link that
// answer came on ("lo" for a device on this host, empty when not known).
struct DeviceReport {
    DiscoveredDevice device;
    DeviceChange change = DeviceChange::New;
    // The other devices of this discovery that hold the same IP address now (MAC texts, in the
    // order they were first seen); empty when none does. A device that comes to share an address
    // is reported with the others it shares it with; they are not reported again.
    std::vector<std::string> sharesAddressWith;
    // Conflicting: every set of values heard for this MAC in this discovery, each once, in the
    // order heard (this answer's last); empty otherwise.
    std::vector<DiscoveredDevice> sameMac{};
};

// A device's failure answer ("Password Error!", "Bad Packet!", ...); the discovery goes on. Each
// device's failure is reported once per discovery, however many of its broadcasts it answers so.
struct DiscoveryFailure {
    int code = ResultOk;
    std::string message; // the code's text
    std::string link;    // the link it came on, when known
    std::string mac;     // the device that answered (12 upper-case digits)
};

enum class DiscoveryEndReason {
    Timeout, // its timeout passed (and the answers in by then were handled)
    Settled, // DiscoveryOptions::settle passed after the last new device
    Counted, // DiscoveryOptions::count devices were listed
};

// The end of a discovery, reported once and last.
struct DiscoveryEnd {
    size_t devices = 0;  // distinct devices listed
    size_t answers = 0;  // accepted answers of devices, copies included
    size_t failures = 0; // failure answers
    DiscoveryEndReason reason = DiscoveryEndReason::Timeout;
    int rounds = 0;      // broadcasts sent
    // Answers lost on the way in (DeviceTransport::Intake) and not made up: those lost since the
    // last round that was complete (every answer to it in and handled, then quiet) began, or since
    // the first broadcast while no round was complete; and at an end by the timeout, the answers
    // still unhandled when the time allowed to drain them ran out (TransportOutcome::unhandled: on a
    // busy host a burst can outlast it). A complete round that lost none heard every
    // device that answers, so then nothing is missing and this is 0; otherwise devices may be
    // missing from the list. 0 for an end by `count`: the devices asked for are listed. Losses are
    // counted per socket, so they include answers of another discovery pending at the same time,
    // and datagrams that were no answers at all.
    uint64_t lost = 0;
    uint64_t lostInAll = 0; // answers lost on the way in since the first broadcast
};

// What a front end tells the operator of DiscoveryEnd::lost: how many answers were lost and not
// made up, that devices may be missing, and what helps.
std::string LostAnswersText(uint64_t lost);

struct DiscoveryHandlers {
    std::function<void(const DeviceReport&)> device;
    std::function<void(const DiscoveryFailure&)> failure;
    std::function<void(const DiscoveryEnd&)> end;
};

// What Discover did at once.
struct DiscoveryStart {
    int64_t id = 0;          // 1, 2, ... when the discovery went out; 0 when it was refused
    int code = ResultOk;     // the refusal's result code
    std::string message;     // its one-line reason: the code's text and why
    bool started() const { return id > 0; }
};

// ---- Set and get ---------------------------------------------------------------------------------

// How a set looks for a device or host that holds the new address already, before it is sent.
enum class DuplicateCheck {
    None,     // no look at all (morvctl --no-check)
    Listed,   // among `SetRequest::listed`, then the neighbour probe (the window's list)
    Discover, // a short discovery of its own (LookTimeout), then the neighbour probe (morvctl)
};

struct SetRequest {
    std::string mac;      // 12 hexadecimal digits, or six pairs with colons or dashes, either case
    std::string ip;
    std::string netmask;
    std::string password; // bytes as the device takes them
    std::chrono::milliseconds timeout{3000}; // for the set's answer, and again for the read-back's
    // The link rule: the set goes out on the link the device's latest discovery answer came on
    // (the link its row shows); when that is not known or is loopback ("lo", a device on this
    // host), on `chosenLink`, and with none chosen on every usable link. A link that is no longer
    // usable refuses the set, naming the link and its state. With DuplicateCheck::Discover the
    // look's answer gives `answeredLink` when it is empty.
    std::string answeredLink;
    std::string chosenLink;
    // Send a network/broadcast address of its subnet, a netmask of /1 to /7, a taken address, or
    // to a MAC whose answers disagree.
    bool force = false;
    bool verify = true;  // read the address back after "Set OK !"
    DuplicateCheck check = DuplicateCheck::Listed;
    // The devices the front end lists (DuplicateCheck::Listed). A MAC listed again with other
    // values (DeviceChange::Conflicting) refuses the set to it, as the look's answers do.
    std::vector<DiscoveredDevice> listed;
};

enum class SetResult {
    Confirmed,    // "Set OK !" and the read-back shows the values sent
    Sent,         // "Set OK !"; no read-back was asked for
    Refused,      // a check refused it before anything was sent (`problem`; `overridable`: force
                  // would send it); also a MAC text, a password or a link that cannot be used
    Taken,        // another device or host holds the address; nothing was sent (`holder`)
    Failed,       // the device answered with a failure, or the control could not send (`code`)
    NoAnswer,     // no answer within the timeout ("Timeout!")
    Conflicting,  // answers to the set or to its read-back disagree, or answers for its MAC did
                  // before it was sent (ResultConflict; `overridable`: force sends it anyway)
    NotConfirmed, // "Set OK !" but the read-back shows other values (`heldIp`, `heldNetmask`)
    NoReadBack,   // "Set OK !" but the read-back was not answered, or failed
};

struct SetOutcome {
    SetResult result = SetResult::Failed;
    int code = ResultOk;      // the result code: the protocol's, or ResultAddressTaken,
                              // ResultNotConfirmed, ResultNoReadBack, ResultConflict
    std::string message;      // one line for the operator: the code's text and the reason
    std::string mac;          // the target, 12 upper-case digits (as typed when it was refused)
    std::string ip;           // what was (to be) sent
    std::string netmask;
    std::string link;         // the link the answer came on, when known
    std::string heldIp;       // what the read-back found (Confirmed, NotConfirmed)
    std::string heldNetmask;
    std::string holder;       // Taken: the holder's MAC (12 digits) when known, "" otherwise
    AddressProblem problem = AddressProblem::None; // Refused by the address checks: which
    bool overridable = false; // Refused, Taken: force would send it
    // The set went out although the look for a host holding the address could not tell on some
    // link (HostLook::unsure): front ends show it as a warning.
    std::string caution;
};

struct SetHandlers {
    // The request went out after a look that took time; not called when SetAddress sent it
    // itself (SetStart::sent).
    std::function<void(const SetOutcome&)> sent;
    // "Set OK !" came; the read-back follows when it was asked for.
    std::function<void(const SetOutcome&)> accepted;
    // The outcome, once and last (also for a refusal).
    std::function<void(const SetOutcome&)> done;
};

struct SetStart {
    int64_t id = 0;
    bool sent = false; // the request went out within SetAddress: no look had to wait
};

struct GetRequest {
    std::string mac;
    std::string password;
    std::chrono::milliseconds timeout{3000};
    std::string answeredLink; // the link rule of SetRequest
    std::string chosenLink;
};

struct GetOutcome {
    int code = ResultOk; // ResultOk, or the failure's result code
    std::string message; // the code's text, with the reason
    std::string mac;
    std::string ip;
    std::string netmask;
    std::string link; // the link the answer came on, when known
};

// The link a request goes out on by the link rule (SetRequest::answeredLink): `name` empty for
// every usable link; `refusal` the reason when that link cannot be used.
struct LinkDecision {
    std::string name;
    std::string refusal;
};

// What a look for a host that answers for an address found (DeviceOperations::LookForHost).
struct HostLook {
    bool taken = false;
    std::string holder; // taken: the holder's MAC (12 digits) when known, "" for this host or unknown
    std::string reason; // taken: "IP is held by HOLDER on link NAME", "IP is an address of this host"
    // Not taken, but a link could not tell (the probe's Unknown): "whether IP is held by another
    // host could not be told on link NAME: REASON". Neither a refusal nor a sign that it is free.
    std::string unsure;
};

// Asks whether a host on `link` answers for `address`; the answer comes once, from the event loop.
using NeighbourLookup = std::function<void(const QHostAddress& address, const NetworkLink& link,
                                           std::function<void(const NeighbourAnswer&)> onAnswer)>;

// ---- The operations ------------------------------------------------------------------------------

class DeviceOperations : public QObject {
    Q_OBJECT
public:
    // How long morvctl's look for a taken address listens (DuplicateCheck::Discover). Devices
    // answer a discovery at once (within milliseconds on a segment); a third of the window's
    // 3000 ms catches every device that answers promptly and keeps a set from a script quick.
    inline static constexpr std::chrono::milliseconds LookTimeout{1000};
    // How long the neighbour probe waits for a host to answer for the address (ARP on a link
    // answers within milliseconds).
    inline static constexpr std::chrono::milliseconds ProbeWait{500};
    // How often running discoveries are looked at: for rounds that are over, and for settling.
    inline static constexpr std::chrono::milliseconds DiscoveryWatchInterval{10};


    explicit DeviceOperations(DeviceTransport& transport, QObject* parent = nullptr);
    ~DeviceOperations() override;

    DiscoveryStart Discover(const DiscoveryOptions& options, DiscoveryHandlers handlers);
    SetStart SetAddress(const SetRequest& request, SetHandlers handlers);
    int64_t GetAddress(const GetRequest& request, std::function<void(const GetOutcome&)> onOutcome);
    // No handler of the operation is called any more, and a set not sent yet is never sent.
    // Requests already sent cannot be called back; their answers are dropped.
    void Cancel(int64_t id);

    // Replaces the neighbour probe (tests; the default probes with NeighbourProbe).
    void SetNeighbourLookup(NeighbourLookup lookup);

    // The checks of a new address alone, at once: what SetAddress refuses before any lookup.
    static AddressVerdict CheckAddress(const std::string& ip, const std::string& netmask);
    static LinkDecision ChooseLink(const std::string& answeredLink, const std::string& chosenLink);
    // The link a set or get goes out on, as they decide it: by ChooseLink for the limited
    // broadcast, by the routing table (no link) for any other destination.
    LinkDecision LinkFor(const std::string& answeredLink, const std::string& chosenLink) const;

    // Asks the neighbour probe, on each usable link that a request on `link` leaves on (every link
    // when empty) and whose subnet holds `ip`, whether a host answers for that address. A host
    // whose hardware address is one of `mayHold` (the device itself, say) does not count. Returns
    // false when no such link exists: there is nothing to ask and `onLook` is never called.
    // Otherwise the answer comes once, from the event loop, when every link has answered (a free
    // address takes the probe's whole wait, ProbeWait).
    bool LookForHost(const std::string& ip, const std::string& link, std::vector<std::string> mayHold,
                     std::function<void(const HostLook&)> onLook);

    // The transport the operations run on; null once it is gone.
    DeviceTransport* Transport() const;

private:
    struct Discovery;
    struct SetState;
    struct GetState;

    void DiscoveryReported(int64_t id, const TransportOutcome& outcome);
    void DeviceAnswered(const std::shared_ptr<Discovery>& discovery, DiscoveredDevice device, uint8_t sequence);
    // Sends the discovery's next round: the request's sequence number, or the negative code of
    // why it could not go out (`reason` then says more).
    int SendRound(const std::shared_ptr<Discovery>& discovery, std::string& reason);
    // Every few milliseconds while discoveries run: rounds that are over, further rounds, settling.
    void WatchDiscoveries();
    // `unhandled`: answers in but dropped unhandled as the control cut the discovery off
    // (TransportOutcome::unhandled), lost to it as well.
    void EndDiscovery(const std::shared_ptr<Discovery>& discovery, DiscoveryEndReason reason, uint64_t unhandled = 0);

    void CheckSet(const std::shared_ptr<SetState>& set);
    void LookAmongListed(const std::shared_ptr<SetState>& set, const std::vector<DiscoveredDevice>& devices);
    void StartLook(const std::shared_ptr<SetState>& set);
    // The set's link by the link rule; false (and the set refused) when it cannot be used.
    bool DecideLink(const std::shared_ptr<SetState>& set);
    void Probe(const std::shared_ptr<SetState>& set);
    void SendSet(const std::shared_ptr<SetState>& set);
    void SetReported(const std::shared_ptr<SetState>& set, const TransportOutcome& outcome);
    void ReadBack(const std::shared_ptr<SetState>& set);
    void ReadBackDone(const std::shared_ptr<SetState>& set, const GetOutcome& got);
    // Ends the set: `result`, `code` and `message` into its outcome, then its done handler.
    void FinishSet(const std::shared_ptr<SetState>& set, SetResult result, int code, std::string message);

    void GetReported(const std::shared_ptr<GetState>& get, const TransportOutcome& outcome);
    void FinishGet(const std::shared_ptr<GetState>& get, GetOutcome outcome);
    // True when requests go out as limited broadcasts, so that the link rule applies.
    bool LimitedBroadcast() const;

    // Sends `request` by the transport: its sequence number, or the negative code with `reason`
    // saying why (a link that is no longer usable, the system's error of a failed send).
    int Send(TransportRequest request, std::function<void(const TransportOutcome&)> onOutcome, std::string& reason);
    // The code's text, and why in brackets when there is a reason.
    std::string Explained(int code, const std::string& reason) const;
    // Calls `call` from the event loop, unless this object is gone by then.
    void Later(std::function<void()> call);

    QPointer<DeviceTransport> transport_;
    NeighbourLookup lookup_;
    int64_t nextId_ = 0;
    std::map<int64_t, std::shared_ptr<Discovery>> discoveries_;
    QTimer* discoveryWatch_ = nullptr; // runs while discoveries do
    std::map<int64_t, std::shared_ptr<SetState>> sets_;
    std::map<int64_t, std::shared_ptr<GetState>> gets_;
};

} // namespace morv
