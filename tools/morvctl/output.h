/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// What morvctl prints: one line per device or address, in columns or as JSON. Device texts are
// bytes of no declared encoding; they are shown as the window shows them (DeviceTextToQString).
// In columns every control character (C0, DEL, C1) is escaped as \xHH, the line and paragraph
// separators and the bidirectional controls as \uHHHH, and a backslash as \\ (EscapeControlCharacters,
// the window's rule too); JSON lines escape them as \uHHHH and stay valid whatever the bytes. Either
// way one device is one line, and nothing a device sends can act on the terminal or reorder it.
#include "platform/links.h"
#include "protocol/apply.h"
#include "protocol/attributes.h"
#include "protocol/plan.h"
#include "protocol/watch.h"

#include <QByteArray>

#include <string>
#include <vector>

namespace morvctl {

// One line, ending with a newline: `MAC  MODULE  IP  NETMASK  LINK` in columns (LINK "-" when not
// known, that is empty), or a JSON object with the keys "mac", "module", "ip", "netmask" and "link",
// and "conflict" (an array of MAC texts) when other devices hold the same IP address.
QByteArray FormatDevice(const morv::DiscoveredDevice& device, bool json,
                        const std::vector<std::string>& conflict = {});

// One event of `discover --watch`, ending with a newline: `EVENT  MAC  MODULE  IP  NETMASK  LINK`
// (the device as FormatDevice writes it, after the event's name), or a JSON object with the keys
// "event", "mac", "module", "ip", "netmask", "link", "last_seen" (RFC 3339, UTC, milliseconds)
// and, for "changed", "was": an object of the values before (module, ip, netmask, link).
QByteArray FormatWatchEvent(const morv::WatchEvent& event, bool json);
// Milliseconds since the epoch as RFC 3339 in UTC with milliseconds: 2026-12-18T05:04:03.120Z.
QByteArray Rfc3339Utc(int64_t msSinceEpoch);

// One line, ending with a newline: `NAME  ADDRESS/PREFIX  BROADCAST` in columns, or a JSON object
// with the keys "name", "address", "prefix" (a number) and "broadcast".
QByteArray FormatLink(const morv::NetworkLink& link, bool json);

// One line, ending with a newline: `IP  NETMASK`, or a JSON object with the keys "ip" and "netmask".
QByteArray FormatAddress(const std::string& ip, const std::string& netmask, bool json);

// `discover --csv`: the header line, the plan's columns (mac,ip,netmask,link,module), and one
// device in them; CSV as CsvRecord writes it (CR LF, quoted where needed, a cell that a
// spreadsheet would take for a formula guarded with '). The module name is escaped as in columns,
// so that one device stays one line; an unknown link is an empty cell.
QByteArray CsvHeader();
QByteArray FormatDeviceCsv(const morv::DiscoveredDevice& device);

// One row of apply's results, ending with a newline: `MAC  IP  NETMASK  LINK  RESULT  MESSAGE`
// (LINK "-" when not known), or a JSON object with the keys "mac", "ip", "netmask" (as planned),
// "link", "result" and "message".
QByteArray FormatApplyRow(const morv::PlanRow& row, const morv::ApplyRowOutcome& outcome, bool json);

// The progress line of apply, without a line end: "apply: discovering", "apply: 120 of 1000 rows
// done, 64 devices under way".
QString ApplyProgressText(const morv::ApplyProgress& progress);

} // namespace morvctl
