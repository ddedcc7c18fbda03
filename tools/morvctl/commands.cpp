#include "tools/morvctl/commands.h"

#include "protocol/RkMorv.h"
#include "protocol/attributes.h"
#include "protocol/message.h"
#include "protocol/results.h"
#include "tools/morvctl/output.h"

#include <QEventLoop>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_set>

namespace morvctl {

namespace {

using morv::AttributeEntry;
using morv::RkMorvError;

// Exit status of a failure: the result code's absolute value (3 "Password Error!", 9 "Timeout!", ...).
int ExitFor(int code)
{
    return code < 0 ? -code : code;
}

void WriteLine(std::FILE* stream, std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

void Write(std::FILE* stream, const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

// A failure before anything is sent: its text on stderr, its exit status.
int Refused(int code, Streams streams)
{
    WriteLine(streams.err, morv::ResultText(code));
    return ExitFor(code);
}

std::string SubValue(const AttributeEntry* table, const char* name)
{
    for (const AttributeEntry* entry = table; entry->name; ++entry) {
        if (!entry->subAttributes)
            continue;
        for (const morv::SubAttributeEntry* sub = entry->subAttributes; sub->name; ++sub) {
            if (std::strcmp(sub->name, name) == 0)
                return sub->value.value_or(std::string());
        }
    }
    return {};
}

AttributeEntry* Entry(AttributeEntry* table, const char* name)
{
    for (AttributeEntry* entry = table; entry->name; ++entry) {
        if (std::strcmp(entry->name, name) == 0)
            return entry;
    }
    return nullptr;
}

std::string EntryValue(AttributeEntry* table, const char* name)
{
    const AttributeEntry* entry = Entry(table, name);
    return entry ? entry->value.value_or(std::string()) : std::string();
}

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

int RunDiscover(morv::RkMorvControl& control, const Invocation& invocation, Streams streams)
{
    QEventLoop loop;
    std::unordered_set<std::string> listed;
    bool ended = false;
    auto onComplete = [&](RkMorvError& record, AttributeEntry*) {
        if (record.Code == morv::ResultOk) {
            // One line per device, as the window keeps one row per MAC: the first answer wins.
            DeviceRow row{SubValue(morv::DiscoveryTable, "Mac Address"),
                          SubValue(morv::DiscoveryTable, "Module Name"),
                          SubValue(morv::DiscoveryTable, "IP Address"),
                          SubValue(morv::DiscoveryTable, "Netmask")};
            if (listed.insert(row.mac).second)
                Write(streams.out, FormatDevice(row, invocation.json));
        } else if (record.Code == morv::ResultTimeout) {
            // The discovery's end: its timeout is always its last report.
            ended = true;
            loop.exit(listed.empty() ? ExitNoDevice : ExitOk);
        } else {
            // One device's failure answer; the others may still answer.
            WriteLine(streams.err, record.Message);
        }
    };
    const int status = SendAndWait(control, invocation, morv::DiscoveryTable, morv::CommandDiscover,
                                   "000000000000", std::string(), loop, onComplete, streams);
    if (ended && listed.empty())
        WriteLine(streams.err, "Can't find any device! Please check if your device has been connected.");
    return status;
}

int RunSet(morv::RkMorvControl& control, const Invocation& invocation, const std::string& password,
           Streams streams)
{
    AttributeEntry* ip = Entry(morv::AddressTable, "IP Address");
    AttributeEntry* netmask = Entry(morv::AddressTable, "IP Netmask");
    if (!ip || !netmask)
        return Refused(morv::ResultUnknown, streams);
    ip->value = invocation.ip.toStdString();
    netmask->value = invocation.netmask.toStdString();

    // An address that is not valid dotted decimal never leaves the host: the codec's own encoder
    // decides, so this check and what would be sent cannot disagree.
    std::array<uint8_t, morv::ComposeBufferSize> scratch{};
    if (const int code = morv::EncodeAttributes(morv::AddressTable, morv::CommandSet, scratch); code < 0)
        return Refused(code, streams);

    QEventLoop loop;
    auto onComplete = [&](RkMorvError& record, AttributeEntry*) {
        if (record.Code == morv::ResultOk) {
            WriteLine(streams.out, record.MacText + " : Set OK !");
            loop.exit(ExitOk);
        } else {
            WriteLine(streams.err, record.Message);
            loop.exit(ExitFor(record.Code));
        }
    };
    const QByteArray mac = invocation.mac.toLatin1();
    return SendAndWait(control, invocation, morv::AddressTable, morv::CommandSet,
                       std::string_view(mac.constData(), static_cast<size_t>(mac.size())), password,
                       loop, onComplete, streams);
}

int RunGet(morv::RkMorvControl& control, const Invocation& invocation, const std::string& password,
           Streams streams)
{
    QEventLoop loop;
    auto onComplete = [&](RkMorvError& record, AttributeEntry* table) {
        if (record.Code == morv::ResultOk) {
            Write(streams.out, FormatAddress(EntryValue(table, "IP Address"),
                                             EntryValue(table, "IP Netmask"), invocation.json));
            loop.exit(ExitOk);
        } else {
            WriteLine(streams.err, record.Message);
            loop.exit(ExitFor(record.Code));
        }
    };
    const QByteArray mac = invocation.mac.toLatin1();
    return SendAndWait(control, invocation, morv::AddressTable, morv::CommandGet,
                       std::string_view(mac.constData(), static_cast<size_t>(mac.size())), password,
                       loop, onComplete, streams);
}

} // namespace morvctl
