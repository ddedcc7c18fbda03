#include "ui/DeviceListModel.h"

#include "protocol/devicetext.h"

namespace morv {

DeviceRow ToDeviceRow(const DiscoveredDevice& device)
{
    return DeviceRow{DeviceTextToQString(device.mac), DeviceTextToQString(device.module),
                     DeviceTextToQString(device.ip), DeviceTextToQString(device.netmask),
                     DeviceTextToQString(device.link)};
}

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
    batchTimer_.setSingleShot(true);
    connect(&batchTimer_, &QTimer::timeout, this, &DeviceListModel::showWaitingRows);
}

void DeviceListModel::setBatchInterval(int milliseconds)
{
    batchInterval_ = milliseconds;
    if (batchInterval_ <= 0)
        showWaitingRows();
}

int DeviceListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int DeviceListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

const DeviceRow& DeviceListModel::rowAt(int row) const
{
    return rows_[rows_.size() - 1 - static_cast<size_t>(row)];
}

QVariant DeviceListModel::data(const QModelIndex& index, int role) const
{
    if ((role != Qt::DisplayRole && role != Qt::ToolTipRole) || !checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    // Shown as morvctl shows device texts: nothing a device sends acts on the list or reorders it.
    // The tool tip holds the whole text where a narrow column cuts it short.
    return EscapeControlCharacters(FieldText(rowAt(index.row()), index.column()));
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
    indexOfMac_.insert(row.mac, listedCount());
    waiting_.push_back(std::move(row));
    if (batchInterval_ <= 0)
        showWaitingRows();
    else if (!batchTimer_.isActive())
        batchTimer_.start(batchInterval_);
    return true;
}

void DeviceListModel::showWaitingRows()
{
    batchTimer_.stop();
    if (waiting_.empty())
        return;
    // The newest waiting row goes on top, the oldest just above the rows already shown.
    beginInsertRows(QModelIndex(), 0, static_cast<int>(waiting_.size()) - 1);
    rows_.insert(rows_.end(), std::make_move_iterator(waiting_.begin()), std::make_move_iterator(waiting_.end()));
    waiting_.clear();
    endInsertRows();
}

void DeviceListModel::clear()
{
    batchTimer_.stop();
    waiting_.clear();
    indexOfMac_.clear();
    if (rows_.empty())
        return;
    beginResetModel();
    rows_.clear();
    endResetModel();
}

} // namespace morv
