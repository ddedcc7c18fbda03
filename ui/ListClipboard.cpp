// SPDX-License-Identifier: Apache-2.0
#include "ui/ListClipboard.h"

#include "protocol/devicetext.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QStringList>

namespace morv {

QString CopyText(const DeviceRow& row, CopyWhat what)
{
    switch (what) {
    case CopyWhat::Mac: return EscapeControlCharacters(row.mac);
    case CopyWhat::Ip: return EscapeControlCharacters(row.ip);
    case CopyWhat::Row: break;
    }
    QStringList fields;
    // The device's own fields: when it was last seen is the window's, not the device's.
    for (int column = 0; column <= DeviceListModel::ColumnLink; ++column)
        fields << EscapeControlCharacters(FieldText(row, column));
    return fields.join(u'\t');
}

void CopyToClipboard(const DeviceRow& row, CopyWhat what)
{
    QGuiApplication::clipboard()->setText(CopyText(row, what));
}

} // namespace morv
