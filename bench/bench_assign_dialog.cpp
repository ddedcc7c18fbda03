// SPDX-License-Identifier: Apache-2.0
// Typing in the Assign dialog: each keystroke in the first address builds the range again and
// previews every row. Measured per keystroke (the edit, the preview, and the event loop's layout
// and paint that follow) for 100, 1,000 and 5,000 selected devices, beside a baseline in the same
// run: a table alone whose columns the header keeps sized to their contents, filled cell by cell
// (the way the dialog previewed before; inside the dialog's layout that cost far more: this
// program built at a commit before the change measures that dialog itself). A frame is 16.7 ms.
// Run it inside a private network namespace (the dialog's control opens its socket):
//   scripts/netns-run build/bin/bench_assign_dialog
#include "protocol/transport.h"
#include "protocol/devices.h"
#include "ui/AssignDialog.h"

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableWidget>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

std::vector<morv::DeviceRow> Devices(int count)
{
    std::vector<morv::DeviceRow> rows;
    for (int i = 0; i < count; ++i) {
        rows.push_back({QStringLiteral("02%1").arg(i, 10, 16, QLatin1Char('0')).toUpper(), QStringLiteral("MORV-SIM"),
                        QStringLiteral("192.168.%1.%2").arg(i / 250).arg(i % 250 + 1), QStringLiteral("255.255.0.0"),
                        QStringLiteral("lo")});
    }
    return rows;
}

// The keystrokes: a digit typed at the end of the first address, then taken away again.
const QString Typed[] = {QStringLiteral("10.1.0.1"), QStringLiteral("10.1.0.10")};

void BM_AssignDialogKeystroke(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    morv::DeviceTransport control;
    morv::DeviceOperations operations(control);
    const std::vector<morv::DeviceRow> devices = Devices(count);
    morv::AssignDialog dialog(operations, devices, [&] { return devices; }, QString());
    dialog.show();
    dialog.ED_Mask->setText(QStringLiteral("255.0.0.0"));
    QApplication::processEvents();
    size_t keystroke = 0;
    for (auto _ : state) {
        dialog.ED_First->setText(Typed[keystroke++ % 2]);
        QApplication::processEvents(); // the layout and the paint the keystroke brings
    }
    if (dialog.TW_Preview->rowCount() != count)
        state.SkipWithError("the preview does not show every device");
    state.SetLabel("ours");
}

// The baseline: every cell a new item, in a table whose columns are sized to their contents.
void BM_NaivePreviewKeystroke(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const std::vector<morv::DeviceRow> devices = Devices(count);
    QTableWidget table(0, 6);
    for (int column = 0; column < 5; ++column)
        table.horizontalHeader()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    table.horizontalHeader()->setSectionResizeMode(5, QHeaderView::Stretch);
    table.resize(960, 340);
    table.show();
    QApplication::processEvents();
    size_t keystroke = 0;
    for (auto _ : state) {
        const QString first = Typed[keystroke++ % 2];
        table.clearContents();
        table.setRowCount(count);
        for (int row = 0; row < count; ++row) {
            const morv::DeviceRow& device = devices[static_cast<size_t>(row)];
            const QString texts[] = {device.mac, device.module, device.ip + u' ' + device.netmask,
                                     first + QStringLiteral(" 255.0.0.0"), QStringLiteral("ok"), QString()};
            for (int column = 0; column < 6; ++column) {
                auto* item = new QTableWidgetItem(texts[column]);
                item->setToolTip(texts[column]);
                table.setItem(row, column, item);
            }
        }
        QApplication::processEvents();
    }
    state.SetLabel("baseline");
}

} // namespace

BENCHMARK(BM_AssignDialogKeystroke)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NaivePreviewKeystroke)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
