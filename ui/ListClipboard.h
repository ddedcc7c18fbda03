#pragma once
// The device list's copy commands: what each puts on the clipboard.
#include "ui/DeviceListModel.h"

#include <QString>

namespace morv {

// The clipboard's text for each copy command. A row is its fields in column order, separated by
// tabs; a tab or line break inside a field becomes a space, so the row stays one line of fields.
enum class CopyWhat { Mac, Ip, Row };
QString CopyText(const DeviceRow& row, CopyWhat what);

// Puts the text of `what` of `row` on the system clipboard.
void CopyToClipboard(const DeviceRow& row, CopyWhat what);

} // namespace morv
