/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// File > Export list...: the listed devices written to a file, whole or not at all, as CSV, as
// JSON lines with morvctl's keys, or as one JSON array of them.
#include "ui/DeviceListModel.h"
#include "ui/WindowSettings.h"

#include <QByteArray>
#include <QString>

#include <vector>

class QWidget;

namespace morv {

// An exported list: CSV (CsvRecord: RFC 4180, and a cell that a spreadsheet would take for a
// formula begins with '), JSON lines with morvctl's keys, or the same objects as one JSON array,
// one object a line, for a file that a JSON reader reads whole.
enum class ExportFormat { Csv, JsonLines, JsonArray };
QByteArray CsvHeaderLine();
QByteArray CsvLine(const DeviceRow& row);
QByteArray JsonLine(const DeviceRow& row);
// The whole file.
QByteArray ExportText(ExportFormat format, const std::vector<DeviceRow>& rows);

// The format a file name asks for: JSON lines for .jsonl and .ndjson, one JSON array for .json,
// CSV otherwise (letter case aside).
ExportFormat ExportFormatFor(const QString& path);
// `path` as the export dialog gives it back: with the suffix of `chosen` (the dialog's filter:
// .csv, .jsonl, .json) unless it ends in a suffix of an export format already, so that the name
// always says what the file holds.
QString WithExportSuffix(const QString& path, ExportFormat chosen);

// Writes `rows` in `format` to `path` through a temporary file beside it that replaces `path`
// only once everything is written, so a failed write leaves any former file as it was and no
// partial one. Returns the empty text, or the reason the write failed.
QString ExportDevices(const QString& path, ExportFormat format, const std::vector<DeviceRow>& rows);

// ExportDevices in the format `path` asks for; a failure is shown in a message box over `parent`.
// Returns its reason, or the empty text.
QString ExportDevicesShowingFailure(QWidget* parent, const QString& path, const std::vector<DeviceRow>& rows);

// Asks for the file to export to, with CSV, JSON lines and JSON offered, in the folder and format
// `remembered` holds; the empty text when cancelled. A chosen file's folder and format are kept
// in `remembered` for the next time.
QString AskExportPath(QWidget* parent, RememberedChoices& remembered);

// The format's name as the settings file keeps it ("csv", "jsonl", "json"), and back; CSV for
// any other name.
QString ExportFormatName(ExportFormat format);
ExportFormat ExportFormatNamed(const QString& name);

} // namespace morv
