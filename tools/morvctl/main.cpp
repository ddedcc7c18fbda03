// SPDX-License-Identifier: Apache-2.0
// morvctl: discovery, set and get of the device configuration protocol from a shell.
#include "protocol/transport.h"
#include "protocol/devices.h"
#include "protocol/message.h"
#include "protocol/passwordrule.h"
#include "platform/receivebuffer.h"
#include "tools/morvctl/cli.h"
#include "tools/morvctl/commands.h"

#include "morv_version.h"

#include <QCoreApplication>
#include <QHostAddress>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// A closed standard descriptor would be handed to the next file or socket opened: stdin read from
// the control's socket, stderr written into it. Closed stdin and stderr become /dev/null (stdin
// then has nothing to read). Returns false when stdout is closed: nothing could be printed.
bool StandardDescriptorsOpen()
{
    for (const int fd : {STDIN_FILENO, STDERR_FILENO}) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
            if (null >= 0 && null != fd) {
                dup2(null, fd);
                close(null);
            }
        }
    }
    return !(fcntl(STDOUT_FILENO, F_GETFD) == -1 && errno == EBADF);
}

// The password never comes from the command line, where every user of the host could read it.
// Its bytes are kept as read: no character set is assumed. Nothing when --password-stdin finds no
// line at all to read (an empty line is a deliberate empty password).
std::optional<std::string> ReadPassword(bool fromStdin)
{
    if (fromStdin) {
        std::string line;
        if (!std::getline(std::cin, line))
            return std::nullopt;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return line;
    }
    if (const char* fromEnvironment = std::getenv("MORV_PASSWORD"))
        return std::string(fromEnvironment);
    return std::string();
}

} // namespace

int main(int argc, char* argv[])
{
    const morvctl::Streams streams{stdout, stderr};
    if (!StandardDescriptorsOpen())
        return morvctl::CannotWrite(EBADF, streams);

    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments();
    arguments.removeFirst();

    const morvctl::ParseResult parsed = morvctl::ParseCommandLine(arguments);
    if (!parsed.invocation) {
        // The reason is one line already, its control characters escaped.
        morvctl::WriteOutput(stderr, QStringLiteral("morvctl: %1\n").arg(parsed.error).toUtf8());
        return morvctl::ExitUsage;
    }
    const morvctl::Invocation& invocation = *parsed.invocation;
    if (invocation.help) {
        if (!morvctl::WriteOutput(stdout, morvctl::CommandHelp(invocation.command).toUtf8()))
            return morvctl::CannotWrite(errno != 0 ? errno : EIO, streams);
        return morvctl::ExitOk;
    }
    if (invocation.version) {
        if (!morvctl::WriteOutput(stdout, QByteArrayLiteral("morvctl " MORV_VERSION "\n")))
            return morvctl::CannotWrite(errno != 0 ? errno : EIO, streams);
        return morvctl::ExitOk;
    }
    if (invocation.command == morvctl::CommandKind::Links)
        return morvctl::RunLinks(invocation, streams);
    if (invocation.command == morvctl::CommandKind::None) {
        morvctl::WriteFailure(stderr, "morvctl: no command given: use discover, set, get, links or apply (see --help)");
        return morvctl::ExitUsage;
    }

    // The whole plan is read and checked before anything else happens, the password included.
    std::vector<morv::PlanRow> plan;
    if (invocation.command == morvctl::CommandKind::Apply) {
        if (const int status = morvctl::LoadPlan(invocation, plan, streams); status != morvctl::ExitOk)
            return status;
    }

    std::string password;
    if (invocation.command != morvctl::CommandKind::Discover) {
        const std::optional<std::string> read = ReadPassword(invocation.passwordStdin);
        if (!read) {
            morvctl::WriteFailure(stderr, "morvctl: --password-stdin: standard input has no line to read "
                                          "(an empty line is an empty password)");
            return morvctl::ExitUsage;
        }
        password = *read;
        // Refused here with the limit, rather than failing as "No Memory!" once composed.
        const uint8_t command = invocation.command == morvctl::CommandKind::Get ? morv::CommandGet : morv::CommandSet;
        if (const std::optional<std::string> refusal = morv::PasswordLengthRefusal(command, password.size())) {
            morvctl::WriteFailure(stderr, "morvctl: " + *refusal);
            return morvctl::ExitUsage;
        }
    }

    const QHostAddress destination = invocation.broadcast.isEmpty()
        ? QHostAddress(QHostAddress::Broadcast)
        : QHostAddress(invocation.broadcast);
    if (const int status = morvctl::CheckLink(invocation, streams); status != morvctl::ExitOk)
        return status;
    const morv::ReceiveBufferSetting receiveBuffer = morv::ReceiveBufferFromEnvironment();
    if (!receiveBuffer.error.empty()) {
        morvctl::WriteFailure(stderr, "morvctl: " + receiveBuffer.error);
        return morvctl::ExitUsage;
    }
    morv::DeviceTransport control(&app, destination);
    if (receiveBuffer.bytes)
        control.SetReceiveBuffer(*receiveBuffer.bytes);
    morv::DeviceOperations operations(control);

    switch (invocation.command) {
    case morvctl::CommandKind::Discover:
        return morvctl::RunDiscover(operations, invocation, streams);
    case morvctl::CommandKind::Set:
        return morvctl::RunSet(operations, invocation, password, streams);
    case morvctl::CommandKind::Get:
        return morvctl::RunGet(operations, invocation, password, streams);
    case morvctl::CommandKind::Apply:
        return morvctl::RunApply(operations, invocation, std::move(plan), password, streams);
    case morvctl::CommandKind::Links:
    case morvctl::CommandKind::None:
        break;
    }
    return morvctl::ExitUsage;
}
