#include "tools/morvctl/commands.h"

#include "protocol/RkMorv.h"
#include "protocol/attributes.h"
#include "protocol/devicetext.h"
#include "protocol/message.h"
#include "protocol/results.h"
#include "tools/morvctl/output.h"

#include <QEventLoop>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace morvctl {

namespace {

using morv::AttributeEntry;
using morv::RkMorvError;

// Exit status of a failure: the result code's absolute value (3 "Password Error!", 9 "Timeout!", ...).
int ExitFor(int code)
{
    return code < 0 ? -code : code;
}

// A failure before anything is sent: its text on stderr, its exit status.
int Refused(int code, Streams streams)
{
    WriteFailure(streams.err, morv::ResultText(code));
    return ExitFor(code);
}

// The first write to the output that failed, kept until the command reports it.
struct OutputError {
    int error = 0;
    bool Failed() const { return error != 0; }
    // Writes `bytes` unless an earlier write failed; false (and why noted) when they were not
    // written.
    bool Write(std::FILE* stream, const QByteArray& bytes)
    {
        if (Failed())
            return false;
        if (WriteOutput(stream, bytes))
            return true;
        error = errno != 0 ? errno : EIO;
        return false;
    }
};

// Timeout, target and password, then the request; runs the event loop until `loop` is ended by
// the completion handler. A request the control refuses is reported at once.
int SendAndWait(morv::RkMorvControl& control, const Invocation& invocation, AttributeEntry* table,
                uint8_t command, std::string_view mac, const std::string& password, QEventLoop& loop,
                morv::RequestCompleteEvent onComplete, Streams streams)
{
    if (const int code = control.SetTimeout(invocation.timeout); code != morv::ResultOk)
        return Refused(code, streams);
    control.SetTarget(mac, password);
    const int sequence = control.SendRequest(table, command, std::move(onComplete));
    if (sequence < 0)
        return Refused(sequence, streams);
    return loop.exec();
}

} // namespace

bool WriteOutput(std::FILE* stream, const QByteArray& bytes)
{
    errno = 0;
    const auto size = static_cast<size_t>(bytes.size());
    // A stream that failed once stays failed (a partly written line cannot be taken back).
    return !std::ferror(stream) && std::fwrite(bytes.constData(), 1, size, stream) == size
        && std::fflush(stream) == 0;
}

void WriteFailure(std::FILE* err, std::string_view text)
{
    // Nothing is left to report a failure of stderr itself to.
    WriteOutput(err, (OneLine(morv::DeviceTextToQString(text)) + u'\n').toUtf8());
}

int CannotWrite(int error, Streams streams)
{
    WriteFailure(streams.err, std::string("morvctl: cannot write the output: ") + std::strerror(error));
    return ExitCannotWrite;
}

int RunDiscover(morv::RkMorvControl& control, const Invocation& invocation, Streams streams)
{
    QEventLoop loop;
    OutputError output;
    std::unordered_set<std::string> listed;
    bool ended = false;
    auto onComplete = [&](RkMorvError& record, AttributeEntry*) {
        if (record.Code == morv::ResultOk) {
            // One line per device, as the window keeps one row per MAC: the first answer wins.
            auto d = morv::ReadDiscoveredDevice(morv::DiscoveryTable);
            d.link = record.Link;
            // Listening on is pointless once the list cannot be written.
            if (listed.insert(d.mac).second && !output.Write(streams.out, FormatDevice(d, invocation.json)))
                loop.exit(ExitCannotWrite);
        } else if (record.Code == morv::ResultTimeout) {
            // The discovery's end: its timeout is always its last report.
            ended = true;
            loop.exit(listed.empty() ? ExitNoDevice : ExitOk);
        } else {
            // One device's failure answer; the others may still answer.
            WriteFailure(streams.err, record.Message);
        }
    };
    const int status = SendAndWait(control, invocation, morv::DiscoveryTable, morv::CommandDiscover,
                                   "000000000000", std::string(), loop, onComplete, streams);
    if (output.Failed())
        return CannotWrite(output.error, streams);
    if (ended && listed.empty())
        WriteFailure(streams.err, "Can't find any device! Please check if your device has been connected.");
    return status;
}

int RunLinks(const Invocation& invocation, Streams streams)
{
    const std::vector<morv::NetworkLink> links = morv::UsableLinks();
    for (const morv::NetworkLink& link : links) {
        if (!WriteOutput(streams.out, FormatLink(link, invocation.json)))
            return CannotWrite(errno != 0 ? errno : EIO, streams);
    }
    // An empty list is an answer too, but a bare prompt would leave the user guessing.
    if (links.empty())
        WriteFailure(streams.err, "morvctl: no usable link: requests go by the routing table");
    return ExitOk;
}

int UseLink(morv::RkMorvControl& control, const Invocation& invocation, Streams streams)
{
    if (invocation.interfaceName.isEmpty())
        return ExitOk;
    if (control.SetLink(invocation.interfaceName.toStdString()) == morv::ResultOk)
        return ExitOk;
    WriteFailure(streams.err, QStringLiteral("morvctl: --interface: no usable link is named '%1' (see morvctl links)")
                                  .arg(invocation.interfaceName)
                                  .toStdString());
    return ExitUsage;
}

int RunSet(morv::RkMorvControl& control, const Invocation& invocation, const std::string& password,
           Streams streams)
{
    if (!morv::SetEntryValue(morv::AddressTable, "IP Address", invocation.ip.toStdString())
        || !morv::SetEntryValue(morv::AddressTable, "IP Netmask", invocation.netmask.toStdString()))
        return Refused(morv::ResultUnknown, streams);

    // An address that is not valid dotted decimal never leaves the host: the codec's own encoder
    // decides, so this check and what would be sent cannot disagree.
    std::array<uint8_t, morv::ComposeBufferSize> scratch{};
    if (const int code = morv::EncodeAttributes(morv::AddressTable, morv::CommandSet, scratch); code < 0)
        return Refused(code, streams);

    QEventLoop loop;
    OutputError output;
    auto onComplete = [&](RkMorvError& record, AttributeEntry*) {
        if (record.Code == morv::ResultOk) {
            const bool written = output.Write(streams.out, QByteArray::fromStdString(record.MacText + " : Set OK !\n"));
            loop.exit(written ? ExitOk : ExitCannotWrite);
        } else {
            WriteFailure(streams.err, record.Message);
            loop.exit(ExitFor(record.Code));
        }
    };
    const QByteArray mac = invocation.mac.toLatin1();
    const int status = SendAndWait(control, invocation, morv::AddressTable, morv::CommandSet,
                                   std::string_view(mac.constData(), static_cast<size_t>(mac.size())),
                                   password, loop, onComplete, streams);
    return output.Failed() ? CannotWrite(output.error, streams) : status;
}

int RunGet(morv::RkMorvControl& control, const Invocation& invocation, const std::string& password,
           Streams streams)
{
    QEventLoop loop;
    OutputError output;
    auto onComplete = [&](RkMorvError& record, AttributeEntry* table) {
        if (record.Code == morv::ResultOk) {
            const bool written = output.Write(
                streams.out,
                FormatAddress(morv::EntryValue(table, "IP Address"), morv::EntryValue(table, "IP Netmask"),
                              invocation.json));
            loop.exit(written ? ExitOk : ExitCannotWrite);
        } else {
            WriteFailure(streams.err, record.Message);
            loop.exit(ExitFor(record.Code));
        }
    };
    const QByteArray mac = invocation.mac.toLatin1();
    const int status = SendAndWait(control, invocation, morv::AddressTable, morv::CommandGet,
                                   std::string_view(mac.constData(), static_cast<size_t>(mac.size())),
                                   password, loop, onComplete, streams);
    return output.Failed() ? CannotWrite(output.error, streams) : status;
}

} // namespace morvctl
