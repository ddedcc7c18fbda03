#include "ui/DeviceExport.h"

#include <QFileInfo>
#include <QSaveFile>

namespace morv {

ExportFormat ExportFormatFor(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == u"jsonl" || suffix == u"ndjson" || suffix == u"json")
        return ExportFormat::JsonLines;
    return ExportFormat::Csv;
}

QString ExportDevices(const QString& path, ExportFormat format, const std::vector<DeviceRow>& rows)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    QByteArray bytes = format == ExportFormat::Csv ? CsvHeaderLine() : QByteArray();
    for (const DeviceRow& row : rows)
        bytes += format == ExportFormat::Csv ? CsvLine(row) : JsonLine(row);
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return reason;
    }
    // commit() flushes, syncs and renames; on failure it removes the temporary file.
    if (!file.commit())
        return file.errorString();
    return {};
}

} // namespace morv
