// SPDX-License-Identifier: Apache-2.0
#include "platform/neighbourdump.h"

#ifdef __linux__

#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include "platform/addresstext.h"
#include "platform/bytes.h"

#include <algorithm>
#include <cstddef>
#include <optional>

namespace morv {

namespace {

// The heads are read and written field by field, in the host's byte order, in the order the
// kernel's structs lay them out; these sizes tie that order to the structs.
constexpr size_t MessageHead = 16;   // nlmsghdr: length 32, type 16, flags 16, sequence 32, port 32
constexpr size_t NeighbourHead = 12; // ndmsg: family 8, pad 8 + 16, interface 32, state 16, flags 8, type 8
constexpr size_t AttributeHead = 4;  // rtattr: length 16, type 16
static_assert(sizeof(nlmsghdr) == MessageHead && sizeof(ndmsg) == NeighbourHead && sizeof(rtattr) == AttributeHead);

constexpr size_t Align4(size_t length)
{
    return (length + 3) & ~size_t{3};
}

// A cursor over netlink's length-prefixed records (messages, and the attributes inside one): each
// starts with its own length (a `Length` in the host's order), which counts its head, and the next
// starts at that length rounded up to 4. The byte cursor takes a record whole, only when its head
// is there and its length covers the head and stays within what is left.
template <typename Length>
class Records {
public:
    Records(ByteReader bytes, size_t headSize) : rest_(bytes), headSize_(headSize) {}

    // The next whole record (head included), or nothing at the end and at one that does not fit.
    std::optional<ByteReader> next()
    {
        ByteReader walk = rest_;
        ByteReader peek = rest_;
        Length length{};
        ByteReader record;
        if (rest_.left() < headSize_ || !peek.readHost(length) || length < headSize_
            || !walk.readReader(length, record))
            return std::nullopt;
        // The last record may come without its padding.
        walk.skip(std::min(Align4(length) - length, walk.left()));
        rest_ = walk;
        return record;
    }
    // True when the walk stopped at the end, not at a record that does not fit.
    bool atEnd() const { return rest_.empty(); }

private:
    ByteReader rest_;
    size_t headSize_;
};

struct MessageFields {
    uint32_t length = 0;
    uint16_t type = 0;
    uint16_t flags = 0;
    uint32_t sequence = 0;
    uint32_t port = 0;
};

// The head of a message that Records handed out (so it is there), and the cursor moves past it.
MessageFields ReadMessageHead(ByteReader& message)
{
    MessageFields head;
    message.readHost(head.length);
    message.readHost(head.type);
    message.readHost(head.flags);
    message.readHost(head.sequence);
    message.readHost(head.port);
    return head;
}

// The address in network order, as NDA_DST carries it.
bool SameAddress(std::span<const uint8_t> value, uint32_t address)
{
    ByteReader in(value);
    uint32_t carried = 0;
    return value.size() == 4 && in.readU32(carried) && carried == address;
}

std::string HardwareText(std::span<const uint8_t> value)
{
    if (value.size() != 6)
        return {};
    return MacDigits(value.first<6>());
}

// NDA_CACHEINFO's first field, ndm_confirmed (then ndm_used, ndm_updated, ndm_refcnt, 32 bits each),
// from the value at `value`; `otherwise` when the value is shorter than the whole struct.
int64_t ConfirmedTicksAgo(ByteReader value, int64_t otherwise)
{
    static_assert(sizeof(nda_cacheinfo) == 16);
    uint32_t confirmed = 0;
    if (value.left() < sizeof(nda_cacheinfo) || !value.readHost(confirmed))
        return otherwise;
    return confirmed;
}

// Reads the payload of one RTM_NEWNEIGH message (after its head) into `part` when it is the entry
// looked for. False when it does not fit.
bool ReadEntry(ByteReader payload, uint32_t address, int interfaceIndex, NeighbourDumpPart& part)
{
    uint8_t family = 0;
    int32_t index = 0;
    uint16_t state = 0;
    if (!(payload.readHost(family) && payload.skip(3) && payload.readHost(index) && payload.readHost(state)
          && payload.skip(2)))
        return false;
    if (family != AF_INET || index != interfaceIndex)
        return true;
    static_assert(Align4(NeighbourHead) == NeighbourHead); // the attributes follow right behind

    bool ours = false;
    std::string hardware;
    int64_t confirmed = -1;
    Records<uint16_t> attributes(payload, AttributeHead);
    while (auto attribute = attributes.next()) {
        uint16_t length = 0;
        uint16_t type = 0;
        attribute->readHost(length);
        attribute->readHost(type);
        if (type == NDA_DST)
            ours = SameAddress(attribute->rest(), address);
        else if (type == NDA_LLADDR)
            hardware = HardwareText(attribute->rest());
        else if (type == NDA_CACHEINFO)
            confirmed = ConfirmedTicksAgo(*attribute, confirmed);
    }
    if (!attributes.atEnd())
        return false;
    if (ours) {
        part.found = true;
        part.state = state;
        part.hardwareAddress = std::move(hardware);
        part.confirmedTicksAgo = confirmed;
    }
    return true;
}

// The errno carried by an error answer or by the end of a failed dump: a negative int after the
// head. 0 when there is none.
int CarriedError(ByteReader payload)
{
    int32_t code = 0;
    if (!payload.readHost(code))
        return 0;
    return code < 0 ? -code : 0;
}

} // namespace

std::vector<uint8_t> NeighbourDumpRequest(uint32_t sequence, int interfaceIndex)
{
    // Head, the neighbour header (IPv4), and one NDA_IFINDEX attribute: the kernel takes the
    // interface as an attribute in a dump, never in the header (strict checking refuses that).
    constexpr size_t attributeSize = AttributeHead + sizeof(uint32_t);
    constexpr size_t total = MessageHead + Align4(NeighbourHead) + attributeSize;
    std::vector<uint8_t> request(total, 0);
    ByteWriter out(request);
    const bool whole = out.putHost<uint32_t>(static_cast<uint32_t>(total)) && out.putHost<uint16_t>(RTM_GETNEIGH)
        && out.putHost<uint16_t>(NLM_F_REQUEST | NLM_F_DUMP) && out.putHost<uint32_t>(sequence)
        && out.putHost<uint32_t>(0)                         // port: the kernel's
        && out.putU8(AF_INET) && out.fill(NeighbourHead - 1, 0) // the rest of ndmsg: any interface
        && out.putHost<uint16_t>(attributeSize) && out.putHost<uint16_t>(NDA_IFINDEX)
        && out.putHost<uint32_t>(static_cast<uint32_t>(interfaceIndex));
    if (!whole) // sized above to the byte, so never; an empty request would be refused, not sent cut
        return {};
    return request;
}

NeighbourDumpPart ReadNeighbourDump(std::span<const uint8_t> datagram, uint32_t sequence, uint32_t address,
                                    int interfaceIndex)
{
    NeighbourDumpPart part;
    Records<uint32_t> messages(ByteReader(datagram), MessageHead);
    while (auto message = messages.next()) {
        const MessageFields head = ReadMessageHead(*message);
        if (head.sequence != sequence)
            continue;
        switch (head.type) {
        case RTM_NEWNEIGH:
            if (!ReadEntry(*message, address, interfaceIndex, part)) {
                part.malformed = true;
                return part;
            }
            break;
        case NLMSG_ERROR:
            part.error = CarriedError(*message);
            part.done = true; // an error ends the answer to a request
            return part;
        case NLMSG_DONE:
            part.error = CarriedError(*message);
            part.done = true;
            return part;
        default:
            break; // NLMSG_NOOP and whatever a later kernel adds
        }
    }
    part.malformed = !messages.atEnd();
    return part;
}

NeighbourStateMeaning MeaningOfNeighbourState(uint16_t state)
{
    if (state & NUD_PERMANENT)
        return NeighbourStateMeaning::SetByHand;
    if (state & (NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE))
        return NeighbourStateMeaning::Answered;
    if (state & NUD_FAILED)
        return NeighbourStateMeaning::GivenUp;
    if (state & NUD_NOARP)
        return NeighbourStateMeaning::Unresolved;
    return NeighbourStateMeaning::Resolving;
}

} // namespace morv

#endif // __linux__
