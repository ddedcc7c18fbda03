// SPDX-License-Identifier: Apache-2.0
#include "ui/DeviceSortModel.h"

#include "ui/DeviceListText.h"

namespace morv {

DeviceSortModel::DeviceSortModel(DeviceListModel* devices, QObject* parent)
    : QSortFilterProxyModel(parent), devices_(devices)
{
    setSourceModel(devices_);
    // Rows that come while the list is sorted go to their place at once.
    setDynamicSortFilter(true);
}

const DeviceRow& DeviceSortModel::rowAt(int row) const
{
    return devices_->rowAt(mapToSource(index(row, 0)).row());
}

bool DeviceSortModel::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    // Compares the rows' fields directly: no QVariant per comparison. Equal keys put the newer
    // device first (a lower source row), so the order never depends on an earlier sort, and the
    // reversed order is the exact reverse.
    const int order = CompareDevices(devices_->rowAt(left.row()), devices_->rowAt(right.row()), left.column());
    return order != 0 ? order < 0 : left.row() < right.row();
}

} // namespace morv
