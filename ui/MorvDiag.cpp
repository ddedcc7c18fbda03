#include "ui/MorvDiag.h"

#include "protocol/devicetext.h"
#include "protocol/message.h"
#include "protocol/results.h"
#include "ui/DeviceExport.h"
#include "ui/DeviceListModel.h"
#include "ui/DeviceListText.h"
#include "ui/DeviceSortModel.h"
#include "ui/LinkChoice.h"
#include "ui/ListClipboard.h"
#include "morv_version.h"

#include <QApplication>
#include <QCloseEvent>
#include <QProgressBar>
#include <QTimer>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTime>

#include <algorithm>
#include <optional>
#include <string>

namespace morv {

TTheMorv* TheMorv = nullptr;

namespace {

constexpr int DiscoveryTimeout = 3000; // ms a discovery stays open
constexpr int SetTimeoutMs = 3000;     // ms a set request waits for its answer
constexpr char AllDevices[] = "000000000000";

} // namespace

TTheMorv::TTheMorv(QWidget* parent) : TForm(parent)
{
    CreateComponents();
    FormCreate();
}

TTheMorv::~TTheMorv()
{
    // The application object owns the control, but a form may go before it (several forms in one
    // test process): the control's handlers are bound to this form, so it must not outlive it.
    delete Control.data();
    if (TheMorv == this)
        TheMorv = nullptr;
}

void TTheMorv::FormCreate()
{
    Control = new RkMorvControl(qApp, this);
    Control->RegisterTable(DiscoveryTable);
    Control->RegisterTable(AddressTable);
    Control->RegisterTable(ActionTable);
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
}

void TTheMorv::ReportRefused(int code)
{
    AddLine(DeviceTextToQString(Control->MessageText(code)));
}

void TTheMorv::StartDiscovery()
{
    devices_->clear();
    // The chosen link; one that has gone since it was chosen refuses the discovery.
    if (const int linked = Control->SetLink(CB_Link->linkName().toStdString()); linked < 0) {
        ReportRefused(linked);
        UpdateStatus();
        return;
    }
    Control->SetTimeout(DiscoveryTimeout);
    Control->SetTarget(AllDevices, "");
    const quint64 discovery = discoveriesSent_ + 1;
    const int sent = Control->SendRequest(
        DiscoveryTable, CommandDiscover,
        [this, discovery](RkMorvError& record, AttributeEntry* table) {
            // The list belongs to the latest discovery: the end of an older one says nothing
            // about it (the newer one emptied it, and its devices may be about to answer).
            if (record.Code == ResultTimeout && discovery != discoveriesSent_) {
                DiscoveryEnded();
                return;
            }
            DiscoverCompleted(record, table);
        });
    if (sent < 0) {
        ReportRefused(sent);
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

void TTheMorv::DiscoverCompleted(RkMorvError& record, AttributeEntry* /*table*/)
{
    switch (record.Code) {
    case ResultOk: {
        // The shared table holds the values of the answer just decoded.
        DiscoveredDevice device = ReadDiscoveredDevice(DiscoveryTable);
        device.link = record.Link;
        DeviceRow row = ToDeviceRow(device);
        NoteAnsweredLink(row.mac, record.Link);
        devices_->prependIfNew(std::move(row));
        break;
    }
    case ResultTimeout:
        DiscoveryEnded();
        if (devices_->listedCount() == 0)
            AddLine(QStringLiteral("Can't find any device! Please check if your device has been connected. at ") +
                    TimeText());
        break;
    default:
        ShowFailure(DeviceTextToQString(record.Message));
        break;
    }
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
    const QModelIndexList selected = LV_Morv->selectionModel()->selectedRows();
    if (selected.isEmpty())
        return;
    const DeviceRow& row = sorted_->rowAt(selected.first().row());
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
    const std::optional<std::string> password = Latin1DeviceText(ED_Pass->text());
    if (!password) {
        AddLine(QStringLiteral("The password has a character outside Latin-1; nothing was sent."));
        return;
    }
    SetEntryValue(ActionTable, "Action", "3");
    SetEntryValue(AddressTable, "IP Address", ED_IP->text().toStdString());
    SetEntryValue(AddressTable, "IP Netmask", ED_Net->text().toStdString());
    Control->SetTimeout(SetTimeoutMs);
    Control->SetTarget(ED_Mac->text().toStdString(), *password);
    ChooseSetLink(ED_Mac->text());
    const int sent = Control->SendRequest(
        AddressTable, CommandSet,
        [this](RkMorvError& record, AttributeEntry* table) { SetCompleted(record, table); });
    if (sent < 0) {
        ReportRefused(sent);
        return;
    }
    AddLine(QStringLiteral("Set Device ") + ED_Mac->text() + QStringLiteral(" at ") + TimeText());
}

void TTheMorv::SetCompleted(RkMorvError& record, AttributeEntry* /*table*/)
{
    switch (record.Code) {
    case ResultOk:
        AddLine(DeviceTextToQString(record.MacText) + QStringLiteral(" : Set OK ! at ") + TimeText());
        break;
    case ResultTimeout:
        AddLine(QStringLiteral("The Device have no respons !"));
        AddLine(QStringLiteral("Maybe it is not support this operation or can't connecte. at ") + TimeText());
        break;
    default:
        AddLine(DeviceTextToQString(record.Message));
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
                          "Built with Qt %2, running on Qt %3.")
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

QString TTheMorv::ExportList(const QString& path)
{
    return ExportDevicesShowingFailure(this, path, ShownRows());
}

void TTheMorv::Export1Click()
{
    if (const QString path = AskExportPath(this); !path.isEmpty())
        ExportList(path);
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
        statusText_->setText(DevicesText(devices_->listedCount()));
        busy_->hide();
    }
}

void TTheMorv::NoteAnsweredLink(const QString& mac, const std::string& link)
{
    if (link.empty())
        answeredLinks_.remove(mac);
    else
        answeredLinks_.insert(mac, link);
}

void TTheMorv::ChooseSetLink(const QString& mac)
{
    // Where the device last answered a discovery, when that is a link a request can go out on;
    // otherwise the chosen link, "All links" meaning every one.
    const auto answered = answeredLinks_.constFind(mac);
    if (answered != answeredLinks_.constEnd() && Control->SetLink(*answered) == ResultOk)
        return;
    if (Control->SetLink(CB_Link->linkName().toStdString()) != ResultOk)
        Control->SetLink({});
}

void TTheMorv::closeEvent(QCloseEvent* event)
{
    // The control's close wait runs inside; the status bar counts down what it waits for. A second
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
}

void TTheMorv::ListPressedAt(const QPoint& position)
{
    // A single-selection view keeps its row when the click misses every row, and LV_MorvClick
    // would then copy that row over what was typed since: a click where there is no row selects
    // nothing.
    if (!LV_Morv->indexAt(position).isValid())
        LV_Morv->clearSelection();
}

bool TTheMorv::eventFilter(QObject* watched, QEvent* event)
{
    if (LV_Morv && watched == LV_Morv->viewport() &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease)) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            if (event->type() == QEvent::MouseButtonPress)
                ListPressedAt(mouse->position().toPoint());
            else
                LV_MorvClick();
        }
    }
    return TForm::eventFilter(watched, event);
}

} // namespace morv
