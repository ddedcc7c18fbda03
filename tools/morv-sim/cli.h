/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// The command line of morv-sim: its options parsed and checked before any device starts.
#include "tools/morv-sim/options.h"

#include <QString>
#include <QStringList>

namespace morv::sim {

// What the command line asked for: run with options, show the help or the version, or an error.
struct ParsedCommandLine {
    enum class Action { Run, Help, Version, Error } action = Action::Run;
    Options options;
    QString error; // one line, for Action::Error
};

ParsedCommandLine ParseCommandLine(const QStringList& arguments);
QString HelpText();
// "morv-sim VERSION" and a newline, the version of the build.
QString VersionText();

} // namespace morv::sim
