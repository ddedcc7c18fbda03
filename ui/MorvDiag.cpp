#include "ui/MorvDiag.h"

#include "protocol/devicetext.h"
#include "protocol/message.h"
#include "protocol/results.h"
#include "ui/DeviceExport.h"
#include "ui/DeviceListModel.h"
#include "ui/DeviceSortModel.h"
#include "ui/LinkChoice.h"
#include "morv_version.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QProgressBar>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QTimer>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTime>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>
#include <string>

namespace morv {

TTheMorv* TheMorv = nullptr;

namespace {

constexpr int DiscoveryTimeout = 3000; // ms a discovery stays open
constexpr int SetTimeoutMs = 3000;     // ms a set request waits for its answer

// The width a header section needs for its whole caption with a sort arrow beside it.
int CaptionWidth(const QHeaderView& header, int column)
{
    QStyleOptionHeader option;
    option.initFrom(&header);
    option.text = header.model()->headerData(column, Qt::Horizontal).toString();
    option.sortIndicator = QStyleOptionHeader::SortDown;
    option.section = column;
    return header.style()->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize(), &header).width();
}

// The width a column needs for the longest text of its kind.
int ContentWidth(const QTableView& view, int column)
{
    static const char* const longest[DeviceListModel::ColumnCount] = {
        "DDDDDDDDDDDD", "MMMMMMMMMM", "255.255.255.255", "255.255.255.255", "enp0s31f6"};
    // The cell's own margins on both sides and the grid line.
    const int margins = 2 * (view.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &view) + 1) + 1;
    return view.fontMetrics().horizontalAdvance(QString::fromLatin1(longest[column])) + margins;
}

// A panel as the designed form draws it: a raised bevel.
QFrame* NewPanel(const char* name, QWidget* parent)
{
    auto* panel = new QFrame(parent);
    panel->setObjectName(QString::fromLatin1(name));
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Raised);
    panel->setLineWidth(1);
    return panel;
}

QPushButton* NewButton(const char* name, const char* caption, QWidget* parent)
{
    auto* button = new QPushButton(QString::fromLatin1(caption), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoDefault(false);
    // The designed 57 x 25, wider only when the caption needs it (a larger font).
    const QFontMetrics metrics(button->font());
    button->setMinimumSize(std::max(57, metrics.horizontalAdvance(button->text()) + 12),
                           std::max(25, metrics.height() + 8));
    button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    return button;
}

QLabel* NewLabel(const char* name, const char* caption, QWidget* parent)
{
    auto* label = new QLabel(QString::fromLatin1(caption), parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

QLineEdit* NewEdit(const char* name, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    // The designed 121 wide; 21 high, or what a larger font needs.
    edit->setFixedWidth(121);
    edit->setMinimumHeight(std::max(21, edit->sizeHint().height()));
    return edit;
}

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

void TTheMorv::CreateComponents()
{
    setObjectName(QStringLiteral("TheMorv"));
    setWindowTitle(QStringLiteral("MORV : Test"));
    // The form was designed for an 8 point font; the fixed positions below assume it.
    QFont designed = font();
    designed.setPointSize(8);
    setFont(designed);

    // Menu bar: File > Exit, Help > About.
    MainMenu1 = menuBar();
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    File1 = MainMenu1->addMenu(QStringLiteral("File"));
    File1->setObjectName(QStringLiteral("File1"));
    Exit1 = File1->addAction(QStringLiteral("E&xit"));
    Exit1->setObjectName(QStringLiteral("Exit1"));
    About1 = MainMenu1->addMenu(QStringLiteral("&Help"));
    About1->setObjectName(QStringLiteral("About1"));
    About2 = About1->addAction(QStringLiteral("&About"));
    About2->setObjectName(QStringLiteral("About2"));

    auto* client = new QWidget(this);
    auto* clientLayout = new QHBoxLayout(client);
    clientLayout->setContentsMargins(0, 0, 0, 0);
    clientLayout->setSpacing(0);
    setCentralWidget(client);

    // Right-hand button bar: the designed 73 wide, the buttons at 32, 57 and 112 from its top.
    Panel1 = NewPanel("Panel1", client);
    BT_Discover = NewButton("BT_Discover", "Discover", Panel1);
    BT_Set = NewButton("BT_Set", "Set", Panel1);
    BT_Close = NewButton("BT_Close", "Close", Panel1);
    auto* buttons = new QVBoxLayout(Panel1);
    buttons->setContentsMargins(8, 32, 8, 8);
    buttons->setSpacing(0);
    buttons->addWidget(BT_Discover);
    buttons->addWidget(BT_Set);
    buttons->addSpacing(30);
    buttons->addWidget(BT_Close);
    buttons->addStretch(1);
    Panel1->setFixedWidth(std::max(73, BT_Discover->minimumWidth() + 16));

    // The rest: the device list above the detail panel. The list takes whatever room the window
    // has beyond its designed size.
    Panel2 = NewPanel("Panel2", client);
    auto* listLayout = new QVBoxLayout(Panel2);
    listLayout->setContentsMargins(1, 1, 1, 1);
    listLayout->setSpacing(0);
    clientLayout->addWidget(Panel2, 1);
    clientLayout->addWidget(Panel1);

    devices_ = new DeviceListModel(this);
    // Answers of a discovery reach the list in bursts: lay out and paint once per batch of them.
    devices_->setBatchInterval(50);
    sorted_ = new DeviceSortModel(devices_, this);
    // The link choice, beside Discover at the top right of the list.
    auto* linkBar = new QHBoxLayout;
    linkBar->setContentsMargins(4, 3, 4, 3);
    linkBar->setSpacing(6);
    linkBar->addStretch(1);
    Label6 = NewLabel("Label6", "Link", Panel2);
    CB_Link = new LinkChoice(Panel2);
    CB_Link->setObjectName(QStringLiteral("CB_Link"));
    Label6->setBuddy(CB_Link);
    linkBar->addWidget(Label6);
    linkBar->addWidget(CB_Link);
    listLayout->addLayout(linkBar);

    LV_Morv = new QTableView(Panel2);
    LV_Morv->setObjectName(QStringLiteral("LV_Morv"));
    LV_Morv->setModel(sorted_);
    // A report list: grid lines, whole rows selected one at a time, never edited.
    LV_Morv->setShowGrid(true);
    LV_Morv->setSelectionBehavior(QAbstractItemView::SelectRows);
    LV_Morv->setSelectionMode(QAbstractItemView::SingleSelection);
    LV_Morv->setEditTriggers(QAbstractItemView::NoEditTriggers);
    LV_Morv->setWordWrap(false);
    LV_Morv->setCornerButtonEnabled(false);
    LV_Morv->setTabKeyNavigation(false);
    LV_Morv->verticalHeader()->hide();
    // Every row the same fixed height: adding a row never measures the others.
    LV_Morv->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    LV_Morv->verticalHeader()->setDefaultSectionSize(LV_Morv->fontMetrics().height() + 4);
    QHeaderView* columns = LV_Morv->horizontalHeader();
    columns->setSectionResizeMode(QHeaderView::Interactive);
    columns->setStretchLastSection(false);
    columns->setHighlightSections(false);
    columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // A click on a header sorts by its column, a second click reverses. No column is chosen at
    // first, so the newest device stays on top until the operator picks one.
    columns->setSortIndicator(-1, Qt::AscendingOrder);
    LV_Morv->setSortingEnabled(true);
    LV_Morv->viewport()->installEventFilter(this);
    LV_Morv->setContextMenuPolicy(Qt::CustomContextMenu);
    listLayout->addWidget(LV_Morv, 1);

    // Detail panel below the list: two columns of captioned fields above the log pane.
    Panel3 = NewPanel("Panel3", Panel2);
    listLayout->addWidget(Panel3);
    Label2 = NewLabel("Label2", "MAC Address", Panel3);
    ED_Mac = NewEdit("ED_Mac", Panel3);
    Label1 = NewLabel("Label1", "Module Name", Panel3);
    ED_Mod = NewEdit("ED_Mod", Panel3);
    Label3 = NewLabel("Label3", "IP Address", Panel3);
    ED_IP = NewEdit("ED_IP", Panel3);
    Label4 = NewLabel("Label4", "NetMask", Panel3);
    ED_Net = NewEdit("ED_Net", Panel3);
    Label5 = NewLabel("Label5", "PassWord", Panel3);
    ED_Pass = NewEdit("ED_Pass", Panel3);
    ED_Pass->setEchoMode(QLineEdit::Password);
    // The selected device is shown, not typed: disabled, on the border colour.
    for (QLineEdit* shown : {ED_Mac, ED_Mod}) {
        shown->setEnabled(false);
        QPalette palette = shown->palette();
        palette.setColor(QPalette::Disabled, QPalette::Base, QColor(212, 208, 200));
        palette.setColor(QPalette::Disabled, QPalette::Text, palette.color(QPalette::Active, QPalette::Text));
        shown->setPalette(palette);
    }
    auto* fields = new QGridLayout;
    fields->setContentsMargins(7, 7, 0, 0); // inside the panel's 1-pixel bevel: fields from 8, 8
    fields->setHorizontalSpacing(0);
    fields->setVerticalSpacing(3);
    // Designed: captions at 8 and 216, fields at 88 and 280, 121 wide.
    fields->setColumnMinimumWidth(0, 80);
    fields->setColumnMinimumWidth(2, 7);
    fields->setColumnMinimumWidth(3, 64);
    fields->setColumnStretch(5, 1);
    fields->addWidget(Label2, 0, 0);
    fields->addWidget(ED_Mac, 0, 1);
    fields->addWidget(Label1, 1, 0);
    fields->addWidget(ED_Mod, 1, 1);
    fields->addWidget(Label3, 0, 3);
    fields->addWidget(ED_IP, 0, 4);
    fields->addWidget(Label4, 1, 3);
    fields->addWidget(ED_Net, 1, 4);
    fields->addWidget(Label5, 2, 3);
    fields->addWidget(ED_Pass, 2, 4);

    Memo_Info = new QPlainTextEdit(Panel3);
    Memo_Info->setObjectName(QStringLiteral("Memo_Info"));
    // At least the designed 53 high; its size hint would ask for far more, at the list's cost.
    Memo_Info->setMinimumHeight(53);
    Memo_Info->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    Memo_Info->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo_Info->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo_Info->setTabChangesFocus(true);
    Memo_Info->setContextMenuPolicy(Qt::CustomContextMenu);
    auto* detailLayout = new QVBoxLayout(Panel3);
    detailLayout->setContentsMargins(1, 1, 1, 1);
    detailLayout->setSpacing(5);
    detailLayout->addLayout(fields);
    detailLayout->addWidget(Memo_Info);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    Clear1 = PopupMenu1->addAction(QStringLiteral("Clear"));
    Clear1->setObjectName(QStringLiteral("Clear1"));

    // File > Export list..., above Exit.
    Export1 = new QAction(QStringLiteral("&Export list…"), this);
    Export1->setObjectName(QStringLiteral("Export1"));
    File1->insertAction(Exit1, Export1);
    File1->insertSeparator(Exit1);

    // The device list's context menu; Ctrl+C in the list copies the selected row.
    ListMenu = new QMenu(this);
    ListMenu->setObjectName(QStringLiteral("ListMenu"));
    CopyMac1 = ListMenu->addAction(QStringLiteral("Copy MAC address"));
    CopyMac1->setObjectName(QStringLiteral("CopyMac1"));
    CopyIp1 = ListMenu->addAction(QStringLiteral("Copy IP address"));
    CopyIp1->setObjectName(QStringLiteral("CopyIp1"));
    CopyRow1 = ListMenu->addAction(QStringLiteral("Copy row"));
    CopyRow1->setObjectName(QStringLiteral("CopyRow1"));
    CopyRow1->setShortcut(QKeySequence::Copy);
    CopyRow1->setShortcutContext(Qt::WidgetShortcut);
    LV_Morv->addAction(CopyRow1);

    // Status bar: what the list holds, or what the program is doing.
    statusText_ = new QLabel(this);
    statusText_->setObjectName(QStringLiteral("StatusText"));
    busy_ = new QProgressBar(this);
    busy_->setObjectName(QStringLiteral("StatusBusy"));
    busy_->setRange(0, 0); // no end known: a busy indicator
    busy_->setTextVisible(false);
    busy_->setMaximumSize(60, statusText_->sizeHint().height());
    busy_->hide();
    statusBar()->setObjectName(QStringLiteral("StatusBar1"));
    statusBar()->addWidget(statusText_, 1);
    statusBar()->addPermanentWidget(busy_);
    statusBar()->setSizeGripEnabled(true);
    // The list's rows come in batches, so this runs once per batch, not once per answer.
    connect(devices_, &QAbstractItemModel::rowsInserted, this, [this] { UpdateStatus(); });
    connect(devices_, &QAbstractItemModel::modelReset, this, [this] { UpdateStatus(); });
    closeStatusTimer_ = new QTimer(this);
    closeStatusTimer_->setInterval(100);
    connect(closeStatusTimer_, &QTimer::timeout, this, [this] { UpdateStatus(); });

    // Tab order: buttons, list, the typed fields, the shown fields (skipped while disabled), log.
    QWidget::setTabOrder(CB_Link, BT_Discover);
    QWidget::setTabOrder(BT_Discover, BT_Set);
    QWidget::setTabOrder(BT_Set, BT_Close);
    QWidget::setTabOrder(BT_Close, LV_Morv);
    QWidget::setTabOrder(LV_Morv, ED_IP);
    QWidget::setTabOrder(ED_IP, ED_Net);
    QWidget::setTabOrder(ED_Net, ED_Pass);
    QWidget::setTabOrder(ED_Pass, ED_Mac);
    QWidget::setTabOrder(ED_Mac, ED_Mod);
    QWidget::setTabOrder(ED_Mod, Memo_Info);

    connect(BT_Discover, &QPushButton::clicked, this, [this] { BT_DiscoverClick(); });
    connect(BT_Set, &QPushButton::clicked, this, [this] { BT_SetClick(); });
    connect(BT_Close, &QPushButton::clicked, this, [this] { BT_CloseClick(); });
    connect(Clear1, &QAction::triggered, this, [this] { Clear1Click(); });
    connect(Exit1, &QAction::triggered, this, [this] { Exit1Click(); });
    connect(About2, &QAction::triggered, this, [this] { About2Click(); });
    connect(Memo_Info, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu1->popup(Memo_Info->mapToGlobal(at)); });
    connect(Export1, &QAction::triggered, this, [this] { Export1Click(); });
    connect(CopyMac1, &QAction::triggered, this, [this] { CopySelected(CopyWhat::Mac); });
    connect(CopyIp1, &QAction::triggered, this, [this] { CopySelected(CopyWhat::Ip); });
    connect(CopyRow1, &QAction::triggered, this, [this] { CopySelected(CopyWhat::Row); });
    connect(LV_Morv, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex index = LV_Morv->indexAt(at);
        if (!index.isValid())
            return;
        LV_Morv->selectRow(index.row());
        ListMenu->popup(LV_Morv->viewport()->mapToGlobal(at));
    });
    connect(LV_Morv, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        LV_MorvDblClick(index);
    });
    // Enter in the password field presses Set.
    connect(ED_Pass, &QLineEdit::returnPressed, BT_Set, &QPushButton::click);

    // The designed outer size, centred on the desktop.
    resize(488, 433);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    UpdateStatus();
}

void TTheMorv::FormCreate()
{
    Control = new RkMorvControl(qApp, this);
    // The device operations register the attribute tables with the control.
    operations_ = new DeviceOperations(*Control, this);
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

void TTheMorv::StartDiscovery()
{
    devices_->clear();
    const quint64 discovery = discoveriesSent_ + 1;
    DiscoveryHandlers handlers;
    handlers.device = [this](const DeviceReport& report) { DiscoverCompleted(report); };
    handlers.failure = [this](const DiscoveryFailure& failure) { ShowFailure(DeviceTextToQString(failure.message)); };
    handlers.end = [this, discovery](const DiscoveryEnd&) { DiscoveryTimedOut(discovery); };
    // The chosen link; one that has gone since it was chosen refuses the discovery, with why.
    const DiscoveryStart start =
        operations_->Discover({DiscoveryTimeout, CB_Link->linkName().toStdString()}, std::move(handlers));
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
    // A listed device keeps the values of its first answer; its link follows its latest answer,
    // which is where a Set goes.
    if (!devices_->prependIfNew(row))
        devices_->setLink(row.mac, row.link);
    if (!report.sharesAddressWith.empty()) {
        devices_->markShared(row.mac);
        for (const std::string& other : report.sharesAddressWith)
            devices_->markShared(DeviceTextToQString(other));
    }
}

void TTheMorv::DiscoveryTimedOut(quint64 discovery)
{
    DiscoveryEnded();
    // The list belongs to the latest discovery: the end of an older one says nothing about it
    // (the newer one emptied it, and its devices may be about to answer).
    if (discovery == discoveriesSent_ && devices_->listedCount() == 0)
        AddLine(QStringLiteral("Can't find any device! Please check if your device has been connected. at ") +
                TimeText());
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
    ED_Mod->setText(row.module);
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
    SetRequest request;
    request.mac = ED_Mac->text().toStdString();
    request.ip = ED_IP->text().toStdString();
    request.netmask = ED_Net->text().toStdString();
    request.password = *password;
    request.timeout = SetTimeoutMs;
    // The link rule: the link the row shows, else the chosen one (the device operations decide).
    if (const DeviceRow* row = devices_->find(ED_Mac->text()))
        request.answeredLink = row->link.toStdString();
    request.chosenLink = CB_Link->linkName().toStdString();
    request.check = DuplicateCheck::Listed;
    for (const DeviceRow& row : ShownRows())
        request.listed.push_back({row.mac.toStdString(), {}, row.ip.toStdString(), row.netmask.toStdString(), {}});

    // A refused address writes its reason and sends nothing; the network or broadcast address of
    // its subnet is sent when the operator confirms it.
    const AddressVerdict verdict = DeviceOperations::CheckAddress(request.ip, request.netmask);
    if (!verdict.ok()) {
        const QString refusal = DeviceTextToQString(Control->MessageText(ResultBadValue) + " (" + verdict.reason + ")");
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
    handlers.sent = [setDevice](const SetOutcome&) { setDevice(); };
    handlers.accepted = [this](const SetOutcome& outcome) {
        AddLine(DeviceTextToQString(outcome.mac) + QStringLiteral(" : Set OK ! at ") + TimeText());
    };
    handlers.done = [this, request](const SetOutcome& outcome) {
        // A taken address is sent once the operator confirms it.
        if (outcome.result == SetResult::Taken && outcome.overridable) {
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
    QGuiApplication::clipboard()->setText(CopyText(sorted_->rowAt(selected.first().row()), what));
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
    const QString reason = ExportDevices(path, ExportFormatFor(path), ShownRows());
    if (!reason.isEmpty()) {
        auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Export list"),
                                    QStringLiteral("The list could not be written to %1:\n%2")
                                        .arg(QDir::toNativeSeparators(path), reason),
                                    QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("ExportFailed"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    }
    return reason;
}

void TTheMorv::Export1Click()
{
    const QString csv = QStringLiteral("CSV (*.csv)");
    const QString json = QStringLiteral("JSON lines (*.jsonl)");
    QString filter = csv;
    QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export list"), QStringLiteral("devices.csv"),
                                                csv + QStringLiteral(";;") + json, &filter);
    if (path.isEmpty())
        return;
    if (QFileInfo(path).suffix().isEmpty())
        path += filter == json ? QStringLiteral(".jsonl") : QStringLiteral(".csv");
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

void TTheMorv::FitColumns()
{
    QHeaderView* columns = LV_Morv->horizontalHeader();
    std::vector<int> captions;
    std::vector<int> contents;
    for (int column = 0; column < DeviceListModel::ColumnCount; ++column) {
        captions.push_back(CaptionWidth(*columns, column));
        contents.push_back(ContentWidth(*LV_Morv, column));
    }
    const int available = LV_Morv->width() - 2 * LV_Morv->frameWidth();
    const std::vector<int> widths = FitColumnWidths(captions, contents, available);
    for (int column = 0; column < DeviceListModel::ColumnCount; ++column)
        columns->resizeSection(column, widths[size_t(column)]);
}

void TTheMorv::showEvent(QShowEvent* event)
{
    // The columns are fitted once, when the layouts have given the list its width; afterwards
    // they keep what the operator makes of them.
    if (!columnsFitted_) {
        columnsFitted_ = true;
        FitColumns();
    }
    TForm::showEvent(event);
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
