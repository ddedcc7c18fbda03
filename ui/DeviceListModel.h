/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// The rows of the device list: one per MAC address, the newest on top.
// Rows are kept oldest first and shown in reverse, so putting a row on top is an append, and a
// hash from MAC text to row finds a listed device without scanning the list. New rows can be
// shown in batches (setBatchInterval): a view then lays out and paints once per batch, not once
// per answer. Together this keeps 10,000 devices answering one discovery cheap.
// Sorting by a column is DeviceSortModel's, a proxy in front of this model: this model keeps the
// order of arrival that the list shows until a column is chosen.
#include "protocol/addressholders.h"
#include "protocol/attributes.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QSet>
#include <QString>
#include <QTimer>

#include <functional>
#include <vector>

namespace morv {

// The texts as the device sent them (decoded, not escaped); the list and the clipboard show them
// escaped (EscapeControlCharacters), an export writes them as they are.
struct DeviceRow {
    QString mac;     // the row's caption and identity
    QString module;
    QString ip;
    QString netmask;
    QString link;    // the interface the device's answer arrived on; empty when not known
    // While the window keeps searching: the device's last answer (ms since the epoch, 0 when not
    // known) and whether it is gone (it missed the rounds that decide so).
    qint64 lastSeen{};
    bool gone{};
};

// The row of a discovered device: its texts as the window shows device texts.
DeviceRow ToDeviceRow(const DiscoveredDevice& device);

// The row's text in `column` (a DeviceListModel::Column); empty for any other number.
QString FieldText(const DeviceRow& row, int column);

class DeviceListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The device's own fields, then when it answered last ("4 s ago"; empty until known).
    enum Column { ColumnMac, ColumnModule, ColumnIp, ColumnNetmask, ColumnLink, ColumnLastSeen, ColumnCount };

    explicit DeviceListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Puts `row` on top unless a row with its MAC text is listed; true when it was added.
    // With a batch interval the row is listed at once but shown with the next batch.
    bool prependIfNew(DeviceRow row);
    bool contains(const QString& mac) const { return indexOfMac_.contains(mac); }
    // The listed row of `mac`, shown or waiting; null when none is.
    const DeviceRow* find(const QString& mac) const;
    // A listed row's link (the link of its device's latest answer) and its address (what the
    // device holds, read back after a set); false when no row has that MAC text.
    bool setLink(const QString& mac, const QString& link);
    bool setAddress(const QString& mac, const QString& ip, const QString& netmask);
    // A listed row takes the values of `row` (its module, address, netmask and link), as a later
    // answer of its device tells them; false when no row has its MAC text.
    bool update(const DeviceRow& row);
    // Marks the row of `mac` as sharing its IP address with another listed device (a discovery
    // found them holding the same one). While another listed row holds the same address, the
    // row's cells get a warning background and a tooltip naming the others.
    void markShared(const QString& mac);
    // True when the row shown at `row` is marked and shares its address now.
    bool sharesAddress(int row) const;
    // Marks the row of `mac` as answered for by two devices (a discovery heard the MAC with
    // `values`, each set once): its cells get the warning background and `reason` as tooltip.
    void markSameMac(const QString& mac, std::vector<DeviceRow> values, const QString& reason);
    // The values heard for `mac` when it is so marked; empty otherwise.
    std::vector<DeviceRow> sameMacValues(const QString& mac) const;
    // Rows listed, shown or still waiting for their batch.
    qsizetype listedCount() const { return static_cast<qsizetype>(rows_.size() + waiting_.size()); }
    // The row shown at `row` (0 is the top); `row` must be below rowCount().
    const DeviceRow& rowAt(int row) const;
    void clear();

    // Keeping search: the row of `mac` answered at `ms` (since the epoch) and is not gone; false
    // when no row has that MAC text.
    bool setSeen(const QString& mac, qint64 ms);
    // The same without telling the view, for many rows at once: refreshLastSeen follows.
    bool noteSeen(const QString& mac, qint64 ms);
    // The row of `mac` is gone: grey, with a tooltip that says since when it was not seen.
    bool setGone(const QString& mac);
    qsizetype goneCount() const { return gone_; }
    // Takes the gone rows out of the list; returns how many.
    qsizetype removeGone();
    // The wall clock the "Last seen" column counts from (ms since the epoch); tests set their own.
    void setClock(std::function<qint64()> clock);
    // Tells the view that every "Last seen" text moved on (a second passed).
    void refreshLastSeen();

    // 0 (the default) shows every row as it comes; otherwise new rows are shown together at most
    // this many milliseconds after the first of them came.
    void setBatchInterval(int milliseconds);
    // Shows the rows waiting for their batch now.
    void showWaitingRows();

private:
    DeviceRow* rowOf(const QString& mac);
    // Gives `row` the address `ip`, keeping the holders of each address.
    void moveAddress(DeviceRow& row, const QString& ip);
    // Tells the view that the row of `mac` changed, when it is shown.
    void rowChanged(const QString& mac);
    bool Shares(const DeviceRow& row) const;
    QString SharedText(const DeviceRow& row) const;

    std::vector<DeviceRow> rows_;          // shown, oldest first; the view sees them newest first
    std::vector<DeviceRow> waiting_;       // listed, not shown yet, oldest first
    QHash<QString, qsizetype> indexOfMac_; // MAC text -> index in rows_ (once shown)
    // Which listed rows hold which address: the same account a discovery keeps for its reports.
    AddressHolders<QString> holders_;
    QSet<QString> marked_;                 // MAC texts marked by markShared
    struct SameMac {
        std::vector<DeviceRow> values;
        QString reason;
    };
    QHash<QString, SameMac> sameMac_; // MAC texts marked by markSameMac
    int batchInterval_ = 0;
    QTimer batchTimer_;
    qsizetype gone_ = 0;                   // listed rows that are gone
    std::function<qint64()> clock_;
};

} // namespace morv
