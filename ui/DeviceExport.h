#pragma once
// Writes the listed devices to a file, whole or not at all.
#include "ui/DeviceListText.h"

#include <QString>

#include <vector>

namespace morv {

// The format a file name asks for: JSON lines for .jsonl, .ndjson and .json, CSV otherwise.
ExportFormat ExportFormatFor(const QString& path);

// Writes `rows` in `format` to `path` through a temporary file beside it that replaces `path`
// only once everything is written, so a failed write leaves any former file as it was and no
// partial one. Returns the empty text, or the reason the write failed.
QString ExportDevices(const QString& path, ExportFormat format, const std::vector<DeviceRow>& rows);

} // namespace morv
