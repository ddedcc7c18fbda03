// SPDX-License-Identifier: Apache-2.0
#include "ui/DeviceExport.h"

#include "protocol/devicetext.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QSaveFile>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <unistd.h>

namespace morv {

QByteArray CsvHeaderLine()
{
    return CsvRecord({QStringLiteral("MAC address"), QStringLiteral("module name"), QStringLiteral("IP address"),
                      QStringLiteral("netmask"), QStringLiteral("link")});
}

QByteArray CsvLine(const DeviceRow& row)
{
    return CsvRecord({row.mac, row.module, row.ip, row.netmask, row.link});
}

QByteArray JsonLine(const DeviceRow& row)
{
    return JsonObjectLine({{"mac", row.mac}, {"module", row.module}, {"ip", row.ip}, {"netmask", row.netmask},
                           {"link", row.link}});
}

QByteArray ExportText(ExportFormat format, const std::vector<DeviceRow>& rows)
{
    QByteArray text;
    switch (format) {
    case ExportFormat::Csv:
        text = CsvHeaderLine();
        for (const DeviceRow& row : rows)
            text += CsvLine(row);
        break;
    case ExportFormat::JsonLines:
        for (const DeviceRow& row : rows)
            text += JsonLine(row);
        break;
    case ExportFormat::JsonArray: {
        // The JSON lines joined by commas, between brackets on lines of their own.
        QByteArrayList objects;
        for (const DeviceRow& row : rows)
            objects << JsonLine(row).chopped(1);
        text = "[\n" + objects.join(",\n") + (objects.isEmpty() ? "" : "\n") + "]\n";
        break;
    }
    }
    return text;
}

namespace {

struct FormatSuffix {
    ExportFormat format;
    const char* suffix;
};
// The first suffix of each format is the one the dialog adds.
constexpr FormatSuffix Suffixes[] = {{ExportFormat::Csv, "csv"},
                                     {ExportFormat::JsonLines, "jsonl"},
                                     {ExportFormat::JsonLines, "ndjson"},
                                     {ExportFormat::JsonArray, "json"}};

const FormatSuffix* KnownSuffix(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix();
    for (const FormatSuffix& known : Suffixes) {
        if (suffix.compare(QLatin1String(known.suffix), Qt::CaseInsensitive) == 0)
            return &known;
    }
    return nullptr;
}

} // namespace

ExportFormat ExportFormatFor(const QString& path)
{
    const FormatSuffix* known = KnownSuffix(path);
    return known ? known->format : ExportFormat::Csv;
}

QString WithExportSuffix(const QString& path, ExportFormat chosen)
{
    if (KnownSuffix(path))
        return path;
    for (const FormatSuffix& known : Suffixes) {
        if (known.format == chosen)
            return path + u'.' + QLatin1String(known.suffix);
    }
    return path;
}

namespace {

// Writes all of `bytes` or gives the system's reason. A write cut short (the disk filled up) is
// followed by another, which then fails with the reason (ENOSPC) that a short write does not give.
QString WriteAll(QFileDevice& file, QByteArrayView bytes)
{
    while (!bytes.isEmpty()) {
        const qint64 written = file.write(bytes.data(), bytes.size());
        if (written <= 0)
            return file.errorString();
        bytes = bytes.sliced(written);
    }
    return {};
}

} // namespace

QString ExportDevices(const QString& path, ExportFormat format, const std::vector<DeviceRow>& rows)
{
    // QSaveFile (Qt 6.4) does not see every failed write: a buffered write that fails only as it
    // is flushed, and a failed sync, still let commit() rename the cut-off temporary file over the
    // former one and report success. So the file is written unbuffered, every byte or a reason,
    // synced (which reports what the file system could not store after all), and only then
    // committed; on any failure cancelWriting() makes the QSaveFile remove its temporary file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return file.errorString();
    QString reason = WriteAll(file, ExportText(format, rows));
    if (reason.isEmpty() && !file.flush())
        reason = file.errorString();
    if (reason.isEmpty() && ::fsync(file.handle()) != 0)
        reason = qt_error_string(errno);
    if (!reason.isEmpty()) {
        file.cancelWriting();
        return reason;
    }
    if (!file.commit())
        return file.errorString();
    return {};
}

QString ExportDevicesShowingFailure(QWidget* parent, const QString& path, const std::vector<DeviceRow>& rows)
{
    const QString reason = ExportDevices(path, ExportFormatFor(path), rows);
    if (!reason.isEmpty()) {
        auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Export list"),
                                    QStringLiteral("The list could not be written to %1:\n%2")
                                        .arg(QDir::toNativeSeparators(path), reason),
                                    QMessageBox::Ok, parent);
        box->setObjectName(QStringLiteral("ExportFailed"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    }
    return reason;
}

QString ExportFormatName(ExportFormat format)
{
    switch (format) {
    case ExportFormat::JsonLines: return QStringLiteral("jsonl");
    case ExportFormat::JsonArray: return QStringLiteral("json");
    case ExportFormat::Csv: break;
    }
    return QStringLiteral("csv");
}

ExportFormat ExportFormatNamed(const QString& name)
{
    if (name == u"jsonl")
        return ExportFormat::JsonLines;
    if (name == u"json")
        return ExportFormat::JsonArray;
    return ExportFormat::Csv;
}

QString AskExportPath(QWidget* parent, RememberedChoices& remembered)
{
    const std::pair<QString, ExportFormat> filters[] = {
        {QStringLiteral("CSV (*.csv)"), ExportFormat::Csv},
        {QStringLiteral("JSON lines (*.jsonl *.ndjson)"), ExportFormat::JsonLines},
        {QStringLiteral("JSON (*.json)"), ExportFormat::JsonArray},
    };
    QStringList names;
    const ExportFormat lastFormat = ExportFormatNamed(remembered.exportFormat);
    QString chosen = filters[0].first;
    for (const auto& filter : filters) {
        names << filter.first;
        if (filter.second == lastFormat)
            chosen = filter.first;
    }
    const QString start = QDir(remembered.exportFolder.isEmpty() ? QDir::currentPath() : remembered.exportFolder)
                              .filePath(QStringLiteral("devices.") + ExportFormatName(lastFormat));
    const QString path = QFileDialog::getSaveFileName(parent, QStringLiteral("Export list"), start, names.join(u";;"),
                                                      &chosen);
    if (path.isEmpty())
        return path;
    const qsizetype filter = std::max<qsizetype>(0, names.indexOf(chosen));
    const QString named = WithExportSuffix(path, filters[filter].second);
    remembered.exportFolder = QFileInfo(named).absolutePath();
    remembered.exportFormat = ExportFormatName(ExportFormatFor(named));
    return named;
}

} // namespace morv
