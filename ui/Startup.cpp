// SPDX-License-Identifier: Apache-2.0
#include "ui/Startup.h"

#include "morv_version.h"

#include <QByteArray>
#include <QList>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace morv {

namespace {

// A Qt message held back while the platform starts; the context's texts are copied, since Qt's
// pointers live only for the call.
struct HeldMessage {
    QtMsgType type;
    QByteArray file;
    int line;
    QByteArray function;
    QByteArray category;
    QString text;
};

// Qt may call the message handler from any thread, so `held` is touched only under this mutex.
std::mutex heldMutex;
QList<HeldMessage> held;

// Takes no lock itself: HoldMessage() calls it with heldMutex already held, and locking again on
// the same thread would deadlock. The environment is judged first, then the held warnings; the
// fixed text serves when neither tells anything.
QString Reason()
{
    // One of the two is enough to go on to the warnings; a variable set to an empty text counts as
    // unset.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return QStringLiteral("neither DISPLAY nor WAYLAND_DISPLAY is set");
    // Qt's first word on it, such as "could not connect to display :1".
    for (const HeldMessage& message : held) {
        // Blank warnings are passed over, and simplified() folds line breaks into spaces, which
        // keeps NoDisplayLine() to one line.
        if (message.type == QtWarningMsg && !message.text.trimmed().isEmpty())
            return message.text.simplified();
    }
    return QStringLiteral("the platform plug-in could not be started");
}

void HoldMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    const std::lock_guard lock(heldMutex);
    // Qt aborts the process once a handler returns from a fatal message, so this branch must not
    // return. It writes through stdio, since a Qt message sent from here would come back into this
    // handler and meet the lock it holds.
    if (type == QtFatalMsg) {
        const QByteArray line = NoDisplayLine(Reason()).toLocal8Bit();
        std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
        // std::_Exit() need not flush stdio's buffers.
        std::fflush(stderr);
        // Nothing is torn down: the application object is half made.
        std::_Exit(ExitNoDisplay);
    }
    // Null pointers in the context become empty byte arrays here; Opened() turns them back into
    // null.
    held.append(HeldMessage{type, QByteArray(context.file), context.line, QByteArray(context.function),
                            QByteArray(context.category), text});
}

} // namespace

StartRequest RequestedStart(int argc, const char* const* argv)
{
    // Arguments are compared whole and in order: `morv --version --help` gives Version.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0)
            return StartRequest::Help;
        if (std::strcmp(argv[i], "--version") == 0)
            return StartRequest::Version;
    }
    return StartRequest::Window;
}

QString StartHelp()
{
    // Each arg() call fills the lowest-numbered marker left, so the exit status must come first
    // (%1) and the module folder second (%2).
    return QStringLiteral(
               "Usage: morv [--reset-settings] [--module PATH]... [--no-modules] [QT-OPTION...]\n"
               "       morv --list-modules\n"
               "\n"
               "The desktop tool for the devices that speak the device configuration protocol.\n"
               "As its window opens it broadcasts a discovery request on the local IPv4 network\n"
               "and lists every device that answers; a chosen device gets a new IP address and\n"
               "netmask under its password.\n"
               "\n"
               "It needs a graphical display (DISPLAY or WAYLAND_DISPLAY): without one it says\n"
               "so and exits %1. morvctl does the same work from a terminal.\n"
               "\n"
               "Options:\n"
               "  -h, --help        show this help\n"
               "  --version         print the program's name and version\n"
               "  --reset-settings  start from the default settings: forget what the window\n"
               "                    keeps in ~/.config/morv/morv.conf (its size and place, the\n"
               "                    list's columns, the chosen link, the export folder)\n"
               "  --module PATH     load the client module PATH (repeatable), before those of\n"
               "                    $XDG_DATA_HOME/morv/modules and %2\n"
               "  --no-modules      load no client module\n"
               "  --list-modules    print every module found (name, version, path, state) and\n"
               "                    exit; needs no display\n"
               "Qt's own options (-platform NAME, -style NAME, ...) are passed to Qt.\n")
        .arg(ExitNoDisplay)
        .arg(QStringLiteral(MORV_PACKAGE_MODULE_DIR));
}

QString VersionLine()
{
    return QStringLiteral("morv " MORV_VERSION "\n");
}

int WriteAnswer(const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    // fwrite() may only fill the buffer, so a full device can show itself first at the flush; both
    // must succeed.
    const bool written = std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout)
            == static_cast<size_t>(bytes.size())
        && std::fflush(stdout) == 0;
    return written ? 0 : ExitCannotWrite;
}

QString NoDisplayLine(const QString& reason)
{
    return QStringLiteral("morv: needs a graphical display and none could be opened (%1); "
                          "morvctl does the same work from a terminal\n")
        .arg(reason);
}

DisplayStart::DisplayStart()
{
    // A second object made before Opened() would get HoldMessage itself as its previous_ and
    // replay the messages into the holder.
    previous_ = qInstallMessageHandler(HoldMessage);
}

DisplayStart::~DisplayStart()
{
    // Covers leaving without Opened(), as when the application's constructor throws; after an
    // earlier Opened() it does nothing.
    Opened();
}

void DisplayStart::Opened()
{
    if (!previous_)
        return;
    // Restored before the replay, so that messages the replay sets off go to the previous handler
    // and not into `held`.
    qInstallMessageHandler(previous_);
    QList<HeldMessage> messages;
    {
        // Only the swap is locked: the previous handler then runs without heldMutex, however long
        // it takes.
        const std::lock_guard lock(heldMutex);
        messages.swap(held);
    }
    for (const HeldMessage& message : messages) {
        const QMessageLogContext context(message.file.isEmpty() ? nullptr : message.file.constData(), message.line,
                                         message.function.isEmpty() ? nullptr : message.function.constData(),
                                         message.category.isEmpty() ? nullptr : message.category.constData());
        previous_(message.type, context, message.text);
    }
    previous_ = nullptr;
}

} // namespace morv
