// SPDX-License-Identifier: Apache-2.0
#include "ui/AssignDialog.h"

#include "protocol/apply.h"
#include "protocol/devices.h"
#include "protocol/devicetext.h"

#include <QFile>
#include <QFileDialog>
#include <QFutureWatcher>
#include <QPromise>
#include <QThreadPool>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <unordered_map>
#include <utility>

namespace morv {

namespace {

constexpr uint32_t SetTimeoutMs = 3000; // each set's answer, and its read-back's, as the window's Set

// Decodes first, then escapes, so a line break or a bidirectional control in a device's module
// name reaches a cell as visible escape text. The result is for display: look-ups by MAC use the
// raw bytes, and the addressReadBack signal carries texts that are decoded but not escaped.
QString Shown(const std::string& text)
{
    return EscapeControlCharacters(DeviceTextToQString(text));
}

QString Address(const QString& ip, const QString& netmask)
{
    return ip + u' ' + netmask;
}

} // namespace

// A plan file as read, away from the window's thread.
struct PlanFileReading {
    // Stays default-constructed when `problem` is set, so `problem` has to be looked at first, as
    // Refresh does.
    PlanReading reading;
    QString problem; // the file cannot be read
};

namespace {

// Reads at most one byte more than the largest plan, so that a larger file is refused as such.
PlanFileReading ReadPlanFile(const QString& path)
{
    PlanFileReading read;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        read.problem = QStringLiteral("The plan cannot be read: %1").arg(file.errorString());
        return read;
    }
    QByteArray text;
    for (;;) {
        // Asks for what is still missing up to one byte past the limit. With LargestPlanText bytes
        // already read it asks for exactly 1; if that byte arrives, the size test below ends the
        // loop, so the count asked for never falls to 0.
        const QByteArray chunk = file.read(static_cast<qint64>(LargestPlanText) + 1 - text.size());
        if (chunk.isEmpty())
            break;
        text += chunk;
        if (static_cast<size_t>(text.size()) > LargestPlanText)
            break;
    }
    // An empty chunk ends the loop both at the end of the file and on a read error; only error()
    // tells them apart. Without this test a plan cut off by a failing disk would be parsed as if
    // it were whole.
    if (file.error() != QFileDevice::NoError) {
        read.problem = QStringLiteral("The plan cannot be read: %1").arg(file.errorString());
        return read;
    }
    // The view points into `text`, which is gone when this function returns, so the reading must
    // hold its own copies. A plan over the limit is not refused here: it is handed on with its one
    // byte too many, and the outcome comes back in the reading.
    read.reading = ReadPlan(std::string_view(text.constData(), static_cast<size_t>(text.size())));
    return read;
}

} // namespace

// Everything later goes through Refresh, which builds rows_ and hands the problems to Preview;
// Apply then runs exactly those rows. `operations` is kept by reference and must outlive the
// dialog. `listed` must be callable, because the first preview, made in here, already calls it.
AssignDialog::AssignDialog(DeviceOperations& operations, std::vector<DeviceRow> selected,
                           std::function<std::vector<DeviceRow>()> listed, QString chosenLink, QWidget* parent)
    : QDialog(parent)
    , operations_(operations)
    , selected_(std::move(selected))
    , listed_(std::move(listed))
    , chosenLink_(std::move(chosenLink))
{
    CreateComponents();
    // The range starts where the first device is: forty devices on one factory address become
    // that address and the thirty-nine after it.
    if (!selected_.empty()) {
        // The signals are connected by now, so each setText that changes a field previews at once.
        // The Refresh below covers the case where neither does: no device selected, or empty
        // texts.
        ED_First->setText(selected_.front().ip);
        ED_Mask->setText(selected_.front().netmask);
    }
    Refresh();
}

AssignDialog::~AssignDialog() = default;

// Connects the signals last. Refresh touches the table, the summary, the progress bar and the
// buttons, so a setChecked or setText heard before all of them exist would use null pointers.
void AssignDialog::CreateComponents()
{
    setObjectName(QStringLiteral("AssignDialog"));
    setWindowTitle(QStringLiteral("Assign addresses"));

    RB_Range = new QRadioButton(QStringLiteral("&Range for the %1 selected devices, from").arg(selected_.size()), this);
    RB_Range->setObjectName(QStringLiteral("RB_Range"));
    ED_First = new QLineEdit(this);
    ED_First->setObjectName(QStringLiteral("ED_First"));
    ED_First->setPlaceholderText(QStringLiteral("first address"));
    auto* maskLabel = new QLabel(QStringLiteral("&netmask"), this);
    ED_Mask = new QLineEdit(this);
    ED_Mask->setObjectName(QStringLiteral("ED_Mask"));
    maskLabel->setBuddy(ED_Mask);
    RB_Plan = new QRadioButton(QStringLiteral("&Plan file"), this);
    RB_Plan->setObjectName(QStringLiteral("RB_Plan"));
    ED_PlanFile = new QLineEdit(this);
    ED_PlanFile->setObjectName(QStringLiteral("ED_PlanFile"));
    // The path enters through ImportPlan alone, so the text shown and planPath_ stay the same.
    ED_PlanFile->setReadOnly(true);
    ED_PlanFile->setPlaceholderText(QStringLiteral("CSV: mac,ip,netmask[,link]"));
    BT_Import = new QPushButton(QStringLiteral("&Import plan…"), this);
    BT_Import->setObjectName(QStringLiteral("BT_Import"));
    BT_Import->setAutoDefault(false);
    RB_Range->setChecked(true);

    auto* source = new QGridLayout;
    source->addWidget(RB_Range, 0, 0);
    source->addWidget(ED_First, 0, 1);
    source->addWidget(maskLabel, 0, 2);
    source->addWidget(ED_Mask, 0, 3);
    source->addWidget(RB_Plan, 1, 0);
    source->addWidget(ED_PlanFile, 1, 1, 1, 3);
    source->addWidget(BT_Import, 1, 4);
    source->setColumnStretch(1, 1);
    source->setColumnStretch(3, 1);

    TW_Preview = new QTableWidget(0, ColumnCount, this);
    TW_Preview->setObjectName(QStringLiteral("TW_Preview"));
    TW_Preview->setHorizontalHeaderLabels({QStringLiteral("MAC Address"), QStringLiteral("Module Name"),
                                           QStringLiteral("Current address"), QStringLiteral("New address"),
                                           QStringLiteral("Check"), QStringLiteral("Result")});
    TW_Preview->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TW_Preview->setSelectionBehavior(QAbstractItemView::SelectRows);
    TW_Preview->setWordWrap(false);
    TW_Preview->verticalHeader()->hide();
    // Every column as wide as its texts, the result taking the rest (each cell's whole text is its
    // tool tip too). The widths are set once per preview (SizeColumns), not kept to the contents
    // by the header: that measures every cell of a column again for each cell set, so a preview
    // of a few hundred rows took seconds.
    TW_Preview->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // The call without a column sets every section, so this one for the result has to follow it.
    TW_Preview->horizontalHeader()->setSectionResizeMode(ColumnResult, QHeaderView::Stretch);
    TW_Preview->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    TW_Preview->verticalHeader()->setDefaultSectionSize(TW_Preview->fontMetrics().height() + 4);

    LB_Summary = new QLabel(this);
    LB_Summary->setObjectName(QStringLiteral("LB_Summary"));
    LB_Summary->setWordWrap(true);
    // The summary can hold texts from a plan file or a device. Left to detect the format itself,
    // QLabel could render markup found in them.
    LB_Summary->setTextFormat(Qt::PlainText);
    PB_Progress = new QProgressBar(this);
    PB_Progress->setObjectName(QStringLiteral("PB_Progress"));
    PB_Progress->setRange(0, 1);
    PB_Progress->setValue(0);
    PB_Progress->setFormat(QStringLiteral("%v of %m"));

    BT_Apply = new QPushButton(QStringLiteral("&Apply"), this);
    BT_Apply->setObjectName(QStringLiteral("BT_Apply"));
    BT_Cancel = new QPushButton(QStringLiteral("&Cancel"), this);
    BT_Cancel->setObjectName(QStringLiteral("BT_Cancel"));
    BT_Close = new QPushButton(QStringLiteral("C&lose"), this);
    BT_Close->setObjectName(QStringLiteral("BT_Close"));
    // In a QDialog push buttons are auto-default: the one with the focus would take Enter over
    // from BT_Apply, which is made the default below.
    for (QPushButton* button : {BT_Apply, BT_Cancel, BT_Close})
        button->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BT_Apply);
    buttons->addWidget(BT_Cancel);
    buttons->addWidget(BT_Close);

    // For the keyboard and screen readers: Enter applies (after the password's question), Esc
    // closes; the fields without a caption of their own are named.
    BT_Apply->setDefault(true);
    ED_First->setFocus(Qt::OtherFocusReason);
    ED_First->setAccessibleName(QStringLiteral("First address"));
    ED_PlanFile->setAccessibleName(QStringLiteral("Plan file"));
    TW_Preview->setAccessibleName(QStringLiteral("Preview"));
    TW_Preview->setAccessibleDescription(
        QStringLiteral("Each device: MAC address, module name, current address, new address, check, result"));

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(source);
    layout->addWidget(TW_Preview, 1);
    layout->addWidget(LB_Summary);
    layout->addWidget(PB_Progress);
    layout->addLayout(buttons);
    resize(960, 440);

    // The two radio buttons share a parent and so exclude each other. toggled fires on checking
    // and on unchecking, so this one connection sees a change in either direction.
    connect(RB_Range, &QRadioButton::toggled, this, [this] { Refresh(); });
    // Typing an address while a plan is chosen switches back to the range. When the range is
    // chosen already, setChecked emits nothing, so the Refresh has to be called here as well.
    connect(ED_First, &QLineEdit::textChanged, this, [this] {
        RB_Range->setChecked(true);
        Refresh();
    });
    connect(ED_Mask, &QLineEdit::textChanged, this, [this] {
        RB_Range->setChecked(true);
        Refresh();
    });
    connect(BT_Import, &QPushButton::clicked, this, [this] {
        auto* chooser = new QFileDialog(this, QStringLiteral("Import plan"), QString(),
                                        QStringLiteral("CSV plans (*.csv);;All files (*)"));
        chooser->setObjectName(QStringLiteral("PlanChooser"));
        chooser->setFileMode(QFileDialog::ExistingFile);
        // open() returns at once and nobody waits for the result, so the chooser deletes itself
        // once closed; the path arrives through fileSelected.
        chooser->setAttribute(Qt::WA_DeleteOnClose);
        connect(chooser, &QFileDialog::fileSelected, this, &AssignDialog::ImportPlan);
        chooser->open();
    });
    connect(BT_Apply, &QPushButton::clicked, this, [this] { ApplyClick(); });
    connect(BT_Cancel, &QPushButton::clicked, this, [this] { CancelClick(); });
    // Takes the same way as Esc, so closing during a run is handled in one place, reject().
    connect(BT_Close, &QPushButton::clicked, this, [this] { reject(); });
}

// Asks listed_ anew on each call. The preview and the run each take their own copy, so a run works
// on the devices listed when it starts, which may be newer than those previewed.
std::vector<DiscoveredDevice> AssignDialog::ListedDevices() const
{
    std::vector<DiscoveredDevice> devices;
    for (const DeviceRow& row : listed_()) {
        // Filled by position, and all five are strings: an exchanged pair would still compile and
        // put, say, the netmask where the address belongs.
        devices.push_back({row.mac.toStdString(), row.module.toStdString(), row.ip.toStdString(),
                           row.netmask.toStdString(), row.link.toStdString()});
    }
    return devices;
}

void AssignDialog::ImportPlan(const QString& path)
{
    planPath_ = path;
    // The former plan goes before the new one is read, so that Refresh shows "Reading the plan…"
    // with no rows and Apply off, not the old rows under the new path.
    plan_.reset();
    planReading_ = true;
    // Example: import 1 is still reading a slow file when import 2 starts and makes planImports_
    // 2. When reading 1 ends, its 1 does not match 2 and it is dropped, whichever of the two ends
    // first.
    const unsigned import = ++planImports_;
    {
        const QSignalBlocker blocker(RB_Range); // one refresh, below
        // This unchecks RB_Range, whose toggled signal is the one held back. If the plan was
        // chosen already nothing toggles, so the Refresh below is needed in both cases.
        RB_Plan->setChecked(true);
    }
    ED_PlanFile->setText(path);
    Refresh();
    // Read and checked on a thread of the pool: a plan of many megabytes takes a while, and a
    // file may be slow to read. The watcher goes with the dialog; a reading that ends after it
    // is dropped with its promise.
    auto promise = std::make_shared<QPromise<std::shared_ptr<const PlanFileReading>>>();
    auto* watcher = new QFutureWatcher<std::shared_ptr<const PlanFileReading>>(this);
    // Connected before setFuture, so that the end of a very quick reading cannot be missed.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, import] {
        watcher->deleteLater();
        // A cancelled future finishes too, but without a result, and result() may be asked for
        // only when there is one.
        if (import == planImports_ && watcher->future().resultCount() > 0)
            PlanRead(watcher->future().result());
    });
    watcher->setFuture(promise->future());
    promise->start();
    // Captures the promise and the path but not `this`, since the dialog may be gone before the
    // reading ends. The promise is held by a shared_ptr because QPromise can only be moved, while
    // the pool's std::function needs a copyable callable. The result has to be added before
    // finish().
    QThreadPool::globalInstance()->start([promise, path] {
        promise->addResult(std::make_shared<const PlanFileReading>(ReadPlanFile(path)));
        promise->finish();
    });
}

void AssignDialog::PlanRead(const std::shared_ptr<const PlanFileReading>& reading)
{
    // Kept even if the range has been chosen meanwhile: Refresh then builds the range again, and
    // the plan is ready when the user switches back. If a run is under way, Refresh leaves its
    // rows alone.
    plan_ = reading;
    planReading_ = false;
    Refresh();
}

void AssignDialog::Refresh()
{
    // During a run each outcome names its row by index into rows_ and the table. Rebuilding them
    // would put results on the wrong devices and wipe those already shown.
    if (Running())
        return;
    std::vector<PlanProblem> problems;
    size_t moreProblems = 0;
    QString planProblem;
    rows_.clear();
    if (RB_Range->isChecked()) {
        std::vector<std::string> macs;
        for (const DeviceRow& row : selected_)
            macs.push_back(row.mac.toStdString());
        PlanReading range = RangePlan(macs, ED_First->text().trimmed().toStdString(), ED_Mask->text().trimmed().toStdString());
        rows_ = std::move(range.rows);
        problems = std::move(range.problems);
        // Preview shows planProblem before any other problem, so this hint wins over whatever
        // RangePlan says about an empty selection.
        if (selected_.empty())
            planProblem = QStringLiteral("Select the devices in the list for a range, or import a plan.");
    } else if (planPath_.isEmpty()) {
        planProblem = QStringLiteral("Import a plan file: a CSV with the columns mac, ip and netmask.");
    } else if (!plan_) {
        // The path is set and plan_ is not just between ImportPlan and PlanRead.
        planProblem = QStringLiteral("Reading the plan…");
    } else if (!plan_->problem.isEmpty()) {
        planProblem = plan_->problem;
    } else {
        // Copied, not moved: the reading is const and is used again by each later Refresh, for
        // example after a switch to the range and back, without reading the file again.
        rows_ = plan_->reading.rows;
        problems = plan_->reading.problems;
        moreProblems = plan_->reading.moreProblems;
    }
    Preview(problems, moreProblems, planProblem);
}

// setItem takes ownership of the new item and deletes the one it replaces, so a pointer to a
// cell's item must not be kept across this call.
void AssignDialog::SetCell(int row, int column, const QString& text, const QString& tip)
{
    auto* item = new QTableWidgetItem(text);
    item->setToolTip(tip.isEmpty() ? text : tip);
    TW_Preview->setItem(row, column, item);
}

void AssignDialog::SizeColumns()
{
    // Each column as wide as its widest text, taken to be its longest: one cell measured per
    // column, however many rows (the font is proportional, so this is near, not exact, and a
    // column can still be widened by hand).
    QHeaderView* header = TW_Preview->horizontalHeader();
    for (const int column : {ColumnMac, ColumnModule, ColumnCurrent, ColumnNew, ColumnCheck}) {
        int longest = -1;
        // Starts at -1 so that an empty text, of length 0, still counts as a candidate. Lengths 5,
        // 9, 9 pick row 1, the first of the longest; with no rows `longest` stays -1 and the
        // heading alone gives the width.
        qsizetype length = -1;
        for (int row = 0; row < TW_Preview->rowCount(); ++row) {
            const QTableWidgetItem* item = TW_Preview->item(row, column);
            if (item && item->text().size() > length) {
                length = item->text().size();
                longest = row;
            }
        }
        int width = header->sectionSizeHint(column);
        if (longest >= 0)
            width = std::max(width, TW_Preview->sizeHintForIndex(TW_Preview->model()->index(longest, column)).width());
        TW_Preview->setColumnWidth(column, width);
    }
}

void AssignDialog::Preview(const std::vector<PlanProblem>& problems, size_t moreProblems, const QString& planProblem)
{
    const std::vector<DiscoveredDevice> listed = ListedDevices();
    // Points into `listed`, which must stay unchanged while the map is used. Keys are the MAC
    // texts exactly as written; of two devices with the same MAC the later one is shown.
    std::unordered_map<std::string, const DiscoveredDevice*> byMac;
    for (const DiscoveredDevice& device : listed)
        byMac[device.mac] = &device;

    std::vector<QString> checks(rows_.size());
    QStringList lineProblems;
    for (const PlanProblem& problem : problems) {
        const QString reason = DeviceTextToQString(problem.reason);
        if (problem.row < rows_.size())
            checks[problem.row] = reason;
        else
            lineProblems << (problem.line > 0 ? QStringLiteral("line %1: %2").arg(problem.line).arg(reason) : reason);
    }
    // Settled before the decisions are made and not changed by them: a row that is refused,
    // unchanged or not in the list does not turn Apply off, it is just not counted in toSet.
    applicable_ = problems.empty() && planProblem.isEmpty() && !rows_.empty();
    size_t toSet = 0;
    if (applicable_) {
        const std::vector<RowDecision> decisions = DecideRows(rows_, listed);
        for (size_t i = 0; i < rows_.size(); ++i) {
            const RowDecision& decision = decisions[i];
            switch (decision.action) {
            case RowAction::NotFound:
                checks[i] = decision.reason.empty() ? QStringLiteral("not in the list") : Shown(decision.reason);
                break;
            case RowAction::Unchanged:
                checks[i] = QStringLiteral("unchanged: it holds this address");
                break;
            case RowAction::Refused:
                checks[i] = Shown(decision.reason);
                break;
            case RowAction::Set: {
                ++toSet;
                QStringList first;
                // `after` holds indices of rows whose devices have to give up an address first. If
                // row 0 is to take the address that the device of row 2 holds, `after` is {2} and
                // the cell names the MAC of row 2.
                for (const size_t before : decision.after)
                    first << QString::fromStdString(rows_[before].mac);
                checks[i] = first.isEmpty()   ? QStringLiteral("ok")
                    : first.size() == 1 ? QStringLiteral("ok, after %1 moves away").arg(first.front())
                                        : QStringLiteral("ok, after %1 move away").arg(first.join(QStringLiteral(", ")));
                break;
            }
            }
        }
    }

    // Filled without a repaint per cell; one repaint follows.
    TW_Preview->setUpdatesEnabled(false);
    // Needed even when the number of rows stays the same: the loop below does not write the Result
    // column, so the results of an earlier run would remain beside new addresses.
    TW_Preview->clearContents();
    TW_Preview->setRowCount(static_cast<int>(rows_.size()));
    for (size_t i = 0; i < rows_.size(); ++i) {
        const int row = static_cast<int>(i);
        const PlanRow& plan = rows_[i];
        const auto found = byMac.find(plan.mac);
        const DiscoveredDevice* device = found == byMac.end() ? nullptr : found->second;
        SetCell(row, ColumnMac, Shown(plan.mac));
        SetCell(row, ColumnModule, device ? Shown(device->module) : QString());
        SetCell(row, ColumnCurrent, device ? Address(Shown(device->ip), Shown(device->netmask)) : QStringLiteral("—"));
        SetCell(row, ColumnNew, plan.ip.empty() ? QString() : Address(Shown(plan.ip), Shown(plan.netmask)));
        SetCell(row, ColumnCheck, checks[i]);
    }
    // Measures the items, so it has to come after the cells are filled.
    SizeColumns();
    TW_Preview->setUpdatesEnabled(true);
    // At least 1, because QProgressBar takes a range of 0 to 0 as "busy" and would animate over an
    // empty preview.
    PB_Progress->setRange(0, std::max(1, static_cast<int>(rows_.size())));
    PB_Progress->setValue(0);

    // The most general trouble comes first: no plan at all, then problems that belong to no row,
    // then those of rows. With 100 problems held and 20 more merely counted, and all of them on
    // rows, the text says 120 rows cannot be sent and the first 100 are shown.
    if (!planProblem.isEmpty())
        LB_Summary->setText(planProblem);
    else if (!lineProblems.isEmpty())
        LB_Summary->setText(QStringLiteral("The plan cannot be applied; nothing will be sent.\n") + lineProblems.join(u'\n')
                            + (moreProblems > 0 ? QStringLiteral("\nand %1 more problems").arg(moreProblems) : QString()));
    else if (!problems.empty() && moreProblems > 0)
        LB_Summary->setText(QStringLiteral("%1 rows cannot be sent as they are (the first %2 are shown, see Check); "
                                           "nothing will be sent.")
                                .arg(problems.size() + moreProblems)
                                .arg(problems.size()));
    else if (!problems.empty())
        LB_Summary->setText(QStringLiteral("%1 of %2 rows cannot be sent as they are (see Check); nothing will be sent.")
                                .arg(problems.size())
                                .arg(rows_.size()));
    else
        LB_Summary->setText(QStringLiteral("%1 of %2 devices to set.").arg(toSet).arg(rows_.size()));
    UpdateButtons();
}

// Derives every state from applicable_ and Running(), so it has to be called after either changes:
// at the end of Preview, once applier_ is set, and once it is cleared.
void AssignDialog::UpdateButtons()
{
    const bool running = Running();
    BT_Apply->setEnabled(applicable_ && !running);
    BT_Cancel->setEnabled(running);
    BT_Close->setEnabled(!running);
    // The list's type is written out because the pointers are of different classes, from which no
    // common type would be deduced.
    for (QWidget* input : std::initializer_list<QWidget*>{RB_Range, RB_Plan, ED_First, ED_Mask, BT_Import})
        input->setEnabled(!running);
}

void AssignDialog::ApplyClick()
{
    // passwordBox_ is a QPointer: it becomes null when the box deletes itself after closing, which
    // lets Apply ask again. While the box is open a second call does nothing.
    if (!applicable_ || Running() || passwordBox_)
        return;
    auto* box = new QInputDialog(this);
    box->setObjectName(QStringLiteral("ApplyPassword"));
    box->setWindowTitle(QStringLiteral("Assign addresses"));
    box->setLabelText(QStringLiteral("Password of the devices:"));
    box->setTextEchoMode(QLineEdit::Password);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Emitted when the box is accepted; cancelling it leaves the preview as it was.
    connect(box, &QInputDialog::textValueSelected, this, [this](const QString& typed) {
        // Devices take 8-bit texts, one byte per character.
        QString refusal;
        const std::optional<std::string> password = TypedDevicePassword(typed, refusal);
        // Nothing has been sent at this point. The reason replaces the summary, and Apply stays on
        // for another try.
        if (!password) {
            LB_Summary->setText(refusal);
            return;
        }
        StartApply(*password);
    });
    passwordBox_ = box;
    box->open();
}

void AssignDialog::StartApply(const std::string& password)
{
    // Checked again, since this can be called directly, and the rows may have changed while the
    // password box was open.
    if (!applicable_ || Running())
        return;
    ApplyOptions options;
    options.password = password;
    options.timeout = std::chrono::milliseconds(SetTimeoutMs);
    options.chosenLink = chosenLink_.toStdString();
    options.listed = ListedDevices();
    // Apply can be pressed again after a run without a new preview in between, so the former
    // results are cleared here.
    for (int row = 0; row < TW_Preview->rowCount(); ++row)
        SetCell(row, ColumnResult, QString());
    ApplyHandlers handlers;
    handlers.row = [this](const ApplyRowOutcome& outcome) { RowApplied(outcome); };
    // The bar's maximum is the number of rows, set by the last Preview.
    handlers.progress = [this](const ApplyProgress& progress) { PB_Progress->setValue(static_cast<int>(progress.done)); };
    handlers.end = [this](const ApplyEnd& end) { Ended(end); };
    applier_ = new PlanApplier(operations_, rows_, std::move(options), std::move(handlers), this);
    LB_Summary->setText(QStringLiteral("Applying…"));
    UpdateButtons();
    // Comes last, with applier_ set and the inputs locked. If the run ended within this call,
    // Ended would find applier_ valid, and its summary and button states would not be overwritten
    // by the lines above.
    applier_->Start();
}

void AssignDialog::RowApplied(const ApplyRowOutcome& outcome)
{
    const int row = static_cast<int>(outcome.row);
    const QString message = Shown(outcome.message);
    SetCell(row, ColumnResult, QString::fromLatin1(ApplyResultName(outcome.result)) + QStringLiteral(": ") + message);
    // An empty heldIp means that there is no read-back to pass on, so the list keeps the address
    // it has.
    if (!outcome.heldIp.empty()) {
        emit addressReadBack(QString::fromStdString(rows_[outcome.row].mac), DeviceTextToQString(outcome.heldIp),
                             DeviceTextToQString(outcome.heldNetmask));
    }
}

void AssignDialog::Ended(const ApplyEnd& end)
{
    // Called by the applier itself through its handler, so it must not be deleted on the spot.
    // Clearing the pointer at once makes Running() false, which UpdateButtons below relies on.
    applier_->deleteLater();
    applier_ = nullptr;
    QStringList counts;
    // The index is the numeric value of ApplyResult. Counts of 3, 0 and 1 give "3" with the first
    // result's name and "1" with the third's; zeros are left out.
    for (size_t i = 0; i < end.counts.size(); ++i) {
        if (end.counts[i] > 0)
            counts << QStringLiteral("%1 %2").arg(end.counts[i]).arg(QLatin1String(ApplyResultName(static_cast<ApplyResult>(i))));
    }
    const QString summary = end.code != ResultOk
        ? DeviceTextToQString(end.message)
        : QStringLiteral("Assigned addresses: %1").arg(counts.join(QStringLiteral(", ")));
    LB_Summary->setText(summary);
    UpdateButtons();
    // Emitted last, when the dialog is already out of its running state, so a receiver may refresh
    // it or close it.
    emit applied(summary);
}

void AssignDialog::CancelClick()
{
    // Leaves applier_ in place: the dialog counts as running until Ended is called, and until then
    // Close and the inputs stay off.
    if (applier_)
        applier_->Cancel();
}

void AssignDialog::reject()
{
    // Closed while it runs, it stops sending and stays open until the sets under way have ended,
    // so that their results are seen.
    if (Running()) {
        // The request to close is not remembered: once the run has ended, the dialog has to be
        // closed again.
        CancelClick();
        return;
    }
    QDialog::reject();
}

} // namespace morv
