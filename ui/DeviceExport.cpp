#include "ui/DeviceExport.h"

#include "protocol/devicetext.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QSaveFile>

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

QString AskExportPath(QWidget* parent)
{
    const QString csv = QStringLiteral("CSV (*.csv)");
    const QString json = QStringLiteral("JSON lines (*.jsonl)");
    QString filter = csv;
    QString path = QFileDialog::getSaveFileName(parent, QStringLiteral("Export list"), QStringLiteral("devices.csv"),
                                                csv + QStringLiteral(";;") + json, &filter);
    if (path.isEmpty())
        return path;
    if (QFileInfo(path).suffix().isEmpty())
        path += filter == json ? QStringLiteral(".jsonl") : QStringLiteral(".csv");
    return path;
}

} // namespace morv
