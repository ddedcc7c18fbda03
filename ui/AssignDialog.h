/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// "Assign addresses…": new addresses for many devices at once. The addresses come from a range
// (a first address counted up over the selected devices, in the order the list shows them, with
// one netmask) or from a plan file (the CSV that morvctl apply reads). A preview shows each
// device with its current address, its new one and what the checks say; Apply asks for the
// password once, then runs the plan as morvctl apply does (PlanApplier), among the devices the
// window lists, with a progress bar and a Cancel that sends no further set. Each row's result
// stays in the table, and every read-back is passed on (addressReadBack) for the list's rows.
//
// Opened without an event loop of its own (open(), and the password's dialog too), so the window
// goes on and tests can drive it.
#include "protocol/plan.h"
#include "ui/DeviceListModel.h"

#include <QDialog>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QButtonGroup;
class QInputDialog;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTableWidget;

namespace morv {

class DeviceOperations;
class PlanApplier;
struct PlanFileReading;
struct ApplyEnd;
struct ApplyRowOutcome;

class AssignDialog : public QDialog {
    Q_OBJECT
public:
    enum Column { ColumnMac, ColumnModule, ColumnCurrent, ColumnNew, ColumnCheck, ColumnResult, ColumnCount };

    // `selected`: the devices a range is for, in the order the list shows them. `listed` gives the
    // devices the window lists now (looked among for a taken address, and where the devices are
    // found). `chosenLink`: the window's link choice, for devices of unknown link.
    AssignDialog(DeviceOperations& operations, std::vector<DeviceRow> selected,
                 std::function<std::vector<DeviceRow>()> listed, QString chosenLink, QWidget* parent = nullptr);
    ~AssignDialog() override;

    // The components, each also under its name as objectName.
    QRadioButton* RB_Range = nullptr;
    QRadioButton* RB_Plan = nullptr;
    QLineEdit* ED_First = nullptr;
    QLineEdit* ED_Mask = nullptr;
    QLineEdit* ED_PlanFile = nullptr;
    QPushButton* BT_Import = nullptr;
    QTableWidget* TW_Preview = nullptr;
    QLabel* LB_Summary = nullptr;
    QProgressBar* PB_Progress = nullptr;
    QPushButton* BT_Apply = nullptr;
    QPushButton* BT_Cancel = nullptr;
    QPushButton* BT_Close = nullptr;

    // Reads the plan file at `path` on a thread of its own, and previews it once read (the window
    // goes on meanwhile); its problems are shown, and Apply stays off.
    void ImportPlan(const QString& path);
    // A plan file is being read.
    bool ReadingPlan() const { return planReading_; }
    // Builds the rows again from the range or the plan, and previews them.
    void Refresh();
    // Asks for the password (the dialog "ApplyPassword"), then applies the previewed rows.
    void ApplyClick();
    // Applies the previewed rows with `password` (the bytes the devices take).
    void StartApply(const std::string& password);
    void CancelClick();
    bool Running() const { return applier_ != nullptr; }
    const std::vector<PlanRow>& PlannedRows() const { return rows_; }

signals:
    // A device's read-back: what it holds now.
    void addressReadBack(const QString& mac, const QString& ip, const QString& netmask);
    // The run's end, with a line for the log.
    void applied(const QString& summary);

protected:
    void reject() override;

private:
    void CreateComponents();
    // Fills the table from rows_ and the problems found; decides the rows when there are none.
    void Preview(const std::vector<PlanProblem>& problems, size_t moreProblems, const QString& planProblem);
    void PlanRead(const std::shared_ptr<const PlanFileReading>& reading);
    void SetCell(int row, int column, const QString& text, const QString& tip = {});
    void SizeColumns();
    void RowApplied(const ApplyRowOutcome& outcome);
    void Ended(const ApplyEnd& end);
    void UpdateButtons();
    std::vector<DiscoveredDevice> ListedDevices() const;

    DeviceOperations& operations_;
    std::vector<DeviceRow> selected_;
    std::function<std::vector<DeviceRow>()> listed_;
    QString chosenLink_;
    QString planPath_;
    std::shared_ptr<const PlanFileReading> plan_; // the plan file read, once it is
    bool planReading_ = false;
    unsigned planImports_ = 0; // which import a reading belongs to: only the latest is shown
    std::vector<PlanRow> rows_;
    bool applicable_ = false; // the rows passed every check
    PlanApplier* applier_ = nullptr;
    QPointer<QInputDialog> passwordBox_;
};

} // namespace morv
