// SPDX-License-Identifier: Apache-2.0
// Rows selected together and "Assign addresses…", offscreen, in a private network namespace: a
// click still fills the fields, Shift and Ctrl select several rows, the range's preview with what
// the checks say of each row, a plan imported, and an Apply on simulated devices (the password asked
// once, results in the table, the list's rows from the read-backs, Cancel).
// With MORV_SHOT_DIR set, the dialog is saved there as assign-preview.png and assign-applied.png.
#include "protocol/apply.h"
#include "tests/support/window_fixture.h"
#include "ui/AssignDialog.h"
#include "ui/DeviceListModel.h"
#include "ui/MorvDiag.h"

#include <QDir>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace morv::test {
namespace {

class AssignTest : public WindowFixture {
protected:
    void ClickRow(int row, Qt::KeyboardModifiers modifiers)
    {
        const QRect rect = window->LV_Morv->visualRect(ShownModel().index(row, 1));
        QTest::mouseClick(window->LV_Morv->viewport(), Qt::LeftButton, modifiers, rect.center());
    }
    int RowOf(const QString& mac) const { return Captions().indexOf(mac); }
    QStringList Selected() const
    {
        QStringList macs;
        for (const QModelIndex& index : window->LV_Morv->selectionModel()->selectedRows())
            macs << Cell(index.row(), DeviceListModel::ColumnMac);
        macs.sort();
        return macs;
    }
    AssignDialog* OpenAssign()
    {
        QTest::mouseClick(window->BT_Assign, Qt::LeftButton);
        AssignDialog* dialog = window->AssignWindow();
        EXPECT_TRUE(dialog && QTest::qWaitFor([&] { return dialog->isVisible(); }, 2000));
        return dialog;
    }
    static QString Preview(AssignDialog& dialog, int row, int column)
    {
        const QTableWidgetItem* item = dialog.TW_Preview->item(row, column);
        return item ? item->text() : QString();
    }
    static QStringList PreviewColumn(AssignDialog& dialog, int column)
    {
        QStringList texts;
        for (int row = 0; row < dialog.TW_Preview->rowCount(); ++row)
            texts << Preview(dialog, row, column);
        return texts;
    }
    // Answers the password's question with `password`, once it is open.
    static bool GivePassword(AssignDialog& dialog, const QString& password)
    {
        QInputDialog* box = nullptr;
        if (!QTest::qWaitFor(
                [&] {
                    box = dialog.findChild<QInputDialog*>(QStringLiteral("ApplyPassword"));
                    return box && box->isVisible();
                },
                2000))
            return false;
        EXPECT_EQ(box->textEchoMode(), QLineEdit::Password);
        box->setTextValue(password);
        box->accept();
        return true;
    }
    static void Shot(QWidget& widget, const char* name)
    {
        const QByteArray dir = qgetenv("MORV_SHOT_DIR");
        if (dir.isEmpty())
            return;
        const QString path = QDir(QString::fromLocal8Bit(dir)).filePath(QString::fromLatin1(name));
        EXPECT_TRUE(widget.grab().save(path, "PNG"));
        std::printf("saved %s\n", qPrintable(path));
    }
};

// Forty factory-fresh devices would share one address; here three do, and a fourth device holds
// the address the first range tried.
TEST_F(AssignTest, RowsSelectedTogetherAndTheRangesPreview)
{
    Open();
    ReportDiscovered("FRESH", "020000000001", "192.168.1.100", "255.255.255.0");
    ReportDiscovered("FRESH", "020000000002", "192.168.1.100", "255.255.255.0");
    ReportDiscovered("FRESH", "020000000003", "192.168.1.100", "255.255.255.0");
    ReportDiscovered("OLD", "020000000009", "192.168.1.20", "255.255.255.0");
    window->Devices()->showWaitingRows();
    ASSERT_EQ(Captions(), (QStringList{"020000000009", "020000000003", "020000000002", "020000000001"}));

    // A click selects one row and fills the fields; Shift selects a stretch of rows and Ctrl adds
    // or takes out one. The fields show the row clicked, when that row is selected.
    ClickRow(1, Qt::NoModifier);
    EXPECT_EQ(Selected(), (QStringList{"020000000003"}));
    EXPECT_EQ(window->ED_Mac->text(), "020000000003");
    EXPECT_EQ(window->ED_IP->text(), "192.168.1.100");
    ClickRow(3, Qt::ShiftModifier);
    EXPECT_EQ(Selected(), (QStringList{"020000000001", "020000000002", "020000000003"}));
    EXPECT_EQ(window->ED_Mac->text(), "020000000001");
    ClickRow(2, Qt::ControlModifier);
    EXPECT_EQ(Selected(), (QStringList{"020000000001", "020000000003"}));
    EXPECT_EQ(window->ED_Mac->text(), "020000000001");
    ClickRow(2, Qt::ControlModifier);
    EXPECT_EQ(window->ED_Mac->text(), "020000000002");
    ASSERT_EQ(Selected(), (QStringList{"020000000001", "020000000002", "020000000003"}));

    AssignDialog* dialog = OpenAssign();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->RB_Range->isChecked());
    // The range starts at the first selected device's address, in the order the list shows.
    EXPECT_EQ(dialog->ED_First->text(), "192.168.1.100");
    EXPECT_EQ(dialog->ED_Mask->text(), "255.255.255.0");
    EXPECT_EQ(PreviewColumn(*dialog, AssignDialog::ColumnMac),
              (QStringList{"020000000003", "020000000002", "020000000001"}));
    EXPECT_EQ(PreviewColumn(*dialog, AssignDialog::ColumnModule), (QStringList{"FRESH", "FRESH", "FRESH"}));
    EXPECT_EQ(PreviewColumn(*dialog, AssignDialog::ColumnCurrent),
              (QStringList{"192.168.1.100 255.255.255.0", "192.168.1.100 255.255.255.0", "192.168.1.100 255.255.255.0"}));
    EXPECT_EQ(PreviewColumn(*dialog, AssignDialog::ColumnNew),
              (QStringList{"192.168.1.100 255.255.255.0", "192.168.1.101 255.255.255.0", "192.168.1.102 255.255.255.0"}));
    // The first keeps the address once the others have moved off it.
    EXPECT_EQ(PreviewColumn(*dialog, AssignDialog::ColumnCheck),
              (QStringList{"unchanged: it holds this address", "ok", "ok"}));
    EXPECT_TRUE(dialog->BT_Apply->isEnabled());
    EXPECT_FALSE(dialog->BT_Cancel->isEnabled());
    EXPECT_EQ(dialog->LB_Summary->text(), "2 of 3 devices to set.");
    Shot(*dialog, "assign-preview.png");

    const struct {
        const char* name;
        const char* first;
        const char* netmask;
        QStringList checks;
        bool applicable;
    } rows[] = {
        {"into the broadcast address", "192.168.1.253", "255.255.255.0",
         {"", "", "IP Address 192.168.1.255 is the broadcast address of its subnet 192.168.1.0/24"}, false},
        {"onto a listed device that stays", "192.168.1.20", "255.255.255.0",
         {"192.168.1.20 is held by 020000000009, a listed device that the plan does not move", "ok", "ok"}, true},
        {"not an address", "192.168.1", "255.255.255.0",
         {"IP Address \"192.168.1\" is not a dotted-decimal IPv4 address (four numbers 0-255, as 192.168.1.20)",
          "IP Address \"192.168.1\" is not a dotted-decimal IPv4 address (four numbers 0-255, as 192.168.1.20)",
          "IP Address \"192.168.1\" is not a dotted-decimal IPv4 address (four numbers 0-255, as 192.168.1.20)"},
         false},
        {"a netmask whose ones are not contiguous", "10.0.0.1", "255.0.255.0",
         {"NetMask 255.0.255.0 is not a valid netmask: its one bits are not contiguous (as in 255.255.255.0)",
          "NetMask 255.0.255.0 is not a valid netmask: its one bits are not contiguous (as in 255.255.255.0)",
          "NetMask 255.0.255.0 is not a valid netmask: its one bits are not contiguous (as in 255.255.255.0)"},
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        dialog->ED_First->setText(QString::fromLatin1(row.first));
        dialog->ED_Mask->setText(QString::fromLatin1(row.netmask));
        EXPECT_EQ(PreviewColumn(*dialog, AssignDialog::ColumnCheck), row.checks);
        EXPECT_EQ(dialog->BT_Apply->isEnabled(), row.applicable);
    }
    EXPECT_EQ(dialog->LB_Summary->text(), "3 of 3 rows cannot be sent as they are (see Check); nothing will be sent.");
    dialog->BT_Close->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->AssignWindow() == nullptr; }, 2000));
}

TEST_F(AssignTest, APlanImportedIsPreviewedWithItsProblems)
{
    Open();
    ReportDiscovered("FRESH", "020000000001", "192.168.1.100", "255.255.255.0", "lo");
    window->Devices()->showWaitingRows();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto write = [&](const char* name, const QByteArray& text) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return file.fileName();
    };
    AssignDialog* dialog = OpenAssign(); // nothing selected: a plan is the way
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->TW_Preview->rowCount(), 0);
    EXPECT_FALSE(dialog->BT_Apply->isEnabled());

    const auto import = [&](const QString& path) {
        dialog->ImportPlan(path);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog->ReadingPlan(); }, 10000));
    };
    import(write("bad.csv", "mac,ip,netmask\n020000000001,10.0.0.9\n020000000002,10.0.0.10,255.0.0.0\n"));
    EXPECT_TRUE(dialog->RB_Plan->isChecked());
    EXPECT_EQ(dialog->LB_Summary->text(), "The plan cannot be applied; nothing will be sent.\nline 2: the row has 2 cells, "
                                          "the header 3");
    EXPECT_FALSE(dialog->BT_Apply->isEnabled());

    // Many wrong rows: the first are named, the others counted.
    import(write("many.csv", "mac,ip,netmask\n" + QByteArray("z,z\n").repeated(150)));
    EXPECT_EQ(dialog->LB_Summary->text().count(QStringLiteral("the row has 2 cells")), 100);
    EXPECT_TRUE(dialog->LB_Summary->text().endsWith(QStringLiteral("\nand 50 more problems"))) << dialog->LB_Summary->text().toStdString();

    import(write("good.csv", "mac,ip,netmask,link\n020000000001,10.0.0.9,255.0.0.0,lo\n"
                             "020000000002,10.0.0.10,255.0.0.0,\n"));
    EXPECT_EQ(PreviewColumn(*dialog, AssignDialog::ColumnMac), (QStringList{"020000000001", "020000000002"}));
    EXPECT_EQ(PreviewColumn(*dialog, AssignDialog::ColumnCurrent), (QStringList{"192.168.1.100 255.255.255.0", "—"}));
    EXPECT_EQ(PreviewColumn(*dialog, AssignDialog::ColumnCheck), (QStringList{"ok", "not in the list"}));
    EXPECT_TRUE(dialog->BT_Apply->isEnabled());
    EXPECT_EQ(dialog->LB_Summary->text(), "1 of 2 devices to set.");
}

// A plan file is read away from the window's thread: here a pipe whose writer has not written
// yet, which a read on the window's thread would wait for, with the window stopped.
TEST_F(AssignTest, APlanIsReadWhileTheWindowGoesOn)
{
    Open();
    ReportDiscovered("FRESH", "020000000001", "192.168.1.100", "255.255.255.0", "lo");
    window->Devices()->showWaitingRows();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray pipe = QFile::encodeName(dir.filePath(QStringLiteral("plan.csv")));
    ASSERT_EQ(mkfifo(pipe.constData(), 0600), 0);
    // Opened for writing first, without waiting for a reader: the dialog's open then finds a
    // writer, and its read waits for the text.
    const int writer = ::open(pipe.constData(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    AssignDialog* dialog = OpenAssign();
    ASSERT_TRUE(dialog);
    dialog->ImportPlan(QFile::decodeName(pipe));
    EXPECT_TRUE(dialog->ReadingPlan());
    EXPECT_EQ(dialog->LB_Summary->text(), "Reading the plan…");
    EXPECT_FALSE(dialog->BT_Apply->isEnabled());
    // The window's event loop goes on meanwhile.
    bool ran = false;
    QTimer::singleShot(0, dialog, [&] { ran = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return ran; }, 10000));
    EXPECT_TRUE(dialog->ReadingPlan());

    const QByteArray plan = "mac,ip,netmask\n020000000001,10.0.0.9,255.0.0.0\n";
    ASSERT_EQ(::write(writer, plan.constData(), static_cast<size_t>(plan.size())), plan.size());
    ::close(writer);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->ReadingPlan(); }, 10000));
    EXPECT_EQ(PreviewColumn(*dialog, AssignDialog::ColumnCheck), QStringList{"ok"});
    EXPECT_TRUE(dialog->BT_Apply->isEnabled());
}

// The dialog's Apply on simulated devices: the password asked once, the results in the table, the
// rows of the list from the read-backs, a line in the log.
TEST_F(AssignTest, ApplySetsTheSelectedDevicesAndTheListShowsTheReadBacks)
{
    StartSim({"--devices", "4", "--mac", "020000000061", "--ip", "10.6.0.1", "--netmask", "255.255.0.0", "--password",
              "pw"});
    StartSim({"--mac", "020000000069", "--ip", "10.6.0.9", "--netmask", "255.255.0.0", "--password", "other"});
    Open();
    ASSERT_TRUE(WaitForRows(5));
    for (const char* mac : {"020000000061", "020000000062", "020000000063", "020000000069"})
        ClickRow(RowOf(QString::fromLatin1(mac)), Qt::ControlModifier);
    ASSERT_TRUE(WaitUntilNothingPending());
    AssignDialog* dialog = OpenAssign();
    ASSERT_TRUE(dialog);
    dialog->ED_Mask->setText(QStringLiteral("255.255.255.0"));
    dialog->ED_First->setText(QStringLiteral("10.6.9.1"));
    ASSERT_TRUE(dialog->BT_Apply->isEnabled()) << dialog->LB_Summary->text().toStdString();
    const QStringList macs = PreviewColumn(*dialog, AssignDialog::ColumnMac);
    QTest::mouseClick(dialog->BT_Apply, Qt::LeftButton);
    ASSERT_TRUE(GivePassword(*dialog, QStringLiteral("pw")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->Running(); }, 20000));

    for (int row = 0; row < 4; ++row) {
        SCOPED_TRACE(macs[row].toStdString());
        const QString address = QStringLiteral("10.6.9.%1").arg(row + 1);
        if (macs[row] == "020000000069") {
            EXPECT_EQ(Preview(*dialog, row, AssignDialog::ColumnResult), "failed: Password Error!");
            EXPECT_EQ(Cell(RowOf(macs[row]), DeviceListModel::ColumnIp), "10.6.0.9");
        } else {
            EXPECT_EQ(Preview(*dialog, row, AssignDialog::ColumnResult),
                      "ok: read back " + address + " 255.255.255.0");
            EXPECT_EQ(Cell(RowOf(macs[row]), DeviceListModel::ColumnIp), address);
            EXPECT_EQ(Cell(RowOf(macs[row]), DeviceListModel::ColumnNetmask), "255.255.255.0");
        }
    }
    EXPECT_EQ(Cell(RowOf("020000000064"), DeviceListModel::ColumnIp), "10.6.0.4"); // not selected
    EXPECT_EQ(dialog->PB_Progress->value(), 4);
    EXPECT_EQ(dialog->LB_Summary->text(), "Assigned addresses: 3 ok, 1 failed");
    EXPECT_TRUE(Lines().last().startsWith("Assigned addresses: 3 ok, 1 failed at ")) << Lines().join('|').toStdString();
    EXPECT_EQ(window->findChildren<QInputDialog*>().size(), 0); // asked once, and gone
    EXPECT_TRUE(dialog->BT_Apply->isEnabled());
    EXPECT_TRUE(dialog->BT_Close->isEnabled());
    Shot(*dialog, "assign-applied.png");
}

// Cancel sends no further set: the rows not sent say so, and the sets under way end with their
// read-back. More devices than go at once, answering late, so that some are still to be sent; the
// simulated devices count the sets they were sent.
TEST_F(AssignTest, CancelSendsNoFurtherSet)
{
    const int devices = static_cast<int>(PlanApplier::MaxInFlight) + 20;
    ScopedSim& sim = StartSim({"--devices", QString::number(devices), "--mac", "020000000101", "--ip", "10.7.0.1",
                               "--netmask", "255.255.0.0", "--delay", "300", "--stats"});
    Open();
    ASSERT_TRUE(WaitForRows(devices, 5000));
    window->LV_Morv->selectAll();
    ASSERT_TRUE(WaitUntilNothingPending());
    AssignDialog* dialog = OpenAssign();
    ASSERT_TRUE(dialog);
    dialog->ED_First->setText(QStringLiteral("10.7.9.1"));
    dialog->StartApply({});
    ASSERT_TRUE(dialog->Running());
    EXPECT_TRUE(dialog->BT_Cancel->isEnabled());
    EXPECT_FALSE(dialog->BT_Apply->isEnabled());
    EXPECT_FALSE(dialog->BT_Close->isEnabled());
    // Cancel once sets are under way (the devices answer 300 ms late).
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->ProtocolControl()->Outstanding() > 0; }, 5000));
    QTest::mouseClick(dialog->BT_Cancel, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->Running(); }, 20000));
    int ok = 0;
    int cancelled = 0;
    for (const QString& result : PreviewColumn(*dialog, AssignDialog::ColumnResult)) {
        ok += result.startsWith(QLatin1String("ok: read back "));
        cancelled += result == QLatin1String("cancelled: cancelled before it was sent");
    }
    EXPECT_GE(ok, 1);
    EXPECT_GE(cancelled, 20);
    EXPECT_EQ(ok + cancelled, devices);
    sim.Stop();
    const QRegularExpressionMatch sets = QRegularExpression(QStringLiteral("stats: .*\\bset=(\\d+)")).match(sim.Errors());
    ASSERT_TRUE(sets.hasMatch()) << sim.Errors().toStdString();
    EXPECT_EQ(sets.captured(1).toInt(), ok);
}

} // namespace
} // namespace morv::test
