#pragma once
// TTheMorv: the main window. It lists the devices that answer a discovery, copies a selected
// device into the detail fields, sends a device its new IP address and netmask, and reports every
// outcome in the log pane (or, for a failed discovery answer, in a message box).
#include "platform/form.h"
#include "protocol/RkMorv.h"

#include <QPoint>
#include <QPointer>
#include <QString>
#include <QTime>

class QAction;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QMessageBox;
class QPlainTextEdit;
class QPushButton;
class QTableView;

namespace morv {

class DeviceListModel;

class TTheMorv : public TForm {
    Q_OBJECT
public:
    // Builds the components, then runs FormCreate: by the time the window is shown a discovery
    // is under way.
    explicit TTheMorv(QWidget* parent = nullptr);
    ~TTheMorv() override;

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

    // The rows of LV_Morv.
    DeviceListModel* Devices() const { return devices_; }
    RkMorvControl* ProtocolControl() const { return Control; }

    void BT_CloseClick();
    void FormCreate();
    void BT_DiscoverClick();
    void LV_MorvClick();
    void BT_SetClick();
    void Clear1Click();
    void Exit1Click();
    void About2Click();

    // Completion handlers of the discovery and set requests.
    void DiscoverCompleted(RkMorvError& record, AttributeEntry* table);
    void SetCompleted(RkMorvError& record, AttributeEntry* table);

    // The time of day as log lines end with it: the user's long time format, without the time
    // zone that Qt's long format adds (14:05:09, not 14:05:09 UTC).
    static QString TimeText();
    static QString TimeText(const QTime& time);

protected:
    // Clicks on the device list reach LV_MorvClick after the view has updated its selection.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateComponents();
    void StartDiscovery();
    void AddLine(const QString& line);
    // A request the control refused never completes: its code's text goes to the log at once.
    void ReportRefused(int code);
    // The text of a failed discovery answer: in a message box, or in the log while one is open.
    void ShowFailure(const QString& text);
    // A click on the device list at `position` (viewport coordinates) is about to select.
    void ListPressedAt(const QPoint& position);

    QPointer<RkMorvControl> Control;
    DeviceListModel* devices_ = nullptr;
    QPointer<QMessageBox> failureBox_; // the open box of a failed discovery answer, if any
    quint64 discoveriesSent_ = 0;      // the number of the latest discovery sent (1, 2, ...)
};

// The form instance of the program.
extern TTheMorv* TheMorv;

} // namespace morv
