// SPDX-License-Identifier: Apache-2.0
#include "ui/WindowSettings.h"

#include "ui/DeviceListModel.h"
#include "ui/LinkChoice.h"
#include "ui/MorvDiag.h"
#include "ui/MorvLayout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QSettings>
#include <QStandardPaths>
#include <QTableView>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>

namespace morv {

namespace {

// The file's format: a file without it was not written by this program (or is damaged).
constexpr int SettingsFormat = 1;
const QString FormatKey = QStringLiteral("morv/format");
// The part before the slash becomes the section in the INI file. Renaming one of the keys below
// makes older files look as if they lacked the value, which is not damage: the default stays,
// without a log line.
const QString GeometryKey = QStringLiteral("window/geometry");
const QString StateKey = QStringLiteral("window/state");
// Listed by place from left to right, each entry being the logical index of the column shown
// there; the widths are listed by logical index instead.
const QString OrderKey = QStringLiteral("list/order");
const QString WidthsKey = QStringLiteral("list/widths");
const QString SortColumnKey = QStringLiteral("list/sortColumn");
const QString SortOrderKey = QStringLiteral("list/sortOrder");
const QString LinkKey = QStringLiteral("link/name");
const QString ExportFolderKey = QStringLiteral("export/folder");
const QString ExportFormatKey = QStringLiteral("export/format");
const QString AssignNetmaskKey = QStringLiteral("assign/netmask");

// A list of whole numbers, each within [low, high]; nothing when any is not.
std::optional<QList<int>> Numbers(const QVariant& value, int low, int high)
{
    // An absent or empty value gives an empty list, not nullopt, so callers must check the size
    // too. Within 0 to 4, both "0, x" and "0, 5" give nothing.
    QList<int> numbers;
    for (const QString& text : value.toStringList()) {
        bool ok = false;
        const int number = text.toInt(&ok);
        if (!ok || number < low || number > high)
            return std::nullopt;
        numbers.append(number);
    }
    return numbers;
}

QStringList Texts(const QList<int>& numbers)
{
    // Stored as texts because QSettings would write a QList<int> to the INI file in serialized
    // form; Numbers() reads these back.
    QStringList texts;
    for (const int number : numbers)
        texts << QString::number(number);
    return texts;
}

// The list's column order, widths and sort from `settings`; false when a value is damaged.
bool RestoreColumns(QTableView& list, const QSettings& settings)
{
    QHeaderView& header = *list.horizontalHeader();
    const int count = header.count();
    // A damaged value only clears this flag, so the values after it are still applied.
    bool whole = true;
    if (settings.contains(OrderKey)) {
        // A permutation of the columns this window has (a file of a version with other columns
        // is left aside).
        const std::optional<QList<int>> order = Numbers(settings.value(OrderKey), 0, count - 1);
        // With each number within 0 to count - 1, `count` distinct ones must be a permutation. For
        // three columns, "0, 0, 2" has the right size but only two distinct numbers, and is
        // refused.
        if (order && order->size() == count && std::set<int>(order->begin(), order->end()).size() == size_t(count)) {
            // Places are settled from the left, so the wanted column stands at `visual` or to its
            // right, and moving it leaves the settled ones alone. From 0, 1, 2 to 2, 0, 1: column
            // 2 moves from place 2 to place 0, and the next two steps move nothing.
            for (int visual = 0; visual < count; ++visual)
                header.moveSection(header.visualIndex(order->at(visual)), visual);
        } else {
            whole = false;
        }
    }
    if (settings.contains(WidthsKey)) {
        // 0 for a column hidden when the file was written ("Last seen", shown only while the
        // window keeps searching): it keeps the width it has.
        const std::optional<QList<int>> widths = Numbers(settings.value(WidthsKey), 0, 100000);
        if (widths && widths->size() == count) {
            // Never narrower than the column's longest text at today's font; the module name
            // column follows the window.
            for (int column = 0; column < count; ++column) {
                // A stored 80 becomes 95 where the text needs 95; a stored 120 stays.
                if (header.sectionResizeMode(column) != QHeaderView::Stretch && widths->at(column) > 0
                    && !header.isSectionHidden(column))
                    header.resizeSection(column, std::max(widths->at(column), DeviceColumnWidth(list, column)));
            }
        } else {
            whole = false;
        }
    }
    if (settings.contains(SortColumnKey)) {
        bool ok = false;
        const int column = settings.value(SortColumnKey).toInt(&ok);
        const QString order = settings.value(SortOrderKey).toString();
        // Column -1 means no sorted column: it is accepted and leaves the list's sort as it is,
        // but still needs a valid order word. A missing order reads as empty text and counts as
        // damage.
        if (ok && column >= -1 && column < count && (order == u"ascending" || order == u"descending")) {
            if (column >= 0)
                list.sortByColumn(column, order == u"ascending" ? Qt::AscendingOrder : Qt::DescendingOrder);
        } else {
            whole = false;
        }
    }
    return whole;
}

QString FileProblem(const QString& path)
{
    // Opened only to learn the system's reason in words, which the status of QSettings does not
    // give.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("it cannot be read: ") + file.errorString();
    return {};
}

} // namespace

QString DefaultSettingsPath()
{
    // The generic location carries no application name, so the program's own folder is added here.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/morv/morv.conf");
}

bool ResetSettingsRequested(int argc, const char* const* argv)
{
    // Only looks: the argument stays in argv, and removing the settings file is left to the
    // caller, which must do so before the window restores from it.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--reset-settings") == 0)
            return true;
    }
    return false;
}

QStringList RestoreWindowSettings(TTheMorv& window, const QString& path)
{
    QStringList lines;
    // No file, as on a first run or after a reset, is not a problem and gets no log line.
    if (!QFileInfo::exists(path))
        return lines;
    QString problem = FileProblem(path);
    // QSettings can be neither copied nor assigned, so it is built in place, and only once the
    // file proves readable.
    std::optional<QSettings> settings;
    if (problem.isEmpty()) {
        settings.emplace(path, QSettings::IniFormat);
        // A missing format key reads as 0, which differs from SettingsFormat and so is refused
        // like a wrong number.
        if (settings->status() != QSettings::NoError || settings->value(FormatKey).toInt() != SettingsFormat)
            problem = QStringLiteral("it is damaged");
    }
    if (problem.isEmpty()) {
        // Each restoring call below stands to the left of `&& whole`, so that it runs even when an
        // earlier value was damaged; the other way round, && would skip it.
        bool whole = true;
        // What a value cannot be taken for is left at its default, and the file counts as damaged.
        if (settings->contains(GeometryKey))
            whole = window.restoreGeometry(settings->value(GeometryKey).toByteArray()) && whole;
        if (settings->contains(StateKey))
            whole = window.restoreState(settings->value(StateKey).toByteArray()) && whole;
        whole = RestoreColumns(*window.LV_Morv, *settings) && whole;
        const QString format = settings->value(ExportFormatKey).toString();
        // Empty covers a file without the key.
        if (format.isEmpty() || format == u"csv" || format == u"jsonl" || format == u"json")
            window.remembered.exportFormat = format;
        else
            whole = false;
        window.remembered.exportFolder = settings->value(ExportFolderKey).toString();
        window.remembered.assignNetmask = settings->value(AssignNetmaskKey).toString();
        const QString link = settings->value(LinkKey).toString();
        if (!link.isEmpty()) {
            // findData() gives -1 for a link that is gone. That is not damage, so `whole` stays as
            // it is and only a log line tells of it.
            const int at = window.CB_Link->findData(link);
            if (at >= 0)
                window.CB_Link->setCurrentIndex(at);
            else
                lines << QStringLiteral("The link %1 chosen last time is not there; All links are used.").arg(link);
        }
        if (!whole)
            problem = QStringLiteral("some of its values are damaged");
    }
    // Prepended to stand before the line about a missing link. The two-text arg() fills both
    // markers at once, so a "%2" within the path is not taken for a marker.
    if (!problem.isEmpty())
        lines.prepend(QStringLiteral("The settings file %1 is ignored (%2); the defaults are used, and it is written "
                                     "anew on exit.")
                          .arg(QDir::toNativeSeparators(path), problem));
    return lines;
}

QString SaveWindowSettings(const TTheMorv& window, const QString& path)
{
    const QFileInfo info(path);
    // mkpath() also succeeds when the folder is already there.
    if (!QDir().mkpath(info.absolutePath()))
        return QStringLiteral("cannot make the folder ") + info.absolutePath();
    // Written whole to a file beside it, which then takes the settings file's place in one step.
    const QString fresh = path + QStringLiteral(".new");
    // QSettings would read a file left by an interrupted save and keep its old keys among the new
    // ones.
    QFile::remove(fresh);
    {
        // The block ends this object before the rename, so that it has no more to do with the file
        // by then.
        QSettings settings(fresh, QSettings::IniFormat);
        settings.setValue(FormatKey, SettingsFormat);
        settings.setValue(GeometryKey, window.saveGeometry());
        settings.setValue(StateKey, window.saveState());
        const QHeaderView& header = *window.LV_Morv->horizontalHeader();
        QList<int> order;
        QList<int> widths;
        // `i` is read in two ways: as a place for logicalIndex() and as a logical index for
        // sectionSize(). RestoreColumns() expects exactly this; a hidden column's size is 0.
        for (int i = 0; i < header.count(); ++i) {
            order.append(header.logicalIndex(i));
            widths.append(header.sectionSize(i));
        }
        settings.setValue(OrderKey, Texts(order));
        settings.setValue(WidthsKey, Texts(widths));
        settings.setValue(SortColumnKey, header.sortIndicatorSection());
        settings.setValue(SortOrderKey, header.sortIndicatorOrder() == Qt::AscendingOrder ? QStringLiteral("ascending")
                                                                                          : QStringLiteral("descending"));
        settings.setValue(LinkKey, window.CB_Link->linkName());
        settings.setValue(ExportFolderKey, window.remembered.exportFolder);
        settings.setValue(ExportFormatKey, window.remembered.exportFormat);
        settings.setValue(AssignNetmaskKey, window.remembered.assignNetmask);
        // setValue() may change only the copy in memory; writing now lets status() tell of a
        // failure while the former file is still untouched.
        settings.sync();
        if (settings.status() != QSettings::NoError) {
            QFile::remove(fresh);
            return QStringLiteral("cannot write ") + fresh;
        }
    }
    // Both names lie in the same folder, so the rename stays within one file system and replaces
    // the old file in one step; if it fails, the old file remains.
    if (std::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path).constData()) != 0) {
        // Read before QFile::remove(), which may change errno.
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(fresh);
        return QStringLiteral("cannot replace %1: %2").arg(path, reason);
    }
    return {};
}

} // namespace morv
