// SPDX-License-Identifier: Apache-2.0
// The form's components and their layout (what the form designer's resource description held),
// and the widths of the device list's columns.
#include "ui/MorvLayout.h"

#include "ui/MorvDiag.h"
#include "ui/DeviceListModel.h"
#include "ui/DeviceSortModel.h"
#include "ui/LinkChoice.h"
#include "ui/WindowAccess.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace morv {

namespace {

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

// The widest text that `pattern` makes when each of its '#' is one of `characters`, all of them
// the same: "############" with hexadecimal digits is a MAC address. Measured as the list's cells
// measure their texts, in fractions of a pixel rounded up.
int WidestText(const QFontMetricsF& metrics, QLatin1StringView characters, QLatin1StringView pattern)
{
    qreal widest = 0;
    for (const char c : characters) {
        QString text = pattern;
        text.replace(u'#', QLatin1Char(c));
        widest = std::max(widest, metrics.horizontalAdvance(text));
    }
    return static_cast<int>(std::ceil(widest));
}

// An application font above this many points is a user's choice of a large font, kept.
constexpr qreal LargeFontPoints = 10;

constexpr QLatin1StringView HexDigits("0123456789ABCDEF");
constexpr QLatin1StringView DecimalDigits("0123456789");
// What an interface name is made of: printable ASCII.
constexpr QLatin1StringView NameCharacters("!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`"
                                           "abcdefghijklmnopqrstuvwxyz{|}~");

} // namespace

int DeviceColumnWidth(const QTableView& view, int column)
{
    const QFontMetricsF metrics(view.font());
    int text = 0;
    switch (column) {
    case DeviceListModel::ColumnMac: text = WidestText(metrics, HexDigits, QLatin1StringView("############")); break;
    case DeviceListModel::ColumnIp:
    case DeviceListModel::ColumnNetmask:
        text = WidestText(metrics, DecimalDigits, QLatin1StringView("###.###.###.###"));
        break;
    case DeviceListModel::ColumnLink: text = WidestText(metrics, NameCharacters, QLatin1StringView("###############")); break;
    case DeviceListModel::ColumnLastSeen: text = WidestText(metrics, DecimalDigits, QLatin1StringView("## min ago")); break;
    default: break;
    }
    // A cell's text has the focus frame's margin and a pixel on each side, and the grid line.
    const int margins = 2 * (view.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &view) + 1) + 1;
    return std::max(CaptionWidth(*view.horizontalHeader(), column), text + margins);
}

void ArrangeDeviceColumns(QTableView& view)
{
    QHeaderView* columns = view.horizontalHeader();
    columns->setStretchLastSection(false);
    // A stretched section shrinks to the header's minimum when the list is narrower than the
    // columns; that minimum is the module name's caption (every other column is wider than that).
    columns->setMinimumSectionSize(DeviceColumnWidth(view, DeviceListModel::ColumnModule));
    for (int column = 0; column < DeviceListModel::ColumnCount; ++column) {
        if (column == DeviceListModel::ColumnModule) {
            columns->setSectionResizeMode(column, QHeaderView::Stretch);
        } else {
            // The operator may widen it; KeepDeviceColumnsWhole keeps it from being narrowed.
            columns->setSectionResizeMode(column, QHeaderView::Interactive);
            columns->resizeSection(column, DeviceColumnWidth(view, column));
        }
    }
}

void KeepDeviceColumnsWhole(QTableView& view)
{
    QHeaderView* columns = view.horizontalHeader();
    QObject::connect(columns, &QHeaderView::sectionResized, &view, [&view, columns](int column, int, int size) {
        if (columns->sectionResizeMode(column) == QHeaderView::Stretch)
            return;
        if (const int whole = DeviceColumnWidth(view, column); size < whole)
            columns->resizeSection(column, whole);
    });
}

int DeviceListWidth(const QTableView& view)
{
    int width = 2 * view.frameWidth() + view.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &view);
    for (int column = 0; column < DeviceListModel::ColumnCount; ++column) {
        if (!view.isColumnHidden(column)) // "Last seen" while not keeping search
            width += DeviceColumnWidth(view, column);
    }
    return width;
}

namespace {

// A panel as the designed form draws it: a raised bevel.
QFrame* NewPanel(const char* name, QWidget* parent)
{
    auto* panel = new QFrame(parent);
    panel->setObjectName(QString::fromUtf8(name));
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Raised);
    panel->setLineWidth(1);
    return panel;
}

// Captions are UTF-8, as every source text is ("Assign…").
QPushButton* NewButton(const char* name, const char* caption, QWidget* parent)
{
    auto* button = new QPushButton(QString::fromUtf8(caption), parent);
    button->setObjectName(QString::fromUtf8(name));
    button->setAutoDefault(false);
    // The designed 57 x 25, wider only when the caption needs it (a larger font, a longer caption).
    const QFontMetrics metrics(button->font());
    button->setMinimumSize(std::max(57, metrics.size(Qt::TextShowMnemonic, button->text()).width() + 12),
                           std::max(25, metrics.height() + 8));
    button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    return button;
}

QLabel* NewLabel(const char* name, const char* caption, QWidget* parent)
{
    auto* label = new QLabel(QString::fromUtf8(caption), parent);
    label->setObjectName(QString::fromUtf8(name));
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

QLineEdit* NewEdit(const char* name, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromUtf8(name));
    // The designed 121 wide, or as wide as a whole dotted quad needs (a larger font); 21 high, or
    // what a larger font needs.
    const QFontMetrics metrics(edit->font());
    edit->setFixedWidth(std::max(121, metrics.horizontalAdvance(QStringLiteral("255.255.255.255")) + 12));
    edit->setMinimumHeight(std::max(21, edit->sizeHint().height()));
    return edit;
}

} // namespace

void TTheMorv::CreateComponents()
{
    setObjectName(QStringLiteral("TheMorv"));
    setWindowTitle(QStringLiteral("MORV : Test"));
    // The form was designed for an 8 point font. A user who has chosen a large font (above the
    // desktops' usual 9 or 10 points) gets it: every size below grows from its caption's needs.
    QFont designed = font();
    if (designed.pointSizeF() <= LargeFontPoints)
        designed.setPointSize(8);
    setFont(designed);

    // Menu bar: File > Exit, Help > About.
    MainMenu1 = menuBar();
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    File1 = MainMenu1->addMenu(QStringLiteral("&File"));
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
    // Each caption's underlined letter (Alt with it) is the window's only use of that letter.
    BT_Discover = NewButton("BT_Discover", "&Discover", Panel1);
    BT_Set = NewButton("BT_Set", "&Set", Panel1);
    BT_Close = NewButton("BT_Close", "&Close", Panel1);
    BT_Assign = NewButton("BT_Assign", "&Assign…", Panel1);
    BT_Assign->setToolTip(QStringLiteral("Assign addresses to the selected devices"));
    auto* buttons = new QVBoxLayout(Panel1);
    buttons->setContentsMargins(8, 32, 8, 8);
    buttons->setSpacing(0);
    buttons->addWidget(BT_Discover);
    buttons->addWidget(BT_Set);
    buttons->addSpacing(30);
    buttons->addWidget(BT_Close);
    // Below the designed buttons, so that they keep their places.
    buttons->addSpacing(30);
    buttons->addWidget(BT_Assign);
    buttons->addStretch(1);
    // The designed 73, or what the widest caption needs inside the panel's margins.
    int widestButton = 0;
    for (const QPushButton* button : {BT_Discover, BT_Set, BT_Close, BT_Assign})
        widestButton = std::max(widestButton, button->minimumWidth());
    Panel1->setFixedWidth(std::max(73, widestButton + 16));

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
    // Keep searching (MorvWatch.cpp): the discovery repeated, on the same link.
    CB_Keep = new QCheckBox(QStringLiteral("&Keep searching"), Panel2);
    CB_Keep->setObjectName(QStringLiteral("CB_Keep"));
    linkBar->addWidget(CB_Keep);
    linkBar->addSpacing(6);
    Label6 = NewLabel("Label6", "&Link", Panel2);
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
    // Rows selected together (Shift, Ctrl) are what "Assign addresses…" is for; a plain click
    // still selects one row and fills the fields.
    LV_Morv->setSelectionMode(QAbstractItemView::ExtendedSelection);
    LV_Morv->setEditTriggers(QAbstractItemView::NoEditTriggers);
    LV_Morv->setWordWrap(false);
    LV_Morv->setCornerButtonEnabled(false);
    LV_Morv->setTabKeyNavigation(false);
    LV_Morv->verticalHeader()->hide();
    // Every row the same fixed height: adding a row never measures the others.
    LV_Morv->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    LV_Morv->verticalHeader()->setDefaultSectionSize(LV_Morv->fontMetrics().height() + 4);
    QHeaderView* columns = LV_Morv->horizontalHeader();
    ArrangeDeviceColumns(*LV_Morv);
    KeepDeviceColumnsWhole(*LV_Morv);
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
    Label3 = NewLabel("Label3", "&IP Address", Panel3);
    ED_IP = NewEdit("ED_IP", Panel3);
    Label4 = NewLabel("Label4", "&NetMask", Panel3);
    ED_Net = NewEdit("ED_Net", Panel3);
    Label5 = NewLabel("Label5", "&PassWord", Panel3);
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
    Clear1 = PopupMenu1->addAction(QStringLiteral("C&lear"));
    Clear1->setObjectName(QStringLiteral("Clear1"));

    // File > Export list..., above Exit.
    Export1 = new QAction(QStringLiteral("&Export list…"), this);
    Export1->setObjectName(QStringLiteral("Export1"));
    File1->insertAction(Exit1, Export1);
    File1->insertSeparator(Exit1);

    // The device list's context menu; Ctrl+C in the list copies the selected row.
    ListMenu = new QMenu(this);
    ListMenu->setObjectName(QStringLiteral("ListMenu"));
    CopyMac1 = ListMenu->addAction(QStringLiteral("Copy &MAC address"));
    CopyMac1->setObjectName(QStringLiteral("CopyMac1"));
    CopyIp1 = ListMenu->addAction(QStringLiteral("Copy &IP address"));
    CopyIp1->setObjectName(QStringLiteral("CopyIp1"));
    CopyRow1 = ListMenu->addAction(QStringLiteral("Copy &row"));
    CopyRow1->setObjectName(QStringLiteral("CopyRow1"));
    ListMenu->addSeparator();
    Assign1 = ListMenu->addAction(QStringLiteral("&Assign addresses…"));
    Assign1->setObjectName(QStringLiteral("Assign1"));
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

    // Shortcuts, focus order, accessible names, the live status (WindowAccess).
    SetUpKeyboardAndAccess(*this);

    connect(BT_Discover, &QPushButton::clicked, this, [this] { BT_DiscoverClick(); });
    connect(BT_Set, &QPushButton::clicked, this, [this] { BT_SetClick(); });
    connect(BT_Close, &QPushButton::clicked, this, [this] { BT_CloseClick(); });
    connect(BT_Assign, &QPushButton::clicked, this, [this] { AssignClick(); });
    connect(Assign1, &QAction::triggered, this, [this] { AssignClick(); });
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
        // A right click inside the selection keeps it (for Assign addresses…), elsewhere selects the row.
        if (!LV_Morv->selectionModel()->isRowSelected(index.row(), QModelIndex()))
            LV_Morv->selectRow(index.row());
        ListMenu->popup(LV_Morv->viewport()->mapToGlobal(at));
    });
    connect(LV_Morv, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        LV_MorvDblClick(index);
    });
    // Enter in the password field presses Set.
    connect(ED_Pass, &QLineEdit::returnPressed, BT_Set, &QPushButton::click);

    CreateWatchComponents();
    LV_Morv->setColumnHidden(DeviceListModel::ColumnLastSeen, true);

    // The designed outer size, centred on the desktop.
    // The designed height, and the designed width or what every column of the list needs.
    const int besideList = Panel1->minimumWidth() + 2 * Panel2->frameWidth() + listLayout->contentsMargins().left()
        + listLayout->contentsMargins().right();
    // A large font scales the designed height with it (as far as the screen allows), so that the
    // list keeps its designed share of the window.
    QFont designedFont = font();
    designedFont.setPointSize(8);
    const qreal fontScale = qreal(fontMetrics().height()) / QFontMetrics(designedFont).height();
    int height = std::max(433, static_cast<int>(std::lround(433 * fontScale)));
    if (const QScreen* screen = QGuiApplication::primaryScreen(); screen && fontScale > 1)
        height = std::min(height, std::max(433, screen->availableGeometry().height()));
    resize(std::max(488, besideList + DeviceListWidth(*LV_Morv)), std::max(height, minimumSizeHint().height()));
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    UpdateStatus();
}

} // namespace morv
