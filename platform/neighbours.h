/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// Whether some host on a link answers for an IPv4 address now. An entry the kernel keeps in its
// neighbour table says only that a host answered once: the kernel keeps it for a while after the
// host has gone (STALE, DELAY, PROBE, even REACHABLE), so an entry counts only when the host
// confirms it after the probe began.
//  - Where the process may send link frames (CAP_NET_RAW) on an Ethernet link, it asks on the link
//    itself: ARP requests in the probe form (RFC 5227: sender address 0.0.0.0), and only an ARP
//    packet from the holder of the address, heard during the wait, makes it taken.
//  - Otherwise, unprivileged: a datagram towards the address makes the kernel resolve it (ARP), an
//    echo request (a ping socket, where net.ipv4.ping_group_range allows it) asks the host, and
//    the neighbour table is read through netlink (RTM_GETNEIGH). The address is taken when the
//    host echoes, or when the entry's confirmation is newer than the probe's start; an entry from
//    before that nothing confirms within the wait is Unknown, never taken from its age alone.
// Addresses of the host itself count as held by this host; an entry set by hand (PERMANENT) counts
// as its holder's.
#include <QHostAddress>
#include <QObject>

#include <functional>
#include <memory>
#include <string>

namespace morv {

struct NeighbourAnswer {
    enum class State {
        Free,      // nobody answered for the address within the wait
        Taken,     // a host answered for it (hardwareAddress says which), or it is this host's own
        Unknown,   // the probe could not be made, or could not tell within the wait (reason
                   // says why); nothing is known
    };
    State state = State::Unknown;
    // 12 upper-case hexadecimal digits of the holder's link-layer address when known; empty for
    // this host's own addresses and when the neighbour entry has none.
    std::string hardwareAddress;
    bool ownAddress = false; // Taken because the host itself has the address
    std::string reason;      // Unknown: why
};

// One probe at a time per object; the answer is delivered once, on the thread of the object,
// never from inside Start.
class NeighbourProbe : public QObject {
    Q_OBJECT
public:
    // A wait that lets the kernel decide: it asks three times, a second apart (the defaults of
    // mcast_solicit and retrans_time_ms), and marks the address FAILED when the third goes
    // unanswered. A free address is known when the kernel says so or the wait ends, whichever
    // comes first; a host that answers is known at once. Asking on the link, three requests go out
    // spread over the wait, and only the end of the wait says free.
    static constexpr int RecommendedWaitMs = 3000;

    explicit NeighbourProbe(QObject* parent = nullptr);
    ~NeighbourProbe() override;

    // Probes `address` on the interface with index `interfaceIndex` (the link the address lies
    // on), waiting at most `waitMs` for a host to answer. An address of this host (on any
    // interface, or in loopback's subnet) is Taken with ownAddress. An address in no IPv4 subnet
    // of that interface, or a link that resolves no addresses (point-to-point, NOARP), is Unknown:
    // silence there would prove nothing. A probe already running is abandoned without an answer.
    void Start(const QHostAddress& address, int interfaceIndex, int waitMs,
               std::function<void(const NeighbourAnswer&)> onAnswer);
    void Cancel();

    // Whether a probe may ask on the link with frames of its own where the process is allowed to
    // (the default). False keeps to the unprivileged means (tests of that path). For the next Start.
    void SetAskOnLink(bool allowed);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace morv
