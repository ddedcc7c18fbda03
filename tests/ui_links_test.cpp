// SPDX-License-Identifier: Apache-2.0
// The window, offscreen, on a host with three links built inside the test's private namespace:
// the default route on the first, two devices on the second, and on the third a device whose own
// address lies outside the host's subnets and which answers by limited broadcast. The window lists
// every device with its link, offers each link to choose, and sets a device through its link.
#include "platform/links.h"
#include "tests/support/link_topology.h"
#include "tests/support/private_network.h"
#include "ui/DeviceListModel.h"
#include "ui/DeviceSortModel.h"
#include "ui/LinkChoice.h"
#include "ui/MorvDiag.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace morv::test {
namespace {

class WindowLinksTest : public ThreeLinkTest {
protected:
    static void SetUpTestSuite() { SetUpBench(); }
    void SetUp() override
    {
        ThreeLinkTest::SetUp();
        if (HasFatalFailure())
            return;
        window = std::make_unique<TTheMorv>(); // discovers on "All links"
        window->show();
    }
    void TearDown() override { window.reset(); }

    int Rows() const { return window->ShownDevices()->rowCount(); }
    // MAC -> link, as the list shows them.
    std::map<QString, QString> Listed() const
    {
        std::map<QString, QString> listed;
        for (const DeviceRow& row : window->ShownRows())
            listed[row.mac] = row.link;
        return listed;
    }
    bool DiscoveryDone()
    {
        return QTest::qWaitFor([&] { return window->ProtocolControl()->Pending().empty(); }, 5000);
    }
    QStringList Lines() const
    {
        const QString text = window->Memo_Info->toPlainText();
        return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    }

    std::unique_ptr<TTheMorv> window;
};

TEST_F(WindowLinksTest, ListsEveryDeviceWithItsLink)
{
    ASSERT_TRUE(DiscoveryDone());
    const std::map<QString, QString> expected = {
        {"02AA00000101", "mlk1"}, {"02AA00000201", "mlk2"}, {"02AA00000202", "mlk2"}, {"02AA00000301", "mlk3"}};
    EXPECT_EQ(Listed(), expected);
    EXPECT_EQ(Rows(), 4);
}

TEST_F(WindowLinksTest, TheLinkChoiceOffersEveryLinkAndDiscoverUsesTheOneChosen)
{
    ASSERT_TRUE(DiscoveryDone());
    QStringList items;
    for (int i = 0; i < window->CB_Link->count(); ++i)
        items << window->CB_Link->itemText(i);
    EXPECT_EQ(items, (QStringList{"All links", "mlk1 10.77.1.1/24", "mlk2 10.77.2.1/24", "mlk3 10.77.3.1/24"}));

    window->CB_Link->setCurrentIndex(2); // mlk2
    QTest::mouseClick(window->BT_Discover, Qt::LeftButton);
    ASSERT_TRUE(DiscoveryDone());
    const std::map<QString, QString> expected = {{"02AA00000201", "mlk2"}, {"02AA00000202", "mlk2"}};
    EXPECT_EQ(Listed(), expected);
}

TEST_F(WindowLinksTest, ADeviceOutsideTheHostsSubnetsIsSetThroughItsLink)
{
    ASSERT_TRUE(DiscoveryDone());
    window->LV_Morv->sortByColumn(DeviceListModel::ColumnLink, Qt::DescendingOrder); // mlk3 on top
    ASSERT_EQ(window->ShownDevices()->rowAt(0).mac, "02AA00000301");
    const QRect first = window->LV_Morv->visualRect(window->LV_Morv->model()->index(0, 1));
    QTest::mouseClick(window->LV_Morv->viewport(), Qt::LeftButton, {}, first.center());
    ASSERT_EQ(window->ED_Mac->text(), "02AA00000301");
    window->ED_IP->setText("10.77.3.2");
    window->ED_Net->setText("255.255.255.0");
    QTest::mouseClick(window->BT_Set, Qt::LeftButton);
    // The address lies in the link's subnet: the set goes out once the neighbour probe has answered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Lines().size() >= 3; }, 4000)) << Lines().join('|').toStdString();
    EXPECT_EQ(window->ProtocolControl()->Link(), "mlk3");
    EXPECT_TRUE(Lines()[1].startsWith("02AA00000301 : Set OK ! at ")) << Lines()[1].toStdString();
    EXPECT_TRUE(Lines()[2].startsWith("02AA00000301 : read back 10.77.3.2 255.255.255.0 at ")) << Lines()[2].toStdString();

    // Found again, at the address it was given, on the same link.
    QTest::mouseClick(window->BT_Discover, Qt::LeftButton);
    ASSERT_TRUE(DiscoveryDone());
    bool found = false;
    for (const DeviceRow& row : window->ShownRows()) {
        if (row.mac == "02AA00000301") {
            found = true;
            EXPECT_EQ(row.ip, "10.77.3.2");
            EXPECT_EQ(row.link, "mlk3");
        }
    }
    EXPECT_TRUE(found);
}

} // namespace
} // namespace morv::test
