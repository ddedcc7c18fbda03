/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// The commands of morvctl on the device operations (protocol/devices.h). Each returns the exit
// status.
#include "tools/morvctl/cli.h"

#include "protocol/plan.h"

#include <QByteArray>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace morv {
class DeviceOperations;
}

namespace morvctl {

// Where the commands write: results on `out` (flushed after every line), reasons on `err`.
struct Streams {
    std::FILE* out;
    std::FILE* err;
};

// Exit status when at least one device was listed / when none was.
inline constexpr int ExitOk = 0;
inline constexpr int ExitNoDevice = 1;
inline constexpr int ExitUsage = 64;
inline constexpr int ExitNoInput = 66;     // sysexits' EX_NOINPUT: the plan could not be read
inline constexpr int ExitCannotWrite = 74; // sysexits' EX_IOERR: the output could not be written
// sysexits' EX_TEMPFAIL: a discovery lost answers on the way in and could not make them up, so
// devices may be missing from the list; trying again (or with a larger receive buffer) may list them.
inline constexpr int ExitAnswersLost = 75;

// Writes all of `bytes` to `stream` and flushes it. False when the stream refused them (errno then
// says why).
bool WriteOutput(std::FILE* stream, const QByteArray& bytes);
// A reason or failure text on `err`, one line: control characters escaped.
void WriteFailure(std::FILE* err, std::string_view text);
// Reports on `err` that the output could not be written (`error`: the errno of the failed write)
// and gives the exit status for it.
int CannotWrite(int error, Streams streams);

// Prints the usable links.
int RunLinks(const Invocation& invocation, Streams streams);
// Checks the link of --interface, if one was given: ExitOk, or ExitUsage with its reason (the
// link's state) on `err` when no usable link has that name (then nothing may be sent).
int CheckLink(const Invocation& invocation, Streams streams);

// A command whose output cannot be written ends at once with ExitCannotWrite.
int RunDiscover(morv::DeviceOperations& operations, const Invocation& invocation, Streams streams);
int RunSet(morv::DeviceOperations& operations, const Invocation& invocation, const std::string& password,
           Streams streams);
int RunGet(morv::DeviceOperations& operations, const Invocation& invocation, const std::string& password,
           Streams streams);

// Reads and checks the plan of `apply` (its file, or standard input for "-") before anything is
// sent: ExitOk with its rows, ExitUsage with each wrong line on `err` ("morvctl: PLAN:LINE:
// reason"), ExitNoInput when it cannot be read.
int LoadPlan(const Invocation& invocation, std::vector<morv::PlanRow>& rows, Streams streams);
// Applies the rows (PlanApplier): one result line per row, in the plan's order.
int RunApply(morv::DeviceOperations& operations, const Invocation& invocation, std::vector<morv::PlanRow> rows,
             const std::string& password, Streams streams);

} // namespace morvctl
