/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// TTheMorv: the main window. It lists the devices that answer a discovery, copies a selected
// device into the detail fields, sends a device its new IP address and netmask, and reports every
// outcome in the log pane (or, for a failed discovery answer, in a message box).
#include "platform/form.h"
#include "protocol/transport.h"
#include "protocol/devices.h"
#include "ui/DeviceListText.h"
#include "ui/ListClipboard.h"
#include "ui/WindowSettings.h"

#include <QPoint>
#include <QHash>
#include <QPointer>

#include <chrono>
#include <QString>
#include <QTime>

#include <functional>
#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QMessageBox;
class QModelIndex;
class QPlainTextEdit;
class QProgressBar;
class QTimer;
class QPushButton;
class QTableView;

namespace morv {

class AssignDialog;
class DeviceWatch;
struct WatchEvent;
class DeviceListModel;
class DeviceSortModel;
class LinkChoice;

class TTheMorv : public TForm {
    Q_OBJECT
public:
    // Builds the components, then runs FormCreate: by the time the window is shown a discovery
    // is under way.
    explicit TTheMorv(QWidget* parent = nullptr);
    // The same, with what the settings file at `settingsPath` remembers (WindowSettings), written
    // back there when the window closes. The plain constructor remembers nothing between runs.
    explicit TTheMorv(const QString& settingsPath, QWidget* parent = nullptr);
    ~TTheMorv() override;

    // How long a close waits at most for the sets and gets under way.
    inline static constexpr std::chrono::milliseconds CloseWaitLimit{30000};

    // The components of the form, each also under its name as objectName.
    QFrame* Panel1 = nullptr;
    QFrame* Panel2 = nullptr;
    QPushButton* BT_Discover = nullptr;
    QPushButton* BT_Set = nullptr;
    QPushButton* BT_Close = nullptr;
    QTableView* LV_Morv = nullptr;
    QFrame* Panel3 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLineEdit* ED_Mac = nullptr;
    QLineEdit* ED_Mod = nullptr;
    QLineEdit* ED_IP = nullptr;
    QLineEdit* ED_Net = nullptr;
    QPlainTextEdit* Memo_Info = nullptr;
    QLabel* Label5 = nullptr;
    QLineEdit* ED_Pass = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* Clear1 = nullptr;
    QMenuBar* MainMenu1 = nullptr;
    QMenu* File1 = nullptr;
    QAction* Exit1 = nullptr;
    QMenu* About1 = nullptr;
    QAction* About2 = nullptr;
    // Added to the designed form: File > Export list..., the device list's context menu.
    QAction* Export1 = nullptr;
    QMenu* ListMenu = nullptr;
    QAction* CopyMac1 = nullptr;
    QAction* CopyIp1 = nullptr;
    QAction* CopyRow1 = nullptr; // also Ctrl+C in the list
    QLabel* Label6 = nullptr;    // "Link"
    LinkChoice* CB_Link = nullptr; // the link Discover uses, and Set for a device of unknown link
    // "Assign addresses…" for the selected devices: a button below Close, and in the list's menu.
    QPushButton* BT_Assign = nullptr;
    QAction* Assign1 = nullptr;
    // Keeping search (MorvWatch.cpp): a check box beside the link, View > Keep searching (the same
    // state) and View > Search interval…, and "Remove gone devices" in the list's menu.
    QCheckBox* CB_Keep = nullptr;
    QMenu* View1 = nullptr;
    QAction* KeepSearching1 = nullptr;
    QAction* Interval1 = nullptr;
    QAction* RemoveGone1 = nullptr;

    // Choices kept while the window runs (and, with a settings file, between runs).
    RememberedChoices remembered;
    // The settings file, or the empty text.
    const QString& SettingsPath() const { return settingsPath_; }

    // The rows of LV_Morv.
    DeviceListModel* Devices() const { return devices_; }
    // The rows as LV_Morv shows them: in order of arrival until a column header is clicked.
    DeviceSortModel* ShownDevices() const { return sorted_; }
    // The listed devices in the order shown.
    std::vector<DeviceRow> ShownRows() const;
    // The shown rows as the checks of a Set or an assignment see them: a MAC that two devices
    // answered for stands there with each set of values heard, so that it is refused.
    std::vector<DeviceRow> RowsForChecks() const;
    // The transport the operations send through; it goes with the window.
    DeviceTransport* ProtocolControl() const { return Control; }
    // The device operations the window's work goes through.
    DeviceOperations* Operations() const { return operations_; }

    void BT_CloseClick();
    void FormCreate();
    void BT_DiscoverClick();
    void LV_MorvClick();
    void BT_SetClick();
    void Clear1Click();
    void Exit1Click();
    void About2Click();
    void LV_MorvDblClick(const QModelIndex& index);
    void Export1Click();
    // Opens the "Assign addresses…" dialog for the selected rows (in the order shown).
    void AssignClick();
    // The dialog while it is open; null otherwise.
    AssignDialog* AssignWindow() const;
    // Puts a text of the selected row on the clipboard, as the list shows it (ListClipboard).
    void CopySelected(CopyWhat what);
    // Writes the listed devices to `path`, in the format its suffix asks for (DeviceExport), whole
    // or not at all. A failure is shown in a message box; returns its reason, or the empty text.
    QString ExportList(const QString& path);
    // Name, version and the Qt it runs on, for Help > About.
    static QString AboutText();
    void UpdateStatus();

    // Keeping search: the discovery repeated every SearchInterval() without emptying the list;
    // rows show when their device answered last, go grey once it is gone, and turn normal when it
    // is back. The detail fields are never written by a round.
    void SetKeepSearching(bool on);
    bool KeepSearching() const;
    void SetSearchInterval(int milliseconds); // from the next round on
    int SearchInterval() const { return searchInterval_; }
    void IntervalClick();   // View > Search interval…: asks for the seconds
    void RemoveGoneClick(); // takes the gone rows out of the list
    // The watch while keeping search has been on once; null before.
    DeviceWatch* Watch() const { return watch_; }

    // A device a discovery reported: listed, its link kept up to date, its row marked when it
    // shares its address with another listed device.
    void DiscoverCompleted(const DeviceReport& report);
    // The outcome of a set: the read-back updates the row and the fields.
    void SetCompleted(const SetOutcome& outcome);

    // The time of day as log lines end with it: the user's long time format, without the time
    // zone that Qt's long format adds (14:05:09, not 14:05:09 UTC).
    static QString TimeText();
    static QString TimeText(const QTime& time);

signals:
    // A line was written to the log.
    void lineAdded(const QString& line);

protected:
    // Clicks on the device list reach LV_MorvClick after the view has updated its selection.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // The components and their layout (MorvLayout.cpp).
    void CreateComponents();
    void CreateWatchComponents();
    void WatchEventCame(const WatchEvent& event);
    void StartDiscovery();
    // The end of discovery number `discovery`: answers lost and not made up are logged and
    // counted in the status bar, no device at all is logged.
    void DiscoveryTimedOut(quint64 discovery, const DiscoveryEnd& end);
    // Sends the set, through the checks that wait (a taken address) and with its reports.
    void SendSet(SetRequest request);
    // Asks, without blocking, whether to send a set that a check would refuse unless forced;
    // `send` runs on yes, the reason goes to the log on no.
    void ConfirmSet(const QString& reason, const QString& question, std::function<void()> send);
    void AddLine(const QString& line);
    // The text of a failed discovery answer: in a message box, or in the log while one is open.
    void ShowFailure(const QString& text);
    // A discovery's timeout came: one fewer under way, and the status bar says so.
    void DiscoveryEnded();
    // A click on the device list at `position` (viewport coordinates), with `modifiers`, is about
    // to select.
    void ListPressedAt(const QPoint& position, Qt::KeyboardModifiers modifiers);
    // The form's close handler: a close that takes the window away first waits for the sets and
    // gets under way (at most CloseWaitLimit), then ends the expiries.
    void CloseWait(TCloseAction& action);

    QString settingsPath_;
    QPointer<DeviceTransport> Control;
    DeviceOperations* operations_ = nullptr;
    DeviceListModel* devices_ = nullptr;
    QPointer<QMessageBox> failureBox_; // the open box of a failed discovery answer, if any
    QPointer<AssignDialog> assignDialog_;
    quint64 discoveriesSent_ = 0;      // the number of the latest discovery sent (1, 2, ...)
    DeviceSortModel* sorted_ = nullptr;
    QLabel* statusText_ = nullptr;
    QProgressBar* busy_ = nullptr;
    QTimer* closeStatusTimer_ = nullptr;
    int openDiscoveries_ = 0; // discoveries sent whose timeout has not come yet
    quint64 answersLost_ = 0; // lost and not made up by the latest discovery that ended
    bool closing_ = false;    // inside the close wait
    DeviceWatch* watch_ = nullptr;
    QTimer* lastSeenTimer_ = nullptr; // moves the "Last seen" texts on, once a second
    int searchInterval_ = 5000;       // ms from one round's start to the next's
};

// The form instance of the program.
extern TTheMorv* TheMorv;

} // namespace morv
