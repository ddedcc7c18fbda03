#pragma once
// File > Export list...: the listed devices written to a file, whole or not at all, as CSV or as
// JSON lines with morvctl's keys.
#include "ui/DeviceListModel.h"

#include <QByteArray>
#include <QString>

#include <vector>

class QWidget;

namespace morv {

// An exported list: CSV (CsvRecord: RFC 4180, and a cell that a spreadsheet would take for a
// formula begins with ') or JSON lines with morvctl's keys.
enum class ExportFormat { Csv, JsonLines };
QByteArray CsvHeaderLine();
QByteArray CsvLine(const DeviceRow& row);
QByteArray JsonLine(const DeviceRow& row);

// The format a file name asks for: JSON lines for .jsonl, .ndjson and .json, CSV otherwise.
ExportFormat ExportFormatFor(const QString& path);

// Writes `rows` in `format` to `path` through a temporary file beside it that replaces `path`
// only once everything is written, so a failed write leaves any former file as it was and no
// partial one. Returns the empty text, or the reason the write failed.
QString ExportDevices(const QString& path, ExportFormat format, const std::vector<DeviceRow>& rows);

// ExportDevices in the format `path` asks for; a failure is shown in a message box over `parent`.
// Returns its reason, or the empty text.
QString ExportDevicesShowingFailure(QWidget* parent, const QString& path, const std::vector<DeviceRow>& rows);

// Asks for the file to export to, with CSV and JSON lines offered; the empty text when cancelled.
QString AskExportPath(QWidget* parent);

} // namespace morv
