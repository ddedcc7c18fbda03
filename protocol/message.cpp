#include "protocol/message.h"

#include "protocol/results.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

namespace morv {

namespace {

constexpr uint8_t Signature[4] = {0x09, 0x2B, 0x13, 0x38};
constexpr size_t CommandOffset = 4;
constexpr size_t SequenceOffset = 5;
constexpr size_t LengthOffset = 6;
constexpr size_t FlagsOffset = 10;
constexpr size_t DigestOffset = 12;
constexpr size_t DigestSize = 16;
constexpr size_t MacOffset = 28;
constexpr size_t MarkerOffset = 34;

void PutUint16(uint8_t* at, size_t value)
{
    at[0] = static_cast<uint8_t>((value >> 8) & 0xFF);
    at[1] = static_cast<uint8_t>(value & 0xFF);
}

size_t GetUint16(const uint8_t* at)
{
    return (size_t{at[0]} << 8) | at[1];
}

// The fixed parts of a header; `length` and the digest are left as they are.
void WriteHeader(uint8_t* header, uint8_t command, uint8_t sequence, uint8_t flagsHigh,
                 const MacAddress& mac)
{
    std::memcpy(header, Signature, sizeof Signature);
    header[CommandOffset] = command;
    header[SequenceOffset] = sequence;
    header[8] = 0x00;
    header[9] = 0x00;
    header[FlagsOffset] = flagsHigh;
    header[FlagsOffset + 1] = 0x00;
    std::memcpy(header + MacOffset, mac.data(), mac.size());
    header[MarkerOffset] = 0x01;
    header[MarkerOffset + 1] = 0x00;
}

} // namespace

std::array<uint8_t, 16> Md5(std::span<const uint8_t> data)
{
    std::array<uint8_t, 16> digest{};
    unsigned int size = 0;
    static const uint8_t none = 0; // EVP_Digest wants a valid pointer even for no bytes
    const void* bytes = data.empty() ? &none : data.data();
    if (EVP_Digest(bytes, data.size(), digest.data(), &size, EVP_md5(), nullptr) != 1 ||
        size != digest.size())
        digest.fill(0);
    return digest;
}

int ComposeRequest(std::span<uint8_t, ComposeBufferSize> buffer, uint8_t command, uint8_t sequence,
                   const MacAddress& target, const AttributeEntry* table, std::string_view password)
{
    std::fill(buffer.begin(), buffer.end(), uint8_t{0});
    // The password goes behind the records for the digest, so the records get only the room the
    // password leaves.
    if (password.size() > ComposeBufferSize - HeaderSize)
        return ResultNoMemory;
    WriteHeader(buffer.data(), command, sequence, 0x10, target);

    const size_t room = ComposeBufferSize - HeaderSize - password.size();
    const int written = EncodeAttributes(table, command, buffer.subspan(HeaderSize, room));
    if (written < 0)
        return written;
    const size_t length = HeaderSize + static_cast<size_t>(written);
    PutUint16(buffer.data() + LengthOffset, length);

    if (!password.empty())
        std::memcpy(buffer.data() + length, password.data(), password.size());
    const auto digest = Md5(std::span<const uint8_t>(buffer.data(), length + password.size()));
    std::memcpy(buffer.data() + DigestOffset, digest.data(), digest.size());
    // The password is never sent; do not leave it lying in the buffer either.
    std::fill_n(buffer.data() + length, password.size(), uint8_t{0});
    return static_cast<int>(length);
}

AnswerVerdict CheckAnswerHeader(std::span<const uint8_t> datagram, uint16_t sourcePort)
{
    if (sourcePort != DevicePort)
        return AnswerVerdict::WrongSourcePort;
    if (datagram.size() < HeaderSize)
        return AnswerVerdict::TooShort;
    if (std::memcmp(datagram.data(), Signature, sizeof Signature) != 0)
        return AnswerVerdict::BadSignature;
    // A datagram larger than the answer buffer cannot be read whole, so its length never matches.
    if (datagram.size() > AnswerBufferSize ||
        GetUint16(datagram.data() + LengthOffset) != datagram.size())
        return AnswerVerdict::BadLength;
    return AnswerVerdict::Accepted;
}

uint8_t AnswerSequence(std::span<const uint8_t> datagram)
{
    return datagram.size() > SequenceOffset ? datagram[SequenceOffset] : 0;
}

AnswerVerdict CheckAnswerTarget(std::span<const uint8_t> datagram, const PendingKey* oldest)
{
    if (datagram.size() < HeaderSize)
        return AnswerVerdict::TooShort;
    if (!oldest)
        return AnswerVerdict::NoPending;
    // Any device may answer a discovery; a set or get is answered only by the device it named.
    if (oldest->command != CommandDiscover &&
        !std::equal(oldest->mac.begin(), oldest->mac.end(), datagram.begin() + MacOffset))
        return AnswerVerdict::WrongMac;
    return AnswerVerdict::Accepted;
}

AnswerCheck CheckAnswer(std::span<const uint8_t> datagram, uint16_t sourcePort,
                        std::span<const PendingKey> pending)
{
    const AnswerVerdict header = CheckAnswerHeader(datagram, sourcePort);
    if (header != AnswerVerdict::Accepted)
        return {header, 0};
    const uint8_t sequence = AnswerSequence(datagram);
    const auto oldest = std::find_if(pending.begin(), pending.end(),
                                     [&](const PendingKey& key) { return key.sequence == sequence; });
    const PendingKey* key = oldest == pending.end() ? nullptr : &*oldest;
    const AnswerVerdict target = CheckAnswerTarget(datagram, key);
    if (target != AnswerVerdict::Accepted)
        return {target, 0};
    return {AnswerVerdict::Accepted, static_cast<size_t>(oldest - pending.begin())};
}

uint8_t AnswerStatus(std::span<const uint8_t> datagram)
{
    return datagram.size() > FlagsOffset ? (datagram[FlagsOffset] & 0x0F) : 0;
}

int StatusToResult(uint8_t status)
{
    switch (status) {
    case 0: return ResultOk;
    case 1: return ResultPasswordError;
    case 2: return ResultNotDone;
    case 3: return ResultBadRequestType;
    default: return ResultUnknown;
    }
}

int AnswerResult(std::span<const uint8_t> datagram, uint8_t command, AttributeEntry* table)
{
    if (datagram.size() < HeaderSize)
        return ResultBadPacket;
    const uint8_t status = AnswerStatus(datagram);
    if (status != 0)
        return StatusToResult(status);
    // A set answer completes the request as it is; its records are not read.
    if (command == CommandSet)
        return ResultOk;
    return DecodeAttributes(table, datagram.subspan(HeaderSize));
}

bool VerifyDigest(std::span<const uint8_t> request, std::string_view password)
{
    if (request.size() < HeaderSize)
        return false;
    std::vector<uint8_t> signed_(request.begin(), request.end());
    std::fill_n(signed_.begin() + DigestOffset, DigestSize, uint8_t{0});
    signed_.insert(signed_.end(), password.begin(), password.end());
    const auto digest = Md5(signed_);
    return std::equal(digest.begin(), digest.end(), request.begin() + DigestOffset);
}

void AppendRecord(std::vector<uint8_t>& out, uint8_t id, std::span<const uint8_t> value)
{
    // The length field is 16 bits: a longer value is cut so that the field stays true.
    const size_t size = std::min<size_t>(value.size(), 0xFFFF - 3);
    out.push_back(id);
    out.push_back(static_cast<uint8_t>(((size + 3) >> 8) & 0xFF));
    out.push_back(static_cast<uint8_t>((size + 3) & 0xFF));
    out.insert(out.end(), value.begin(), value.begin() + static_cast<std::ptrdiff_t>(size));
}

size_t ComposeAnswer(std::span<uint8_t> buffer, uint8_t command, uint8_t sequence, uint8_t status,
                     const MacAddress& mac, std::span<const uint8_t> records)
{
    const size_t size = HeaderSize + records.size();
    if (size > buffer.size() || size > 0xFFFF)
        return 0;
    std::fill_n(buffer.begin(), HeaderSize, uint8_t{0});
    WriteHeader(buffer.data(), command, sequence, static_cast<uint8_t>(0x10 | (status & 0x0F)), mac);
    PutUint16(buffer.data() + LengthOffset, size);
    if (!records.empty())
        std::memcpy(buffer.data() + HeaderSize, records.data(), records.size());
    return size;
}

} // namespace morv
