/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// What the window remembers from one run to the next, in ~/.config/morv/morv.conf (under
// XDG_CONFIG_HOME when that is set): the window's size, place and state, the device list's column
// order, widths and sort, the chosen link, the export folder and format, and the last netmask of
// "Assign addresses…". Never a password.
//
// The file is read once as the window opens. A damaged or unreadable file is ignored with one log
// line, and the defaults are used; at exit the whole state is written to a new file beside it,
// which then replaces the old one at once, so the file is never found half-written.
#include <QString>
#include <QStringList>

namespace morv {

class TTheMorv;

// The choices the window keeps while it runs, and the settings file keeps between runs.
struct RememberedChoices {
    QString exportFolder;  // where File > Export list… opened last; empty: the working folder
    QString exportFormat;  // "csv", "jsonl" or "json"; empty: CSV
    QString assignNetmask; // the netmask of the last range that "Assign addresses…" applied
};

// $XDG_CONFIG_HOME/morv/morv.conf, or ~/.config/morv/morv.conf.
QString DefaultSettingsPath();

// True when the command line asks to start from the defaults (--reset-settings).
bool ResetSettingsRequested(int argc, const char* const* argv);

// Gives `window` what `path` remembers. Returns the log lines to write: a damaged file, a link
// that is no longer there; none when all went well or there is no file.
QStringList RestoreWindowSettings(TTheMorv& window, const QString& path);

// Writes the state of `window` to `path`, whole, replacing the former file only once everything
// is written. Returns the empty text, or why it could not be written.
QString SaveWindowSettings(const TTheMorv& window, const QString& path);

} // namespace morv
