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
    for (int column = 0; column < DeviceListModel::ColumnCount; ++column)
        fields << EscapeControlCharacters(FieldText(row, column));
    return fields.join(u'\t');
}

void CopyToClipboard(const DeviceRow& row, CopyWhat what)
{
    QGuiApplication::clipboard()->setText(CopyText(row, what));
}

} // namespace morv
