#include "ui/MorvDiag.h"

#include "protocol/devicetext.h"
#include "protocol/message.h"
#include "protocol/results.h"
#include "ui/DeviceListModel.h"

#include <QApplication>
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

#include <cstring>
#include <optional>
#include <string>

namespace morv {

TTheMorv* TheMorv = nullptr;

namespace {

constexpr int DiscoveryTimeout = 3000; // ms a discovery stays open
constexpr int SetTimeoutMs = 3000;     // ms a set request waits for its answer
constexpr char AllDevices[] = "000000000000";

// The value text of a discovery sub-attribute, as the device sent it.
QString SubValue(const AttributeEntry* table, const char* name)
{
    for (const AttributeEntry* entry = table; entry->name; ++entry) {
        if (!entry->subAttributes)
            continue;
        for (const SubAttributeEntry* sub = entry->subAttributes; sub->name; ++sub) {
            if (std::strcmp(sub->name, name) == 0)
                return sub->value ? DeviceTextToQString(*sub->value) : QString();
        }
    }
    return {};
}

void SetValue(AttributeEntry* table, const char* name, std::string text)
{
    for (AttributeEntry* entry = table; entry->name; ++entry) {
        if (std::strcmp(entry->name, name) == 0) {
            entry->value = std::move(text);
            return;
        }
    }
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

QPushButton* NewButton(const char* name, const char* caption, QRect geometry, QWidget* parent)
{
    auto* button = new QPushButton(QString::fromLatin1(caption), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(geometry);
    button->setAutoDefault(false);
    return button;
}

QLabel* NewLabel(const char* name, const char* caption, QPoint position, QWidget* parent)
{
    auto* label = new QLabel(QString::fromLatin1(caption), parent);
    label->setObjectName(QString::fromLatin1(name));
    // Sized to its caption, as the designed labels are.
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->adjustSize();
    label->setGeometry(position.x(), position.y(), label->width(), 21);
    return label;
}

QLineEdit* NewEdit(const char* name, QPoint position, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setGeometry(position.x(), position.y(), 121, 21);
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

    // Right-hand button bar.
    Panel1 = NewPanel("Panel1", client);
    Panel1->setFixedWidth(73);
    BT_Discover = NewButton("BT_Discover", "Discover", QRect(8, 32, 57, 25), Panel1);
    BT_Set = NewButton("BT_Set", "Set", QRect(8, 57, 57, 25), Panel1);
    BT_Close = NewButton("BT_Close", "Close", QRect(8, 112, 57, 25), Panel1);

    // The rest: the device list above the detail panel.
    Panel2 = NewPanel("Panel2", client);
    auto* listLayout = new QVBoxLayout(Panel2);
    listLayout->setContentsMargins(1, 1, 1, 1);
    listLayout->setSpacing(0);
    clientLayout->addWidget(Panel2, 1);
    clientLayout->addWidget(Panel1);

    devices_ = new DeviceListModel(this);
    // Answers of a discovery reach the list in bursts: lay out and paint once per batch of them.
    devices_->setBatchInterval(50);
    LV_Morv = new QTableView(Panel2);
    LV_Morv->setObjectName(QStringLiteral("LV_Morv"));
    LV_Morv->setModel(devices_);
    // A report list: grid lines, whole rows selected one at a time, never edited or sorted.
    LV_Morv->setShowGrid(true);
    LV_Morv->setSelectionBehavior(QAbstractItemView::SelectRows);
    LV_Morv->setSelectionMode(QAbstractItemView::SingleSelection);
    LV_Morv->setEditTriggers(QAbstractItemView::NoEditTriggers);
    LV_Morv->setSortingEnabled(false);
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
    columns->setSectionsClickable(false);
    columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    for (int column = 0; column < DeviceListModel::ColumnCount; ++column)
        columns->resizeSection(column, 100);
    LV_Morv->viewport()->installEventFilter(this);
    listLayout->addWidget(LV_Morv, 1);

    // Detail panel below the list.
    Panel3 = NewPanel("Panel3", Panel2);
    Panel3->setFixedHeight(135);
    listLayout->addWidget(Panel3);
    Label2 = NewLabel("Label2", "MAC Address", {8, 8}, Panel3);
    ED_Mac = NewEdit("ED_Mac", {88, 8}, Panel3);
    Label1 = NewLabel("Label1", "Module Name", {8, 32}, Panel3);
    ED_Mod = NewEdit("ED_Mod", {88, 32}, Panel3);
    Label3 = NewLabel("Label3", "IP Address", {216, 8}, Panel3);
    ED_IP = NewEdit("ED_IP", {280, 8}, Panel3);
    Label4 = NewLabel("Label4", "NetMask", {216, 32}, Panel3);
    ED_Net = NewEdit("ED_Net", {280, 32}, Panel3);
    Label5 = NewLabel("Label5", "PassWord", {216, 56}, Panel3);
    ED_Pass = NewEdit("ED_Pass", {280, 56}, Panel3);
    ED_Pass->setEchoMode(QLineEdit::Password);
    // The selected device is shown, not typed: disabled, on the border colour.
    for (QLineEdit* shown : {ED_Mac, ED_Mod}) {
        shown->setEnabled(false);
        QPalette palette = shown->palette();
        palette.setColor(QPalette::Disabled, QPalette::Base, QColor(212, 208, 200));
        palette.setColor(QPalette::Disabled, QPalette::Text, palette.color(QPalette::Active, QPalette::Text));
        shown->setPalette(palette);
    }

    Memo_Info = new QPlainTextEdit(Panel3);
    Memo_Info->setObjectName(QStringLiteral("Memo_Info"));
    Memo_Info->setFixedHeight(53);
    Memo_Info->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo_Info->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo_Info->setTabChangesFocus(true);
    Memo_Info->setContextMenuPolicy(Qt::CustomContextMenu);
    auto* detailLayout = new QVBoxLayout(Panel3);
    detailLayout->setContentsMargins(1, 1, 1, 1);
    detailLayout->addStretch(1);
    detailLayout->addWidget(Memo_Info);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    Clear1 = PopupMenu1->addAction(QStringLiteral("Clear"));
    Clear1->setObjectName(QStringLiteral("Clear1"));

    // Tab order: buttons, list, the typed fields, the shown fields (skipped while disabled), log.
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

    // The designed outer size, centred on the desktop.
    resize(488, 433);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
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
    RkMorvError record;
    record.Code = code;
    std::string text;
    if (Control->OnErrorText)
        Control->OnErrorText(record, text);
    else
        Control->ErrorText(record, text);
    AddLine(DeviceTextToQString(text));
}

void TTheMorv::StartDiscovery()
{
    devices_->clear();
    Control->SetTimeout(DiscoveryTimeout);
    Control->SetTarget(AllDevices, "");
    const quint64 discovery = discoveriesSent_ + 1;
    const int sent = Control->SendRequest(
        DiscoveryTable, CommandDiscover,
        [this, discovery](RkMorvError& record, AttributeEntry* table) {
            // The list belongs to the latest discovery: the end of an older one says nothing
            // about it (the newer one emptied it, and its devices may be about to answer).
            if (record.Code == ResultTimeout && discovery != discoveriesSent_)
                return;
            DiscoverCompleted(record, table);
        });
    if (sent < 0) {
        ReportRefused(sent);
        return;
    }
    discoveriesSent_ = discovery;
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
        DeviceRow row{SubValue(DiscoveryTable, "Mac Address"), SubValue(DiscoveryTable, "Module Name"),
                      SubValue(DiscoveryTable, "IP Address"), SubValue(DiscoveryTable, "Netmask")};
        devices_->prependIfNew(std::move(row));
        break;
    }
    case ResultTimeout:
        if (devices_->listedCount() == 0)
            AddLine(QStringLiteral("Can't find any device! Please check if your device has been connected. at ") +
                    TimeText());
        break;
    default:
        ShowFailure(DeviceTextToQString(record.Message));
        break;
    }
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
    const DeviceRow& row = devices_->rowAt(selected.first().row());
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
    SetValue(ActionTable, "Action", "3");
    SetValue(AddressTable, "IP Address", ED_IP->text().toStdString());
    SetValue(AddressTable, "IP Netmask", ED_Net->text().toStdString());
    Control->SetTimeout(SetTimeoutMs);
    Control->SetTarget(ED_Mac->text().toStdString(), *password);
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

void TTheMorv::About2Click() {}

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
