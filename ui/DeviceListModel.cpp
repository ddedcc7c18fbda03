// SPDX-License-Identifier: Apache-2.0
#include "ui/DeviceListModel.h"

#include "protocol/devicetext.h"
#include "ui/DeviceListText.h"
#include "ui/RowColors.h"

#include <QColor>
#include <QDateTime>
#include <QStringList>

#include <utility>

namespace morv {

// Holds the listed devices in order of arrival and serves them to Qt's views with the newest
// first. A new row enters waiting_ and moves to rows_ with its batch; the positions in indexOfMac_
// run through rows_ and on into waiting_, so a row keeps its number when it is shown. The setters
// find their row by MAC text, change it in place and report it to the view if it is shown.
// holders_ has to follow each change of address, since the warning colours and tool tips are
// worked out from it when the view asks.
DeviceRow ToDeviceRow(const DiscoveredDevice& device)
{
    return DeviceRow{DeviceTextToQString(device.mac), DeviceTextToQString(device.module),
                     DeviceTextToQString(device.ip), DeviceTextToQString(device.netmask),
                     DeviceTextToQString(device.link)};
}

// ColumnLastSeen gives the empty text as well: its text depends on the clock, so data makes it.
QString FieldText(const DeviceRow& row, int column)
{
    switch (column) {
    case DeviceListModel::ColumnMac: return row.mac;
    case DeviceListModel::ColumnModule: return row.module;
    case DeviceListModel::ColumnIp: return row.ip;
    case DeviceListModel::ColumnNetmask: return row.netmask;
    case DeviceListModel::ColumnLink: return row.link;
    default: return {};
    }
}

DeviceListModel::DeviceListModel(QObject* parent) : QAbstractTableModel(parent)
{
    clock_ = [] { return QDateTime::currentMSecsSinceEpoch(); };
    // Single shot, because prependIfNew starts the timer anew with the first row of each batch.
    batchTimer_.setSingleShot(true);
    connect(&batchTimer_, &QTimer::timeout, this, &DeviceListModel::showWaitingRows);
}

void DeviceListModel::setBatchInterval(int milliseconds)
{
    // A timer that is already running keeps its old interval; a new positive one counts from the
    // next batch on.
    batchInterval_ = milliseconds;
    if (batchInterval_ <= 0)
        showWaitingRows();
}

int DeviceListModel::rowCount(const QModelIndex& parent) const
{
    // A table's cells have no children, so a valid parent has no rows. Waiting rows are not
    // counted until their batch is inserted.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int DeviceListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

const DeviceRow& DeviceListModel::rowAt(int row) const
{
    // With five rows, row 0 is rows_[4] and row 4 is rows_[0]. A row outside the list would wrap
    // around in the unsigned arithmetic and read past the vector.
    return rows_[rows_.size() - 1 - static_cast<size_t>(row)];
}

QVariant DeviceListModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    const DeviceRow& row = rowAt(index.row());
    // Comes before the reasons of a mark, so a row both gone and marked says in its tool tip since
    // when it was not seen; its accessible description still gives the reasons.
    if (row.gone && role == Qt::ToolTipRole)
        return QStringLiteral("not seen since %1").arg(QDateTime::fromMSecsSinceEpoch(row.lastSeen).toString(QStringLiteral("HH:mm:ss")));
    if (index.column() == ColumnLastSeen && role == Qt::DisplayRole)
        return row.lastSeen == 0 ? QString() : LastSeenText(clock_() - row.lastSeen);
    // Looked up only for the roles that need it: the texts are asked for far more often.
    const auto marked = [&] { return Shares(row) || sameMac_.contains(row.mac); };
    if (role == Qt::BackgroundRole || role == Qt::ForegroundRole) {
        // Amber for a shared address or MAC, muted text for a device gone, each with text of AA
        // contrast under the application's palette, light or dark.
        const RowMark mark = marked() ? RowMark::Shared : row.gone ? RowMark::Gone : RowMark::None;
        // The shared mark outranks the gone one. An empty variant leaves the cell to the view's
        // own colours.
        if (mark == RowMark::None)
            return {};
        const RowColors colors = MarkedRowColors(mark);
        return role == Qt::BackgroundRole ? colors.background : colors.foreground;
    }
    if (role == Qt::AccessibleTextRole) {
        // A screen reader reads the whole row in every cell, as whole rows are what is selected.
        QStringList fields;
        for (const int column : {ColumnMac, ColumnModule, ColumnIp, ColumnNetmask, ColumnLink})
            fields << EscapeControlCharacters(FieldText(row, column));
        return fields.join(QStringLiteral(", "));
    }
    // Why the row is marked: its tool tip, and its description for screen readers.
    if ((role == Qt::ToolTipRole || role == Qt::AccessibleDescriptionRole) && marked()) {
        QStringList reasons;
        // Both reasons can hold at once, and each then gets a line of its own.
        if (const auto same = sameMac_.constFind(row.mac); same != sameMac_.cend())
            reasons << same->reason;
        if (Shares(row))
            reasons << SharedText(row);
        return reasons.join(u'\n');
    }
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    // Shown as morvctl shows device texts: nothing a device sends acts on the list or reorders it.
    // The tool tip holds the whole text where a narrow column cuts it short.
    return EscapeControlCharacters(FieldText(row, index.column()));
}

QVariant DeviceListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case ColumnMac: return QStringLiteral("MAC Address");
    case ColumnModule: return QStringLiteral("Module Name");
    case ColumnIp: return QStringLiteral("IP Address");
    case ColumnNetmask: return QStringLiteral("NetMask");
    case ColumnLink: return QStringLiteral("Link");
    case ColumnLastSeen: return QStringLiteral("Last seen");
    default: return {};
    }
}

Qt::ItemFlags DeviceListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Selectable, never editable, never a parent.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

bool DeviceListModel::prependIfNew(DeviceRow row)
{
    if (indexOfMac_.contains(row.mac))
        return false;
    // The position is the count before the row is added: with 3 shown and 2 waiting, the new row
    // gets 5. This line and the next have to come before the push, which changes the count and
    // moves the row's texts away.
    indexOfMac_.insert(row.mac, listedCount());
    holders_.Add(row.mac, row.ip);
    waiting_.push_back(std::move(row));
    // A running timer is not started again: if each row restarted it, a steady stream of answers
    // would put off the batch for as long as it lasted.
    if (batchInterval_ <= 0)
        showWaitingRows();
    else if (!batchTimer_.isActive())
        batchTimer_.start(batchInterval_);
    return true;
}

void DeviceListModel::showWaitingRows()
{
    batchTimer_.stop();
    // Nothing may be waiting when the timer fires, for instance after removeGone took the waiting
    // rows out, and an insertion of no rows must not be announced.
    if (waiting_.empty())
        return;
    // The newest waiting row goes on top, the oldest just above the rows already shown.
    beginInsertRows(QModelIndex(), 0, static_cast<int>(waiting_.size()) - 1);
    // Appending in the same order keeps the positions in indexOfMac_ true: with 3 rows shown,
    // position 3 was waiting_[0] and is now rows_[3].
    rows_.insert(rows_.end(), std::make_move_iterator(waiting_.begin()), std::make_move_iterator(waiting_.end()));
    waiting_.clear();
    endInsertRows();
}

const DeviceRow* DeviceListModel::find(const QString& mac) const
{
    const auto index = indexOfMac_.constFind(mac);
    if (index == indexOfMac_.constEnd())
        return nullptr;
    const auto at = static_cast<size_t>(*index);
    // With 3 rows shown, position 4 is waiting_[1]. The pointer holds only until rows are added,
    // shown or removed, as the vectors may then move their elements.
    return at < rows_.size() ? &rows_[at] : &waiting_[at - rows_.size()];
}

DeviceRow* DeviceListModel::rowOf(const QString& mac)
{
    return const_cast<DeviceRow*>(std::as_const(*this).find(mac));
}

void DeviceListModel::rowChanged(const QString& mac)
{
    const auto index = indexOfMac_.constFind(mac);
    if (index == indexOfMac_.constEnd() || static_cast<size_t>(*index) >= rows_.size())
        return; // waiting rows are shown as they are when their batch comes
    // The reverse of rowAt: of five rows, the one stored at position 4 is shown as row 0.
    const int shown = static_cast<int>(rows_.size() - 1 - static_cast<size_t>(*index));
    emit dataChanged(this->index(shown, 0), this->index(shown, ColumnCount - 1));
}

bool DeviceListModel::setLink(const QString& mac, const QString& link)
{
    DeviceRow* row = rowOf(mac);
    if (!row)
        return false;
    if (row->link != link) {
        row->link = link;
        rowChanged(mac);
    }
    // True says that the row is listed, not that its link changed.
    return true;
}

bool DeviceListModel::setAddress(const QString& mac, const QString& ip, const QString& netmask)
{
    DeviceRow* row = rowOf(mac);
    if (!row)
        return false;
    if (row->ip == ip && row->netmask == netmask)
        return true;
    moveAddress(*row, ip);
    row->netmask = netmask;
    rowChanged(mac);
    return true;
}

bool DeviceListModel::update(const DeviceRow& values)
{
    DeviceRow* row = rowOf(values.mac);
    if (!row)
        return false;
    // Only these four fields are taken over; lastSeen and gone in `values` are ignored. Equal
    // values are not reported to the view, which saves a repaint for each repeated answer.
    if (row->module == values.module && row->ip == values.ip && row->netmask == values.netmask
        && row->link == values.link)
        return true;
    moveAddress(*row, values.ip);
    row->module = values.module;
    row->netmask = values.netmask;
    row->link = values.link;
    rowChanged(values.mac);
    return true;
}

void DeviceListModel::moveAddress(DeviceRow& row, const QString& ip)
{
    if (row.ip == ip)
        return;
    // Has to run before row.ip is overwritten, as it needs the old address to take the row away
    // from.
    holders_.Move(row.mac, row.ip, ip);
    row.ip = ip;
}

void DeviceListModel::markShared(const QString& mac)
{
    if (!indexOfMac_.contains(mac) || marked_.contains(mac))
        return;
    marked_.insert(mac);
    rowChanged(mac);
}

void DeviceListModel::markSameMac(const QString& mac, std::vector<DeviceRow> values, const QString& reason)
{
    if (!indexOfMac_.contains(mac))
        return;
    // A later call for the same MAC replaces the earlier values and reason.
    sameMac_.insert(mac, {std::move(values), reason});
    rowChanged(mac);
}

std::vector<DeviceRow> DeviceListModel::sameMacValues(const QString& mac) const
{
    const auto same = sameMac_.constFind(mac);
    return same != sameMac_.cend() ? same->values : std::vector<DeviceRow>();
}

bool DeviceListModel::Shares(const DeviceRow& row) const
{
    // The mark alone is not enough: once the other holder moves to another address the count falls
    // to 1 and the warning goes, and it returns if they meet again.
    return marked_.contains(row.mac) && holders_.Count(row.ip) > 1;
}

bool DeviceListModel::sharesAddress(int row) const
{
    return Shares(rowAt(row));
}

QString DeviceListModel::SharedText(const DeviceRow& row) const
{
    const std::vector<QString> others = holders_.Others(row.ip, row.mac);
    // Both texts go into one arg call, which fills the places in a single pass, so a %2 inside an
    // address is not taken for a place to fill.
    return QStringLiteral("IP address %1 is also held by %2")
        .arg(row.ip, QStringList(others.begin(), others.end()).join(QStringLiteral(", ")));
}

void DeviceListModel::clear()
{
    // Stopped so that a batch begun before the clearing does not cut short the first one after it.
    batchTimer_.stop();
    waiting_.clear();
    indexOfMac_.clear();
    holders_.Clear();
    marked_.clear();
    sameMac_.clear();
    gone_ = 0;
    // Rows that were only waiting were never announced, so the view has nothing to reset.
    if (rows_.empty())
        return;
    beginResetModel();
    rows_.clear();
    endResetModel();
}

bool DeviceListModel::setSeen(const QString& mac, qint64 ms)
{
    DeviceRow* row = rowOf(mac);
    if (!row)
        return false;
    // Looked at before the flag is cleared, so that gone_ stays the number of rows whose flag is
    // set.
    if (row->gone)
        --gone_;
    row->gone = false;
    row->lastSeen = ms;
    rowChanged(mac);
    return true;
}

bool DeviceListModel::noteSeen(const QString& mac, qint64 ms)
{
    DeviceRow* row = rowOf(mac);
    if (!row)
        return false;
    // Only the time is written: `gone` and gone_ stay as they are, so a row that is gone needs
    // setSeen to come back.
    row->lastSeen = ms;
    return true;
}

bool DeviceListModel::setGone(const QString& mac)
{
    DeviceRow* row = rowOf(mac);
    if (!row)
        return false;
    // A second call for the same row must not count it twice.
    if (!row->gone) {
        row->gone = true;
        ++gone_;
        rowChanged(mac);
    }
    return true;
}

qsizetype DeviceListModel::removeGone()
{
    if (gone_ == 0)
        return 0;
    const qsizetype removed = gone_;
    // Rows are stored by their place of arrival: taking some out renumbers the rest, so the list
    // is laid out anew (a rare, deliberate act of the operator).
    beginResetModel();
    const auto isGone = [](const DeviceRow& row) { return row.gone; };
    std::erase_if(rows_, isGone);
    std::erase_if(waiting_, isGone);
    indexOfMac_.clear();
    holders_.Clear();
    // Numbers run through rows_ and then on through waiting_, as find reads them. If B of A, B, C
    // is taken out, C goes from position 2 to 1. The holders are counted anew from the same walk.
    qsizetype at = 0;
    for (const std::vector<DeviceRow>* list : {&rows_, &waiting_}) {
        for (const DeviceRow& row : *list) {
            indexOfMac_.insert(row.mac, at++);
            holders_.Add(row.mac, row.ip);
        }
    }
    for (auto mark = marked_.begin(); mark != marked_.end();)
        mark = indexOfMac_.contains(*mark) ? std::next(mark) : marked_.erase(mark);
    gone_ = 0;
    endResetModel();
    return removed;
}

void DeviceListModel::setClock(std::function<qint64()> clock)
{
    // data calls the clock for each row with a known time, so it must not be an empty function.
    clock_ = std::move(clock);
}

void DeviceListModel::refreshLastSeen()
{
    // An empty list has no last row to name. Only the display role of one column is reported, so
    // the view need not ask for colours and tool tips again.
    if (!rows_.empty())
        emit dataChanged(index(0, ColumnLastSeen), index(static_cast<int>(rows_.size()) - 1, ColumnLastSeen),
                         {Qt::DisplayRole});
}

} // namespace morv
