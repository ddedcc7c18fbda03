#pragma once
// The device operations that front ends call: discover, set an address (checked before it is sent,
// read back after), get an address, and the password limit, each with a typed outcome. This layer
// owns the sequencing of RkMorvControl (timeout, target, link, request) and the reading and
// writing of the attribute tables; the window and morvctl never touch either themselves.
//
// Everything runs on the thread of the control. Handlers are called from the event loop, never
// from inside the call that started the operation; an operation refused before anything is sent
// returns its refusal instead and calls no handler.
#include "protocol/addresscheck.h"
#include "protocol/attributes.h"
#include "protocol/results.h"

#include <QObject>
#include <QPointer>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace morv {

class RkMorvControl;

// ---- Discovery -----------------------------------------------------------------------------------

struct DiscoveryOptions {
    uint32_t timeout = 3000;   // ms; the discovery ends at the latest then
    std::string link;          // the one link to send on; empty: every usable link
};

// A device as its discovery answers describe it (DiscoveredDevice: mac, module, ip, netmask, link),
// reported when it is first seen and again whenever a later answer changes a value.
enum class DeviceChange { New, Updated };

// Devices of one discovery that hold the same IP address.
struct AddressShared {
    std::string ip;
    std::vector<std::string> macs; // every device of the discovery with that address, in order seen
};

// The end of a discovery, reported once and last.
struct DiscoveryEnd {
    size_t devices = 0;  // distinct devices listed
    size_t failures = 0; // failure answers ("Password Error!", "Bad Packet!", ...)
};

struct DiscoveryHandlers {
    std::function<void(const DiscoveredDevice&, DeviceChange)> device;
    // A device's failure answer: the result code and its text; the discovery goes on.
    std::function<void(int code, const std::string& message, const std::string& link)> failure;
    // Called when a device comes to share its address with another listed device; `shared` lists
    // all of them, so a front end can mark every one.
    std::function<void(const AddressShared& shared)> conflict;
    std::function<void(const DiscoveryEnd&)> end;
};

// ---- Set and get ---------------------------------------------------------------------------------

// How a set looks for a device or host that holds the new address already.
enum class DuplicateCheck {
    None,     // no look (morvctl --no-check)
    Listed,   // among `listed` only, then the neighbour probe
    Discover, // a short discovery of its own first (morvctl), then the neighbour probe
};

struct SetRequest {
    std::string mac;      // any form NormalizeMacText accepts
    std::string ip;
    std::string netmask;
    std::string password; // bytes as the device takes them
    uint32_t timeout = 3000;
    std::string link;     // the link the device answered on (a row's link), else the chosen link;
                          // empty: every usable link
    bool force = false;   // send a network/broadcast address of its subnet, or a taken address
    bool verify = true;   // read the address back after "Set OK !"
    DuplicateCheck check = DuplicateCheck::Listed;
    std::vector<DiscoveredDevice> listed; // the devices the front end lists (DuplicateCheck::Listed)
};

enum class SetResult {
    Confirmed,    // "Set OK !" and the read-back shows the values sent
    Sent,         // "Set OK !"; no read-back asked for (verify off)
    Refused,      // a check refused it; nothing was sent (`overridable`: force sends it)
    Taken,        // another device or host holds the address; nothing was sent (`holder`)
    Failed,       // the device answered with a failure, or the control could not send (`code`)
    NoAnswer,     // no answer within the timeout ("Timeout!")
    Conflicting,  // answers for the request disagree (ResultConflict)
    NotConfirmed, // "Set OK !" but the read-back shows other values (`heldIp`, `heldNetmask`)
    NoReadBack,   // "Set OK !" but the read-back was not answered or failed
};

struct SetOutcome {
    SetResult result = SetResult::Failed;
    int code = ResultOk;      // the protocol's result code where one applies
    std::string message;      // one line for the operator, with the reason
    std::string mac;          // the target, 12 upper-case digits
    std::string link;         // the link the answer came on, when known
    std::string heldIp;       // what the read-back found (Confirmed, NotConfirmed)
    std::string heldNetmask;
    std::string holder;       // Taken: the holder's MAC (12 digits) when known
    bool overridable = false; // Refused, Taken: force would send it
};

struct GetRequest {
    std::string mac;
    std::string password;
    uint32_t timeout = 3000;
    std::string link;
};

struct GetOutcome {
    int code = ResultOk;   // ResultOk, or the failure's result code
    std::string message;   // its text, with the reason
    std::string mac;
    std::string ip;
    std::string netmask;
    std::string link;
};

// ---- The operations ------------------------------------------------------------------------------

class DeviceOperations : public QObject {
    Q_OBJECT
public:
    // Registers the attribute tables with `control`, which must outlive this object.
    explicit DeviceOperations(RkMorvControl& control, QObject* parent = nullptr);
    ~DeviceOperations() override;

    // Starts a discovery. Returns its id (1, 2, ...) or a negative result code when nothing was
    // sent (a chosen link that has gone: ResultSocketNotReady, with LastRefusal() naming it).
    int64_t Discover(const DiscoveryOptions& options, DiscoveryHandlers handlers);

    // Checks, sends, confirms. A refusal found before anything is sent is still reported through
    // `onOutcome` (never from inside this call).
    void SetAddress(const SetRequest& request, std::function<void(const SetOutcome&)> onOutcome);

    // Checks the new address alone, at once: what SetAddress would refuse before any lookup.
    static AddressVerdict CheckAddress(const std::string& ip, const std::string& netmask);

    void GetAddress(const GetRequest& request, std::function<void(const GetOutcome&)> onOutcome);

    // The longest password, in bytes, that a request of `command` (CommandSet, CommandGet) can
    // carry; 0 for a discovery, which carries none.
    static size_t PasswordLimit(uint8_t command);

    // The one-line reason of the last refusal returned by Discover.
    const std::string& LastRefusal() const { return lastRefusal_; }

    RkMorvControl& Control() const { return *control_; }

private:
    QPointer<RkMorvControl> control_;
    std::string lastRefusal_;
};

} // namespace morv
