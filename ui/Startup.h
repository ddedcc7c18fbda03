/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// What the morv program does before its window opens: it answers --help and --version, which need
// no display, and turns a display that cannot be opened into one line and an exit status instead
// of Qt's abort.
#include <QString>
#include <QtGlobal>

namespace morv {

inline constexpr int ExitNoDisplay = 69;   // no graphical display could be opened (EX_UNAVAILABLE)
inline constexpr int ExitCannotWrite = 74; // --help or --version could not be written (EX_IOERR)

enum class StartRequest {
    Window,  // open the window (Qt's own options are left to Qt)
    Help,    // -h, --help
    Version, // --version
};

// What the command line asks for: the first of -h, --help or --version, else the window.
StartRequest RequestedStart(int argc, const char* const* argv);

// The texts of --help and --version, each ending with a newline.
QString StartHelp();
QString VersionLine();

// Writes `text` to standard output; the exit status: 0, or ExitCannotWrite when it could not be
// written (a full device, a closed descriptor).
int WriteAnswer(const QString& text);

// The one line said when no display can be opened, with the reason.
QString NoDisplayLine(const QString& reason);

// From its construction until Opened(), Qt's messages are held back: a fatal one (the platform
// plug-in could not be started, which is how Qt says that no display could be opened) ends the
// program with NoDisplayLine on standard error and ExitNoDisplay, and the held-back warnings are
// dropped; Opened() passes them on and restores the previous handler. One at a time.
class DisplayStart {
public:
    DisplayStart();
    ~DisplayStart();
    DisplayStart(const DisplayStart&) = delete;
    DisplayStart& operator=(const DisplayStart&) = delete;

    void Opened();

private:
    QtMessageHandler previous_ = nullptr;
};

} // namespace morv
