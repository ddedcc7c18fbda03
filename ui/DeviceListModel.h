#pragma once
// The rows of the device list: one per MAC address, the newest on top.
// Rows are kept oldest first and shown in reverse, so putting a row on top is an append, and a
// hash from MAC text to row finds a listed device without scanning the list. This keeps 10,000
// devices answering one discovery cheap.
#include <QAbstractTableModel>
#include <QHash>
#include <QString>

#include <vector>

namespace morv {

struct DeviceRow {
    QString mac;     // the row's caption and identity
    QString module;
    QString ip;
    QString netmask;
};

class DeviceListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { ColumnMac, ColumnModule, ColumnIp, ColumnNetmask, ColumnCount };

    explicit DeviceListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Puts `row` on top unless a row with its MAC text is listed; true when it was added.
    bool prependIfNew(DeviceRow row);
    bool contains(const QString& mac) const { return indexOfMac_.contains(mac); }
    // The row shown at `row` (0 is the top); `row` must be below rowCount().
    const DeviceRow& rowAt(int row) const;
    void clear();

private:
    std::vector<DeviceRow> rows_;         // oldest first; shown newest first
    QHash<QString, qsizetype> indexOfMac_; // MAC text -> index in rows_
};

} // namespace morv
