/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// What the window makes of listed devices without a window: the order of a sorted column and the
// status bar's texts.
#include "ui/DeviceListModel.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace morv {

// The address in dotted-quad text as a number (192.168.1.2 -> 0xC0A80102), or nothing when the
// text is not exactly four decimal numbers 0..255.
std::optional<uint32_t> Ipv4Number(const QString& text);

// Negative, zero or positive as `a` sorts before, with or after `b` by `column` in ascending
// order. Addresses and netmasks compare as numbers; texts that are no address follow every
// address, ordered as texts. The other columns compare as texts, letter case aside.
int CompareDevices(const DeviceRow& a, const DeviceRow& b, int column);

// The status bar's text.
QString SearchingText(qsizetype devices);  // while a discovery is open
// Afterwards, with the answers the discovery lost and could not make up when there were any
// ("9,988 devices, 12 answers lost").
QString DevicesText(qsizetype devices, quint64 answersLost = 0);
QString ClosingText(int outstanding);      // while closing waits for set requests
// Keeping search: the devices listed and those of them gone ("12 devices, 3 gone").
QString WatchingText(qsizetype devices, qsizetype gone, quint64 answersLost = 0);
// How long ago a device answered last, for the "Last seen" column: "now" below a second, then
// "4 s ago", "12 min ago", "3 h ago", "2 d ago" (whole units, rounded down).
QString LastSeenText(qint64 ageMs);

} // namespace morv
