/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// Whether some host on a link already answers for an IPv4 address. Unprivileged: a datagram is
// sent towards the address, so that the kernel resolves it on the link (ARP), and the kernel's
// neighbour table is then read through netlink (RTM_GETNEIGH). Addresses of the host itself count
// as held by this host.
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
        Unknown,   // the probe could not be made (reason says why); nothing is known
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
    // comes first; a host that answers is known at once.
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

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace morv
