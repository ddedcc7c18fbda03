// SPDX-License-Identifier: Apache-2.0
// Keeping search in the main window: the check box, the View menu and the list's "Remove gone
// devices", and what the watch's events do to the rows. A round only ever writes rows: the detail
// fields (the selected device, the typed address) stay as the operator left them.
#include "ui/MorvDiag.h"

#include "protocol/devicetext.h"
#include "protocol/watch.h"
#include "ui/DeviceListModel.h"
#include "ui/DeviceListText.h"
#include "ui/LinkChoice.h"

#include <QAction>
#include <QCheckBox>
#include <QHeaderView>
#include <QInputDialog>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTableView>
#include <QTimer>

#include <memory>
#include <set>
#include <string>
#include <utility>

namespace morv {

namespace {

constexpr uint32_t RoundTimeout = 3000; // ms each round listens, as a plain discovery does

} // namespace

void TTheMorv::CreateWatchComponents()
{
    View1 = new QMenu(QStringLiteral("&View"), this);
    View1->setObjectName(QStringLiteral("View1"));
    MainMenu1->insertMenu(About1->menuAction(), View1);
    KeepSearching1 = View1->addAction(QStringLiteral("&Keep searching"));
    KeepSearching1->setObjectName(QStringLiteral("KeepSearching1"));
    KeepSearching1->setCheckable(true);
    Interval1 = View1->addAction(QString());
    Interval1->setObjectName(QStringLiteral("Interval1"));
    SetSearchInterval(searchInterval_); // its text names the interval

    ListMenu->addSeparator();
    RemoveGone1 = ListMenu->addAction(QStringLiteral("Remove &gone devices"));
    RemoveGone1->setObjectName(QStringLiteral("RemoveGone1"));
    connect(ListMenu, &QMenu::aboutToShow, this, [this] { RemoveGone1->setEnabled(devices_->goneCount() > 0); });

    connect(CB_Keep, &QCheckBox::toggled, this, [this](bool on) { SetKeepSearching(on); });
    connect(KeepSearching1, &QAction::toggled, this, [this](bool on) { SetKeepSearching(on); });
    connect(Interval1, &QAction::triggered, this, [this] { IntervalClick(); });
    connect(RemoveGone1, &QAction::triggered, this, [this] { RemoveGoneClick(); });

    // "4 s ago" becomes "5 s ago": one repaint of the column's visible cells a second.
    lastSeenTimer_ = new QTimer(this);
    lastSeenTimer_->setInterval(1000);
    connect(lastSeenTimer_, &QTimer::timeout, devices_, &DeviceListModel::refreshLastSeen);
    lastSeenTimer_->start();
}

bool TTheMorv::KeepSearching() const
{
    return watch_ && watch_->running();
}

void TTheMorv::SetKeepSearching(bool on)
{
    {
        const QSignalBlocker box(CB_Keep);
        const QSignalBlocker action(KeepSearching1);
        CB_Keep->setChecked(on);
        KeepSearching1->setChecked(on);
    }
    // "Last seen" says something only while searching goes on; the list keeps its designed
    // columns otherwise, and scrolls sideways when the window is too narrow for the sixth.
    const bool shown = !LV_Morv->isColumnHidden(DeviceListModel::ColumnLastSeen);
    LV_Morv->setColumnHidden(DeviceListModel::ColumnLastSeen, !on);
    if (on && !shown && !isMaximized() && !isFullScreen()) {
        // The window grows by the column, once the list has laid it out, so that nothing scrolls.
        QTimer::singleShot(0, this, [this] {
            const QHeaderView* header = LV_Morv->horizontalHeader();
            if (const int overflow = header->length() - header->viewport()->width(); overflow > 0)
                resize(width() + overflow, height());
        });
    }
    if (on == KeepSearching() || !operations_)
        return;
    if (!on) {
        watch_->Stop();
        UpdateStatus();
        return;
    }
    if (!watch_)
        watch_ = new DeviceWatch(*operations_, this);
    WatchOptions options;
    options.interval = std::chrono::milliseconds(searchInterval_);
    options.timeout = std::chrono::milliseconds(RoundTimeout);
    options.link = CB_Link->linkName().toStdString();
    WatchHandlers handlers;
    handlers.event = [this](const WatchEvent& event) { WatchEventCame(event); };
    // A device that fails answers every round alike: it is told once while searching goes on.
    auto told = std::make_shared<std::set<std::pair<std::string, int>>>();
    handlers.failure = [this, told](const DiscoveryFailure& failure) {
        if (told->emplace(failure.mac, failure.code).second)
            AddLine(DeviceTextToQString(failure.message));
    };
    auto lossy = std::make_shared<bool>(false);
    handlers.round = [this, lossy](const WatchRound& round) {
        answersLost_ = round.end.lost;
        // Told when rounds start to lose answers, not again every round while they go on.
        if (!round.lostNothing && !*lossy)
            AddLine(QString::fromStdString(LostAnswersText(round.end.lost))
                    + QStringLiteral("; no device is taken for gone while answers are lost at ") + TimeText());
        *lossy = !round.lostNothing;
        // Every device's last answer, at once: an answer like the one before is no event, but it
        // moves the device's "Last seen" on.
        for (const auto& [mac, entry] : watch_->book().entries())
            devices_->noteSeen(QString::fromLatin1(mac.data(), static_cast<qsizetype>(mac.size())), entry.lastSeen);
        devices_->refreshLastSeen();
        UpdateStatus();
    };
    handlers.refused = [this](const DiscoveryStart& start) { AddLine(DeviceTextToQString(start.message)); };
    watch_->Start(options, std::move(handlers));
    UpdateStatus();
}

void TTheMorv::SetSearchInterval(int milliseconds)
{
    searchInterval_ = std::max(1000, milliseconds);
    if (watch_)
        watch_->SetInterval(std::chrono::milliseconds(searchInterval_));
    Interval1->setText(QStringLiteral("Search &interval (%1 s)…").arg(searchInterval_ / 1000));
}

void TTheMorv::IntervalClick()
{
    bool ok = false;
    const int seconds = QInputDialog::getInt(this, QStringLiteral("Search interval"),
                                             QStringLiteral("Seconds from one search to the next:"),
                                             searchInterval_ / 1000, 1, 3600, 1, &ok);
    if (ok)
        SetSearchInterval(seconds * 1000);
}

void TTheMorv::RemoveGoneClick()
{
    devices_->removeGone();
    // A removed device that answers again is listed again, as new.
    if (watch_)
        watch_->book().RemoveGone();
    UpdateStatus();
}

void TTheMorv::WatchEventCame(const WatchEvent& event)
{
    const DeviceRow row = ToDeviceRow(event.device);
    if (event.kind == WatchEventKind::Gone) {
        devices_->setGone(row.mac);
    } else {
        // Only the row: the detail fields keep what the operator selected and typed.
        if (!devices_->prependIfNew(row))
            devices_->update(row);
        devices_->setSeen(row.mac, event.lastSeen);
    }
    UpdateStatus();
}

} // namespace morv
