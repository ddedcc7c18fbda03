#include "ui/ListClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QStringList>

namespace morv {

QString CopyText(const DeviceRow& row, CopyWhat what)
{
    switch (what) {
    case CopyWhat::Mac: return row.mac;
    case CopyWhat::Ip: return row.ip;
    case CopyWhat::Row: break;
    }
    QStringList fields;
    for (int column = 0; column < DeviceListModel::ColumnCount; ++column) {
        QString field = FieldText(row, column);
        for (QChar& c : field) {
            if (c == u'\t' || c == u'\n' || c == u'\r')
                c = u' ';
        }
        fields << field;
    }
    return fields.join(u'\t');
}

void CopyToClipboard(const DeviceRow& row, CopyWhat what)
{
    QGuiApplication::clipboard()->setText(CopyText(row, what));
}

} // namespace morv
