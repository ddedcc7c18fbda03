/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// The fixture of the tests that drive the main window offscreen against simulated devices: the
// window, the morv-sim processes it talks to, and what a test reads of the window as it is shown.
#include "protocol/devices.h"
#include "tests/support/sim.h"
#include "tests/support/wait.h"
#include "ui/DeviceListModel.h"
#include "ui/MorvDiag.h"

#include <QAbstractItemModel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QTableView>
#include <QTest>
#include <QTime>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace morv::test {

class WindowFixture : public ::testing::Test {
protected:
    void TearDown() override
    {
        window.reset();
        sims.clear();
    }

    // One morv-sim process, listening once started; ended with the test.
    ScopedSim& StartSim(const QStringList& arguments)
    {
        ScopedSim& sim = *sims.emplace_back(std::make_unique<ScopedSim>(arguments));
        if (!sim.Listening())
            ADD_FAILURE() << "morv-sim did not start: " << sim.Errors().toStdString();
        return sim;
    }

    // Creating the window starts the first discovery.
    void Open()
    {
        opened = QTime::currentTime();
        window = std::make_unique<TTheMorv>();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // The list as the view shows it (sorted, once a header was clicked).
    const QAbstractItemModel& ShownModel() const { return *window->LV_Morv->model(); }
    int Rows() const { return ShownModel().rowCount(); }
    QString Cell(int row, int column) const { return ShownModel().index(row, column).data().toString(); }
    QStringList Column(int column) const
    {
        QStringList texts;
        for (int row = 0; row < Rows(); ++row)
            texts << Cell(row, column);
        return texts;
    }
    QStringList Captions() const { return Column(DeviceListModel::ColumnMac); }
    QStringList Lines() const
    {
        const QString text = window->Memo_Info->toPlainText();
        return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    }
    // Rows come while the window's discovery is open (3 s); the limit is generous past that.
    bool WaitForRows(int count, int timeout = GenerousMs)
    {
        return QTest::qWaitFor([&] { return Rows() >= count; }, timeout) && Rows() == count;
    }
    // Every request of the window has been answered or has expired.
    bool WaitUntilNothingPending(int timeout = GenerousMs)
    {
        return QTest::qWaitFor([&] { return window->ProtocolControl()->Pending().empty(); }, timeout);
    }
    // Reports a discovered device to the window as the device operations do; no device on the
    // network is needed.
    void ReportDiscovered(const std::string& module, const std::string& mac, const std::string& ip,
                          const std::string& netmask, const std::string& link = {},
                          DeviceChange change = DeviceChange::New, std::vector<std::string> sharesAddressWith = {})
    {
        window->DiscoverCompleted(DeviceReport{{mac, module, ip, netmask, link}, change, std::move(sharesAddressWith)});
    }
    void ClickRow(int row)
    {
        const QRect rect = window->LV_Morv->visualRect(ShownModel().index(row, 1));
        QTest::mouseClick(window->LV_Morv->viewport(), Qt::LeftButton, {}, rect.center());
    }
    // A set that no device will answer, outstanding once this returns: the row of a device that has
    // gone (listed here unless it is already), selected, a new address typed and Set pressed. A
    // close then waits for the set's timeout.
    void SetToAGoneDevice(const QString& mac = QStringLiteral("000000000070"))
    {
        if (!Captions().contains(mac))
            ReportDiscovered("GONE", mac.toStdString(), "10.7.0.1", "255.0.0.0");
        ASSERT_TRUE(QTest::qWaitFor([&] { return Captions().contains(mac); }, GenerousMs)); // the list shows it
        const int row = Captions().indexOf(mac);
        ASSERT_NE(row, -1);
        ClickRow(row);
        ASSERT_EQ(window->ED_Mac->text(), mac);
        window->ED_IP->setText(QStringLiteral("10.7.0.2"));
        window->ED_Net->setText(QStringLiteral("255.0.0.0"));
        QTest::mouseClick(window->BT_Set, Qt::LeftButton);
        ASSERT_EQ(window->ProtocolControl()->Outstanding(), 1);
    }

    std::vector<std::unique_ptr<ScopedSim>> sims;
    std::unique_ptr<TTheMorv> window;
    QTime opened; // when Open created the window
};

} // namespace morv::test
