// SPDX-License-Identifier: Apache-2.0
#include "protocol/message.h"

#include "protocol/results.h"

#include "platform/bytes.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

namespace morv {

namespace {

// The header's fields in the order they lie: ReadHeader and WriteHeader are the only readers and
// writers of the header, VerifyDigest only clears the digest field of its copy (at DigestOffset).
// Signature 4, command 1, sequence 1, length 2, reserved 2, flags 2, digest 16, MAC 6, marker 2.
constexpr size_t DigestOffset = 12;

} // namespace

std::optional<MessageHeader> ReadHeader(std::span<const uint8_t> message)
{
    // The cursor takes the 36 bytes of the header whole, then reads its fields one by one.
    ByteReader in(message);
    ByteReader at;
    if (!in.readReader(HeaderSize, at))
        return std::nullopt;
    MessageHeader header;
    std::span<const uint8_t> signature;
    std::span<const uint8_t> digest;
    std::span<const uint8_t> mac;
    const bool whole = at.readBytes(header.signature.size(), signature) && at.readU8(header.command)
        && at.readU8(header.sequence) && at.readU16(header.length) && at.skip(2) && at.readU16(header.flags)
        && at.readBytes(header.digest.size(), digest) && at.readBytes(header.mac.size(), mac) && at.skip(2)
        && at.empty();
    static_assert(4 + 1 + 1 + 2 + 2 + 2 + 16 + 6 + 2 == HeaderSize);
    if (!whole) // the fields above are exactly the header's bytes, so never
        return std::nullopt;
    std::copy(signature.begin(), signature.end(), header.signature.begin());
    std::copy(digest.begin(), digest.end(), header.digest.begin());
    std::copy(mac.begin(), mac.end(), header.mac.begin());
    return header;
}

bool WriteHeader(std::span<uint8_t> message, const MessageHeader& header)
{
    ByteWriter out(message);
    uint8_t* head = nullptr;
    if (!out.claim(HeaderSize, head))
        return false;
    ByteWriter at(head, HeaderSize);
    return at.putBytes(header.signature) && at.putU8(header.command) && at.putU8(header.sequence)
        && at.putU16(header.length) && at.putU16(0x0000) && at.putU16(header.flags) && at.putBytes(header.digest)
        && at.putBytes(header.mac) && at.putU8(0x01) && at.putU8(0x00) && at.room() == 0;
}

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
    return ComposeRequestWith(
        buffer, command, sequence, target,
        [table, command](std::span<uint8_t> room) { return EncodeAttributes(table, command, room); }, password);
}

int ComposeRequestWith(std::span<uint8_t, ComposeBufferSize> buffer, uint8_t command, uint8_t sequence,
                       const MacAddress& target, const RecordEncoder& encode, std::string_view password)
{
    std::fill(buffer.begin(), buffer.end(), uint8_t{0});
    // The password goes behind the records for the digest, so the records get only the room the
    // password leaves.
    if (password.size() > ComposeBufferSize - HeaderSize)
        return ResultNoMemory;

    const size_t room = ComposeBufferSize - HeaderSize - password.size();
    const int written = encode(buffer.subspan(HeaderSize, room));
    if (written < 0)
        return written;
    const size_t length = HeaderSize + static_cast<size_t>(written);

    MessageHeader header;
    header.command = command;
    header.sequence = sequence;
    header.length = static_cast<uint16_t>(length); // at most 8192
    header.mac = target;
    WriteHeader(buffer, header); // the digest field is zero while the digest is computed

    if (!password.empty())
        std::memcpy(buffer.data() + length, password.data(), password.size());
    header.digest = Md5(std::span<const uint8_t>(buffer.data(), length + password.size()));
    WriteHeader(buffer, header);
    // The password is never sent; do not leave it lying in the buffer either.
    std::fill_n(buffer.data() + length, password.size(), uint8_t{0});
    return static_cast<int>(length);
}

AnswerVerdict CheckAnswerHeader(std::span<const uint8_t> datagram, uint16_t sourcePort)
{
    MessageHeader header;
    return CheckAnswerHeader(datagram, sourcePort, header);
}

AnswerVerdict CheckAnswerHeader(std::span<const uint8_t> datagram, uint16_t sourcePort,
                                MessageHeader& header)
{
    if (sourcePort != DevicePort)
        return AnswerVerdict::WrongSourcePort;
    const std::optional<MessageHeader> read = ReadHeader(datagram);
    if (!read)
        return AnswerVerdict::TooShort;
    if (!read->hasSignature())
        return AnswerVerdict::BadSignature;
    // A datagram larger than the answer buffer cannot be read whole, so its length never matches.
    if (datagram.size() > AnswerBufferSize || read->length != datagram.size())
        return AnswerVerdict::BadLength;
    header = *read;
    return AnswerVerdict::Accepted;
}

uint8_t AnswerSequence(std::span<const uint8_t> datagram)
{
    const std::optional<MessageHeader> header = ReadHeader(datagram);
    return header ? header->sequence : 0;
}

AnswerVerdict CheckAnswerTarget(std::span<const uint8_t> datagram, const PendingKey* oldest)
{
    const std::optional<MessageHeader> header = ReadHeader(datagram);
    if (!header)
        return AnswerVerdict::TooShort;
    return CheckAnswerTarget(*header, oldest);
}

AnswerVerdict CheckAnswerTarget(const MessageHeader& header, const PendingKey* oldest)
{
    if (!oldest)
        return AnswerVerdict::NoPending;
    // Any device may answer a discovery; a set or get is answered only by the device it named.
    if (oldest->command != CommandDiscover && header.mac != oldest->mac)
        return AnswerVerdict::WrongMac;
    return AnswerVerdict::Accepted;
}

uint8_t AnswerStatus(std::span<const uint8_t> datagram)
{
    const std::optional<MessageHeader> header = ReadHeader(datagram);
    return header ? header->status() : 0;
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
    const std::optional<MessageHeader> header = ReadHeader(datagram);
    if (!header)
        return ResultBadPacket;
    return AnswerResult(*header, datagram, command, table);
}

int AnswerResult(const MessageHeader& header, std::span<const uint8_t> datagram, uint8_t command,
                 AttributeEntry* table)
{
    const uint8_t status = header.status();
    if (status != 0)
        return StatusToResult(status);
    // A set answer completes the request as it is; its records are not read.
    if (command == CommandSet)
        return ResultOk;
    if (datagram.size() < HeaderSize)
        return ResultBadPacket; // not the datagram the header was read from
    return DecodeAttributes(table, datagram.subspan(HeaderSize));
}

bool VerifyDigest(std::span<const uint8_t> request, std::string_view password)
{
    const std::optional<MessageHeader> header = ReadHeader(request);
    if (!header)
        return false;
    // The digest covers the request as it came, with a zero digest field, and the password.
    std::vector<uint8_t> signed_(request.begin(), request.end());
    // ReadHeader found the whole header; said again where the field is cleared, so that the
    // optimiser sees the field inside the copy.
    if (signed_.size() < DigestOffset + header->digest.size())
        return false;
    std::fill_n(signed_.begin() + DigestOffset, header->digest.size(), uint8_t{0});
    signed_.insert(signed_.end(), password.begin(), password.end());
    const auto digest = Md5(signed_);
    // The password is wiped before the copy is freed; OPENSSL_cleanse is a wipe the compiler keeps.
    OPENSSL_cleanse(signed_.data() + request.size(), password.size());
    return digest == header->digest;
}

void AppendRecord(std::vector<uint8_t>& out, uint8_t id, std::span<const uint8_t> value)
{
    // The length field is 16 bits: a longer value is cut so that the field stays true.
    const size_t size = std::min<size_t>(value.size(), 0xFFFF - RecordHeadSize);
    out.push_back(id);
    out.push_back(static_cast<uint8_t>(((size + RecordHeadSize) >> 8) & 0xFF));
    out.push_back(static_cast<uint8_t>((size + RecordHeadSize) & 0xFF));
    out.insert(out.end(), value.begin(), value.begin() + static_cast<std::ptrdiff_t>(size));
}

void AppendDiscoveryRecords(std::vector<uint8_t>& out, std::string_view module,
                            std::span<const uint8_t> mac, std::span<const uint8_t> ip,
                            std::span<const uint8_t> netmask)
{
    out.reserve(out.size() + 4 * RecordHeadSize + module.size() + mac.size() + ip.size() +
                netmask.size());
    AppendRecord(out, 1, AsBytes(module));
    AppendRecord(out, 2, mac);
    AppendRecord(out, 3, ip);
    AppendRecord(out, 4, netmask);
}

size_t ComposeAnswer(std::span<uint8_t> buffer, uint8_t command, uint8_t sequence, uint8_t status,
                     const MacAddress& mac, std::span<const uint8_t> records)
{
    const size_t size = HeaderSize + records.size();
    if (size > buffer.size() || size > 0xFFFF)
        return 0;
    MessageHeader header;
    header.command = command;
    header.sequence = sequence;
    header.length = static_cast<uint16_t>(size);
    header.flags = static_cast<uint16_t>((0x10 | (status & 0x0F)) << 8);
    header.mac = mac;
    WriteHeader(buffer, header);
    if (!records.empty())
        std::memcpy(buffer.data() + HeaderSize, records.data(), records.size());
    return size;
}

} // namespace morv
