/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// The device list's copy commands: what each puts on the clipboard.
#include "ui/DeviceListModel.h"

#include <QString>

namespace morv {

// The clipboard's text for each copy command, shown as the list shows it (EscapeControlCharacters):
// a row is its fields in column order, separated by tabs, and a tab, line break, separator or
// bidirectional control inside a field is escaped, so the row stays one line of its fields.
enum class CopyWhat { Mac, Ip, Row };
QString CopyText(const DeviceRow& row, CopyWhat what);

// Puts the text of `what` of `row` on the system clipboard.
void CopyToClipboard(const DeviceRow& row, CopyWhat what);

} // namespace morv
