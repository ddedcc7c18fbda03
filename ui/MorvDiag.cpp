// SPDX-License-Identifier: Apache-2.0
#include "ui/MorvDiag.h"

#include "protocol/devicetext.h"
#include "protocol/message.h"
#include "platform/receivebuffer.h"
#include "protocol/results.h"
#include "protocol/watch.h"
#include "ui/AssignDialog.h"
#include "ui/DeviceExport.h"
#include "ui/DeviceListModel.h"
#include "ui/DeviceListText.h"
#include "ui/DeviceSortModel.h"
#include "ui/LinkChoice.h"
#include "ui/ListClipboard.h"
#include "morv_version.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProgressBar>
#include <QTimer>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTableView>
#include <QPointer>
#include <QTime>

#include <algorithm>
#include <optional>
#include <string>

namespace morv {

TTheMorv* TheMorv = nullptr;

namespace {

constexpr int DiscoveryTimeout = 3000; // ms a discovery stays open
constexpr int SetTimeoutMs = 3000;     // ms a set request waits for its answer

} // namespace

TTheMorv::TTheMorv(QWidget* parent) : TTheMorv(QString(), parent) {}

TTheMorv::TTheMorv(const QString& settingsPath, QWidget* parent) : TForm(parent), settingsPath_(settingsPath)
{
    CreateComponents();
    // Before the first discovery: it goes out on the link chosen last time.
    if (!settingsPath_.isEmpty()) {
        for (const QString& line : RestoreWindowSettings(*this, settingsPath_))
            AddLine(line + QStringLiteral(" at ") + TimeText());
    }
    FormCreate();
}

TTheMorv::~TTheMorv()
{
    // The application object owns the transport, but a form may go before it (several forms in
    // one test process): the transport's handlers are bound to this form, so it must not outlive it.
    delete Control.data();
    if (TheMorv == this)
        TheMorv = nullptr;
}

void TTheMorv::FormCreate()
{
    Control = new DeviceTransport(qApp);
    operations_ = new DeviceOperations(*Control, this);
    OnClose = [this](QObject*, TCloseAction& action) { CloseWait(action); };
    // A receive buffer of the user's choice replaces the control's own (MORV_RECEIVE_BUFFER).
    const ReceiveBufferSetting receiveBuffer = ReceiveBufferFromEnvironment();
    if (receiveBuffer.bytes)
        Control->SetReceiveBuffer(*receiveBuffer.bytes);
    else if (!receiveBuffer.error.empty())
        AddLine(DeviceTextToQString(receiveBuffer.error));
    StartDiscovery();
}

QString TTheMorv::TimeText()
{
    return TimeText(QTime::currentTime());
}

QString TTheMorv::TimeText(const QTime& time)
{
    // Drop the unquoted time-zone fields ("t" to "tttt") of the locale's long time format.
    const QString format = QLocale().timeFormat(QLocale::LongFormat);
    QString withoutZone;
    bool quoted = false;
    for (const QChar c : format) {
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        if (!quoted && c == QLatin1Char('t'))
            continue;
        withoutZone += c;
    }
    return QLocale().toString(time, withoutZone.simplified());
}

void TTheMorv::AddLine(const QString& line)
{
    Memo_Info->appendPlainText(line);
    emit lineAdded(line);
}

void TTheMorv::StartDiscovery()
{
    devices_->clear();
    // The list starts anew, and so does what keeping search knows: its devices appear again.
    if (watch_)
        watch_->book().Clear();
    answersLost_ = 0;
    const quint64 discovery = discoveriesSent_ + 1;
    DiscoveryHandlers handlers;
    handlers.device = [this](const DeviceReport& report) { DiscoverCompleted(report); };
    handlers.failure = [this](const DiscoveryFailure& failure) { ShowFailure(DeviceTextToQString(failure.message)); };
    handlers.end = [this, discovery](const DiscoveryEnd& end) { DiscoveryTimedOut(discovery, end); };
    // The chosen link; one that has gone since it was chosen refuses the discovery, with why.
    const DiscoveryStart start =
        operations_->Discover({std::chrono::milliseconds(DiscoveryTimeout), CB_Link->linkName().toStdString()}, std::move(handlers));
    if (!start.started()) {
        AddLine(DeviceTextToQString(start.message));
        UpdateStatus();
        return;
    }
    discoveriesSent_ = discovery;
    ++openDiscoveries_;
    UpdateStatus();
}

void TTheMorv::BT_DiscoverClick()
{
    StartDiscovery();
}

void TTheMorv::DiscoverCompleted(const DeviceReport& report)
{
    const DeviceRow row = ToDeviceRow(report.device);
    if (report.change == DeviceChange::Conflicting) {
        // A second device with a listed MAC: the row stays as it is, marked, with the reason.
        std::vector<DeviceRow> values;
        for (const DiscoveredDevice& value : report.sameMac)
            values.push_back(ToDeviceRow(value));
        devices_->markSameMac(row.mac, std::move(values),
                              DeviceTextToQString(ResultText(ResultConflict) + " ("
                                                  + MacConflictReason(report.device.mac, report.sameMac) + ")"));
        return;
    }
    // A listed device shows what its latest answer says, its link included (where a Set goes).
    if (!devices_->prependIfNew(row))
        devices_->update(row);
    devices_->setSeen(row.mac, QDateTime::currentMSecsSinceEpoch());
    if (!report.sharesAddressWith.empty()) {
        devices_->markShared(row.mac);
        for (const std::string& other : report.sharesAddressWith)
            devices_->markShared(DeviceTextToQString(other));
    }
}

void TTheMorv::DiscoveryTimedOut(quint64 discovery, const DiscoveryEnd& end)
{
    // The list belongs to the latest discovery: the end of an older one says nothing about it
    // (the newer one emptied it, and its devices may be about to answer).
    if (discovery == discoveriesSent_) {
        answersLost_ = end.lost;
        if (end.lost > 0)
            AddLine(QString::fromStdString(LostAnswersText(end.lost)) + QStringLiteral(" at ") + TimeText());
        else if (devices_->listedCount() == 0)
            AddLine(QStringLiteral("Can't find any device! Please check if your device has been connected. at ") +
                    TimeText());
    }
    DiscoveryEnded();
}

void TTheMorv::DiscoveryEnded()
{
    openDiscoveries_ = std::max(0, openDiscoveries_ - 1);
    UpdateStatus();
}

void TTheMorv::ShowFailure(const QString& text)
{
    // One box at a time: a burst of failed answers would otherwise stack a box, and an event loop,
    // per answer, thousands deep. While the box is open the further texts go to the log.
    if (failureBox_) {
        AddLine(text);
        return;
    }
    // On the heap: should the form go while the box is open, it takes the box with it.
    auto* box = new QMessageBox(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(), text,
                                QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("ShowMessage"));
    failureBox_ = box;
    const QPointer<QMessageBox> guard(box);
    box->exec();
    // Nothing of the form is touched here: it may have been destroyed while the box was open.
    delete guard.data();
}

void TTheMorv::LV_MorvClick()
{
    // Rows may be selected together: the fields show the row just clicked, when it is selected.
    const QModelIndex current = LV_Morv->selectionModel()->currentIndex();
    if (!current.isValid() || !LV_Morv->selectionModel()->isRowSelected(current.row(), QModelIndex()))
        return;
    const DeviceRow& row = sorted_->rowAt(current.row());
    ED_Mac->setText(row.mac);
    ED_Mod->setText(EscapeControlCharacters(row.module)); // shown as the list shows it
    ED_IP->setText(row.ip);
    ED_Net->setText(row.netmask);
}

void TTheMorv::BT_SetClick()
{
    if (ED_Mac->text().isEmpty())
        return;
    // Devices take 8-bit texts, one byte per character; a password they cannot be sent is
    // refused before anything changes or goes out.
    QString refusal;
    const std::optional<std::string> password = TypedDevicePassword(ED_Pass->text(), refusal);
    if (!password) {
        AddLine(refusal);
        return;
    }
    SetRequest request;
    request.mac = ED_Mac->text().toStdString();
    request.ip = ED_IP->text().toStdString();
    request.netmask = ED_Net->text().toStdString();
    request.password = *password;
    request.timeout = std::chrono::milliseconds(SetTimeoutMs);
    // The link rule: the link the row shows, else the chosen one (the device operations decide).
    if (const DeviceRow* row = devices_->find(ED_Mac->text()))
        request.answeredLink = row->link.toStdString();
    request.chosenLink = CB_Link->linkName().toStdString();
    request.check = DuplicateCheck::Listed;
    for (const DeviceRow& row : RowsForChecks())
        request.listed.push_back(
            {row.mac.toStdString(), row.module.toStdString(), row.ip.toStdString(), row.netmask.toStdString(), {}});

    // A refused address writes its reason and sends nothing; the network or broadcast address of
    // its subnet is sent when the operator confirms it.
    const AddressVerdict verdict = DeviceOperations::CheckAddress(request.ip, request.netmask);
    if (!verdict.ok()) {
        const QString refusal = DeviceTextToQString(ResultText(ResultBadValue) + " (" + verdict.reason + ")");
        if (!verdict.overridable) {
            AddLine(refusal);
            return;
        }
        ConfirmSet(refusal, DeviceTextToQString(verdict.reason), [this, request]() mutable {
            request.force = true;
            SendSet(std::move(request));
        });
        return;
    }
    SendSet(std::move(request));
}

void TTheMorv::SendSet(SetRequest request)
{
    const QString mac = DeviceTextToQString(request.mac);
    const auto setDevice = [this, mac] {
        AddLine(QStringLiteral("Set Device ") + mac + QStringLiteral(" at ") + TimeText());
    };
    SetHandlers handlers;
    handlers.sent = [this, setDevice](const SetOutcome& outcome) {
        if (!outcome.caution.empty())
            AddLine(QStringLiteral("Warning: ") + DeviceTextToQString(outcome.caution));
        setDevice();
    };
    handlers.accepted = [this](const SetOutcome& outcome) {
        AddLine(DeviceTextToQString(outcome.mac) + QStringLiteral(" : Set OK ! at ") + TimeText());
    };
    handlers.done = [this, request](const SetOutcome& outcome) {
        // A taken address, or a MAC two devices answered for, is sent once the operator confirms it.
        if ((outcome.result == SetResult::Taken || outcome.result == SetResult::Conflicting) && outcome.overridable) {
            const QString reason = DeviceTextToQString(outcome.message);
            ConfirmSet(reason, reason, [this, request]() mutable {
                request.force = true;
                SendSet(std::move(request));
            });
            return;
        }
        SetCompleted(outcome);
    };
    if (operations_->SetAddress(request, std::move(handlers)).sent)
        setDevice();
}

void TTheMorv::ConfirmSet(const QString& reason, const QString& question, std::function<void()> send)
{
    // Opened, not run in an event loop of its own: the window goes on and the answer comes as a
    // click, which a test can give it by the box's name.
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Set"),
                                question + QStringLiteral("\n\nSend it anyway?"), QMessageBox::Yes | QMessageBox::No,
                                this);
    box->setObjectName(QStringLiteral("ConfirmSet"));
    box->setTextFormat(Qt::PlainText);
    box->setDefaultButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::buttonClicked, this, [this, box, reason, send = std::move(send)](QAbstractButton* button) {
        if (box->standardButton(button) == QMessageBox::Yes)
            send();
        else
            AddLine(reason);
    });
    box->open();
}

void TTheMorv::SetCompleted(const SetOutcome& outcome)
{
    const QString mac = DeviceTextToQString(outcome.mac);
    switch (outcome.result) {
    case SetResult::Sent:
        break; // "Set OK !" is written already
    case SetResult::NoAnswer:
        AddLine(QStringLiteral("The Device have no respons !"));
        AddLine(QStringLiteral("Maybe it is not support this operation or can't connecte. at ") + TimeText());
        break;
    case SetResult::Confirmed:
    case SetResult::NotConfirmed: {
        // The row and the fields show what the device holds now.
        const QString ip = DeviceTextToQString(outcome.heldIp);
        const QString netmask = DeviceTextToQString(outcome.heldNetmask);
        devices_->setAddress(mac, ip, netmask);
        if (ED_Mac->text() == mac) {
            ED_IP->setText(ip);
            ED_Net->setText(netmask);
        }
        AddLine(DeviceTextToQString(outcome.message) +
                (outcome.result == SetResult::Confirmed ? QStringLiteral(" at ") + TimeText() : QString()));
        break;
    }
    default:
        AddLine(DeviceTextToQString(outcome.message));
        break;
    }
}

void TTheMorv::Clear1Click()
{
    Memo_Info->clear();
}

void TTheMorv::BT_CloseClick()
{
    close();
}

void TTheMorv::Exit1Click()
{
    close();
}

void TTheMorv::About2Click()
{
    // Shown like QMessageBox::about, but opened rather than run in a nested event loop.
    auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("About morv"), AboutText(), QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("AboutBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    if (!windowIcon().isNull())
        box->setIconPixmap(windowIcon().pixmap(64, 64));
    box->open();
}

QString TTheMorv::AboutText()
{
    return QStringLiteral("morv %1\nFinds devices on the network and sets their IP address and netmask.\n"
                          "Built with Qt %2, running on Qt %3.\n"
                          "Free software under the Apache License, Version 2.0.")
        .arg(QStringLiteral(MORV_VERSION), QStringLiteral(QT_VERSION_STR), QString::fromLatin1(qVersion()));
}

void TTheMorv::LV_MorvDblClick(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    LV_Morv->selectRow(index.row());
    LV_MorvClick();
    ED_IP->setFocus(Qt::OtherFocusReason);
    ED_IP->selectAll();
}

void TTheMorv::CopySelected(CopyWhat what)
{
    const QModelIndexList selected = LV_Morv->selectionModel()->selectedRows();
    if (selected.isEmpty())
        return;
    CopyToClipboard(sorted_->rowAt(selected.first().row()), what);
}

std::vector<DeviceRow> TTheMorv::ShownRows() const
{
    devices_->showWaitingRows();
    std::vector<DeviceRow> rows;
    rows.reserve(static_cast<size_t>(sorted_->rowCount()));
    for (int row = 0; row < sorted_->rowCount(); ++row)
        rows.push_back(sorted_->rowAt(row));
    return rows;
}

std::vector<DeviceRow> TTheMorv::RowsForChecks() const
{
    std::vector<DeviceRow> rows;
    for (DeviceRow& row : ShownRows()) {
        std::vector<DeviceRow> values = devices_->sameMacValues(row.mac);
        if (values.empty()) {
            rows.push_back(std::move(row));
            continue;
        }
        for (DeviceRow& value : values) {
            value.link = row.link; // where a request to it goes
            rows.push_back(std::move(value));
        }
    }
    return rows;
}

QString TTheMorv::ExportList(const QString& path)
{
    return ExportDevicesShowingFailure(this, path, ShownRows());
}

void TTheMorv::Export1Click()
{
    if (const QString path = AskExportPath(this, remembered); !path.isEmpty())
        ExportList(path);
}

AssignDialog* TTheMorv::AssignWindow() const
{
    return assignDialog_.data();
}

void TTheMorv::AssignClick()
{
    if (assignDialog_) {
        assignDialog_->raise();
        assignDialog_->activateWindow();
        return;
    }
    QModelIndexList chosen = LV_Morv->selectionModel()->selectedRows();
    std::sort(chosen.begin(), chosen.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    std::vector<DeviceRow> selected;
    for (const QModelIndex& index : chosen)
        selected.push_back(sorted_->rowAt(index.row()));
    auto* dialog = new AssignDialog(*operations_, std::move(selected), [this] { return RowsForChecks(); },
                                    CB_Link->linkName(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The netmask of the range applied last time, rather than the first device's.
    if (!remembered.assignNetmask.isEmpty())
        dialog->ED_Mask->setText(remembered.assignNetmask);
    // The rows, and the fields of the device they show, follow the read-backs as a Set's do.
    connect(dialog, &AssignDialog::addressReadBack, this,
            [this](const QString& mac, const QString& ip, const QString& netmask) {
                devices_->setAddress(mac, ip, netmask);
                if (ED_Mac->text() == mac) {
                    ED_IP->setText(ip);
                    ED_Net->setText(netmask);
                }
            });
    connect(dialog, &AssignDialog::applied, this, [this, dialog](const QString& summary) {
        if (dialog->RB_Range->isChecked())
            remembered.assignNetmask = dialog->ED_Mask->text();
        AddLine(summary + QStringLiteral(" at ") + TimeText());
    });
    assignDialog_ = dialog;
    dialog->open();
}

void TTheMorv::UpdateStatus()
{
    const int outstanding = Control ? Control->Outstanding() : 0;
    if (closing_ && outstanding > 0) {
        statusText_->setText(ClosingText(outstanding));
        busy_->show();
    } else if (openDiscoveries_ > 0) {
        statusText_->setText(SearchingText(devices_->listedCount()));
        busy_->show();
    } else {
        statusText_->setText(WatchingText(devices_->listedCount(), devices_->goneCount(), answersLost_));
        busy_->hide();
    }
}

void TTheMorv::closeEvent(QCloseEvent* event)
{
    // The close wait (CloseWait) runs inside; the status bar counts down what it waits for. A second
    // close request during the wait is the form's to refuse, and the wait goes on being shown.
    if (closing_) {
        TForm::closeEvent(event);
        return;
    }
    closing_ = true;
    UpdateStatus();
    closeStatusTimer_->start();
    TForm::closeEvent(event);
    closeStatusTimer_->stop();
    closing_ = false;
    UpdateStatus();
    if (event->isAccepted() && !settingsPath_.isEmpty()) {
        if (const QString problem = SaveWindowSettings(*this, settingsPath_); !problem.isEmpty())
            AddLine(QStringLiteral("The settings were not saved: ") + problem);
    }
}

void TTheMorv::CloseWait(TCloseAction& action)
{
    // Only a close that takes the window away waits and ends the expiries: a window that stays
    // open or is minimised still shows the reports of what it has sent.
    if (action == caNone || action == caMinimize || !Control)
        return;
    // Wait for outstanding set and get requests, sleeping in the event loop between events. The
    // single-shot timer ends each sleep at the limit even when nothing else happens.
    const QPointer<TTheMorv> alive(this); // a handler during the wait may destroy the window
    const QPointer<DeviceTransport> transport = Control;
    QElapsedTimer clock;
    clock.start();
    QTimer limit;
    limit.setSingleShot(true);
    limit.setTimerType(Qt::PreciseTimer);
    while (transport && transport->Outstanding() > 0) {
        const qint64 remaining = CloseWaitLimit.count() - clock.elapsed();
        if (remaining <= 0)
            break;
        limit.start(static_cast<int>(remaining));
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (!alive)
            return;
    }
    // Nothing expires any more; answers that still arrive are handled as before.
    if (transport)
        transport->StopExpiry();
}

void TTheMorv::ListPressedAt(const QPoint& position, Qt::KeyboardModifiers modifiers)
{
    // A view may keep its rows when the click misses every row, and LV_MorvClick would then copy
    // one over what was typed since: a plain click where there is no row selects nothing.
    if (!LV_Morv->indexAt(position).isValid() && !(modifiers & (Qt::ControlModifier | Qt::ShiftModifier)))
        LV_Morv->clearSelection();
}

bool TTheMorv::eventFilter(QObject* watched, QEvent* event)
{
    if (LV_Morv && watched == LV_Morv->viewport() &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease)) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            if (event->type() == QEvent::MouseButtonPress)
                ListPressedAt(mouse->position().toPoint(), mouse->modifiers());
            else
                LV_MorvClick();
        }
    }
    return TForm::eventFilter(watched, event);
}

} // namespace morv
