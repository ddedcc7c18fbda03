/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// The device list's columns. The MAC address, IP address, netmask and link columns are always at
// least as wide as their longest possible text, so that none is ever cut short; the module name column
// takes whatever width is left, and at least its caption's.
class QTableView;

namespace morv {

// The width that `column` (a DeviceListModel::Column) of `view` needs for its longest possible
// text (12 hexadecimal digits; a dotted quad of 15 characters; a link name of 15 characters) and
// for its caption with a sort arrow, whichever is wider. For the module name column: its caption.
int DeviceColumnWidth(const QTableView& view, int column);

// Gives the columns of `view` those widths: the fixed ones as they are, the module name column
// stretched over the rest of the list's width.
void ArrangeDeviceColumns(QTableView& view);

// Keeps every column but the module name's from being made narrower than DeviceColumnWidth (a
// drag of its edge, a width restored from another font); wider is the operator's choice.
void KeepDeviceColumnsWhole(QTableView& view);

// The outer width `view` needs to show every column so, with room for a vertical scroll bar.
int DeviceListWidth(const QTableView& view);

} // namespace morv
