// morvctl: discovery, set and get of the device configuration protocol from a shell.
#include "protocol/RkMorv.h"
#include "protocol/attributes.h"
#include "tools/morvctl/cli.h"
#include "tools/morvctl/commands.h"

#include <QCoreApplication>
#include <QHostAddress>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

// The password never comes from the command line, where every user of the host could read it.
std::string ReadPassword(bool fromStdin)
{
    if (fromStdin) {
        std::string line;
        std::getline(std::cin, line);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return line;
    }
    if (const char* fromEnvironment = std::getenv("MORV_PASSWORD"))
        return fromEnvironment;
    return {};
}

void Print(std::FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments();
    arguments.removeFirst();

    const morvctl::ParseResult parsed = morvctl::ParseCommandLine(arguments);
    if (!parsed.invocation) {
        Print(stderr, QStringLiteral("morvctl: %1\n").arg(parsed.error));
        return morvctl::ExitUsage;
    }
    const morvctl::Invocation& invocation = *parsed.invocation;
    if (invocation.help) {
        Print(stdout, morvctl::CommandHelp(invocation.command));
        return morvctl::ExitOk;
    }

    const std::string password = invocation.command == morvctl::CommandKind::Discover
        ? std::string()
        : ReadPassword(invocation.passwordStdin);

    const QHostAddress destination = invocation.broadcast.isEmpty()
        ? QHostAddress(QHostAddress::Broadcast)
        : QHostAddress(invocation.broadcast);
    morv::RkMorvControl control(&app, nullptr, destination);
    control.RegisterTable(morv::DiscoveryTable);
    control.RegisterTable(morv::AddressTable);

    const morvctl::Streams streams{stdout, stderr};
    switch (invocation.command) {
    case morvctl::CommandKind::Discover:
        return morvctl::RunDiscover(control, invocation, streams);
    case morvctl::CommandKind::Set:
        return morvctl::RunSet(control, invocation, password, streams);
    case morvctl::CommandKind::Get:
        return morvctl::RunGet(control, invocation, password, streams);
    case morvctl::CommandKind::None:
        break;
    }
    Print(stderr, QStringLiteral("morvctl: no command given: use discover, set or get (see --help)\n"));
    return morvctl::ExitUsage;
}
