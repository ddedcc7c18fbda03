// SPDX-License-Identifier: Apache-2.0
#include "platform/neighbourdump.h"

#ifdef __linux__

#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstring>
#include <optional>

namespace morv {

namespace {

// Netlink fields are in host byte order, at the offsets of the kernel's structs; they are copied
// out one by one, never read through a struct laid over the bytes.
template <typename T>
T HostField(std::span<const uint8_t> bytes, size_t offset)
{
    T value{};
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

template <typename T>
void PutHostField(std::vector<uint8_t>& bytes, size_t offset, T value)
{
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

constexpr size_t Align4(size_t length)
{
    return (length + 3) & ~size_t{3};
}

// A cursor over netlink's length-prefixed records (messages, and the attributes inside one): each
// starts with its own length, which counts its head, and the next starts at that length rounded up
// to 4. The one bounds check of the reader: a record is handed out only when its head is there and
// its length covers the head and stays within what is left.
template <typename Length>
class Records {
public:
    Records(std::span<const uint8_t> bytes, size_t headSize) : rest_(bytes), headSize_(headSize) {}

    // The next whole record (head included), or nothing at the end and at one that does not fit.
    std::optional<std::span<const uint8_t>> next()
    {
        if (rest_.size() < headSize_)
            return std::nullopt;
        const size_t length = HostField<Length>(rest_, 0);
        if (length < headSize_ || length > rest_.size())
            return std::nullopt;
        const std::span<const uint8_t> record = rest_.first(length);
        // The last record may come without its padding.
        rest_ = rest_.subspan(std::min(Align4(length), rest_.size()));
        return record;
    }
    // True when the walk stopped at the end, not at a record that does not fit.
    bool atEnd() const { return rest_.empty(); }

private:
    std::span<const uint8_t> rest_;
    size_t headSize_;
};

constexpr size_t MessageHead = sizeof(nlmsghdr);
constexpr size_t NeighbourHead = sizeof(ndmsg);
constexpr size_t AttributeHead = sizeof(rtattr);

// The address in network order, as NDA_DST carries it.
bool SameAddress(std::span<const uint8_t> value, uint32_t address)
{
    return value.size() == 4 && value[0] == (address >> 24) && value[1] == ((address >> 16) & 0xFF)
           && value[2] == ((address >> 8) & 0xFF) && value[3] == (address & 0xFF);
}

std::string HardwareText(std::span<const uint8_t> value)
{
    constexpr char digits[] = "0123456789ABCDEF";
    if (value.size() != 6)
        return {};
    std::string text;
    for (const uint8_t byte : value) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

// Reads one RTM_NEWNEIGH message (head included) into `part` when it is the entry looked for.
// False when it does not fit.
bool ReadEntry(std::span<const uint8_t> message, uint32_t address, int interfaceIndex, NeighbourDumpPart& part)
{
    const std::span<const uint8_t> payload = message.subspan(MessageHead);
    if (payload.size() < NeighbourHead)
        return false;
    if (HostField<uint8_t>(payload, offsetof(ndmsg, ndm_family)) != AF_INET
        || HostField<int32_t>(payload, offsetof(ndmsg, ndm_ifindex)) != interfaceIndex)
        return true;
    const auto state = HostField<uint16_t>(payload, offsetof(ndmsg, ndm_state));

    bool ours = false;
    std::string hardware;
    int64_t confirmed = -1;
    Records<uint16_t> attributes(payload.subspan(std::min(Align4(NeighbourHead), payload.size())), AttributeHead);
    while (const auto attribute = attributes.next()) {
        const auto type = HostField<uint16_t>(*attribute, offsetof(rtattr, rta_type));
        const std::span<const uint8_t> value = attribute->subspan(AttributeHead);
        if (type == NDA_DST)
            ours = SameAddress(value, address);
        else if (type == NDA_LLADDR)
            hardware = HardwareText(value);
        else if (type == NDA_CACHEINFO && value.size() >= sizeof(nda_cacheinfo))
            confirmed = HostField<uint32_t>(value, offsetof(nda_cacheinfo, ndm_confirmed));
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
int CarriedError(std::span<const uint8_t> message)
{
    if (message.size() < MessageHead + sizeof(int32_t))
        return 0;
    const auto code = HostField<int32_t>(message, MessageHead);
    return code < 0 ? -code : 0;
}

} // namespace

std::vector<uint8_t> NeighbourDumpRequest(uint32_t sequence, int interfaceIndex)
{
    // Head, the neighbour header (IPv4), and one NDA_IFINDEX attribute: the kernel takes the
    // interface as an attribute in a dump, never in the header (strict checking refuses that).
    constexpr size_t attributeAt = MessageHead + Align4(NeighbourHead);
    constexpr size_t total = attributeAt + AttributeHead + sizeof(uint32_t);
    std::vector<uint8_t> request(total, 0);
    PutHostField<uint32_t>(request, offsetof(nlmsghdr, nlmsg_len), total);
    PutHostField<uint16_t>(request, offsetof(nlmsghdr, nlmsg_type), RTM_GETNEIGH);
    PutHostField<uint16_t>(request, offsetof(nlmsghdr, nlmsg_flags), NLM_F_REQUEST | NLM_F_DUMP);
    PutHostField<uint32_t>(request, offsetof(nlmsghdr, nlmsg_seq), sequence);
    PutHostField<uint8_t>(request, MessageHead + offsetof(ndmsg, ndm_family), AF_INET);
    PutHostField<uint16_t>(request, attributeAt + offsetof(rtattr, rta_len), AttributeHead + sizeof(uint32_t));
    PutHostField<uint16_t>(request, attributeAt + offsetof(rtattr, rta_type), NDA_IFINDEX);
    PutHostField<uint32_t>(request, attributeAt + AttributeHead, static_cast<uint32_t>(interfaceIndex));
    return request;
}

NeighbourDumpPart ReadNeighbourDump(std::span<const uint8_t> datagram, uint32_t sequence, uint32_t address,
                                    int interfaceIndex)
{
    NeighbourDumpPart part;
    Records<uint32_t> messages(datagram, MessageHead);
    while (const auto message = messages.next()) {
        if (HostField<uint32_t>(*message, offsetof(nlmsghdr, nlmsg_seq)) != sequence)
            continue;
        switch (HostField<uint16_t>(*message, offsetof(nlmsghdr, nlmsg_type))) {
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
