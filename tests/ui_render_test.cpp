// The main window rendered offscreen at the device-pixel ratio that QT_SCALE_FACTOR asks for (ctest
// runs it at 1 and at 2): nothing is cut off, the list takes the room the window gains, and the
// rendering is saved as a PNG for a look. Runs in a private network namespace, since the window
// sends a discovery as it opens.
#include "tests/support/private_network.h"
#include "ui/DeviceListModel.h"
#include "ui/DeviceSortModel.h"
#include "ui/MorvDiag.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace morv {
namespace {

double ExpectedRatio()
{
    const QByteArray factor = qgetenv("QT_SCALE_FACTOR");
    return factor.isEmpty() ? 1.0 : factor.toDouble();
}

// Where the renderings go: the build tree's test-artefacts directory.
QString ArtefactDir()
{
    const QByteArray dir = qgetenv("MORV_ARTEFACT_DIR");
    return dir.isEmpty() ? QDir::currentPath() : QString::fromLocal8Bit(dir);
}

class RenderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_unique<TTheMorv>();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // Devices with the longest texts the columns are meant for.
        DeviceListModel* devices = window->Devices();
        devices->prependIfNew({"00A0C9000001", "MORV-100", "192.168.100.200", "255.255.255.128", "enp0s31f6"});
        devices->prependIfNew({"00A0C9ABCDEF", "Hall 2 switch", "10.0.0.2", "255.0.0.0", "eth1"});
        devices->prependIfNew({"0200000000FF", "MORV-SIM", "172.16.254.254", "255.255.0.0", "wlan0"});
        devices->showWaitingRows();
        QApplication::processEvents();
    }
    void TearDown() override { window.reset(); }

    std::unique_ptr<TTheMorv> window;
};

// The width a header section needs for its whole caption with a sort arrow beside it.
int CaptionWidth(const QHeaderView& header, int section)
{
    QStyleOptionHeader option;
    option.initFrom(&header);
    option.text = header.model()->headerData(section, Qt::Horizontal).toString();
    option.sortIndicator = QStyleOptionHeader::SortUp;
    option.section = section;
    return header.style()->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize(), &header).width();
}

// Every shown widget lies inside its parent and the window; captions fit their widgets.
void ExpectNothingCutOff(const TTheMorv& window)
{
    const QRect inside = window.rect();
    for (const QWidget* widget : window.findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(&window) || widget->isWindow())
            continue;
        const std::string name = (widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                                                 : widget->objectName())
                                     .toStdString();
        SCOPED_TRACE(name);
        const QRect inWindow(widget->mapTo(&window, QPoint(0, 0)), widget->size());
        EXPECT_TRUE(inside.contains(inWindow)) << "at " << inWindow.x() << "," << inWindow.y() << " size "
                                               << inWindow.width() << "x" << inWindow.height();
        EXPECT_GT(widget->width(), 0);
        EXPECT_GT(widget->height(), 0);
        if (const QWidget* parent = widget->parentWidget(); parent && !parent->isWindow()) {
            EXPECT_TRUE(parent->rect().contains(widget->geometry()));
        }
        const QFontMetrics metrics(widget->font());
        if (const auto* label = qobject_cast<const QLabel*>(widget); label && !label->text().isEmpty()) {
            EXPECT_GE(label->contentsRect().width(), metrics.horizontalAdvance(label->text()));
            EXPECT_GE(label->contentsRect().height(), metrics.height());
        }
        if (const auto* button = qobject_cast<const QPushButton*>(widget)) {
            EXPECT_GE(button->width(), metrics.horizontalAdvance(button->text()) + 8);
            EXPECT_GE(button->height(), metrics.height() + 4);
        }
        if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) {
            EXPECT_GE(edit->height(), edit->minimumSizeHint().height());
        }
    }
}

TEST_F(RenderTest, TheDesignedSizeShowsEveryWidgetAndEveryWholeCaption)
{
    EXPECT_EQ(window->size(), QSize(488, 433));
    EXPECT_DOUBLE_EQ(window->devicePixelRatio(), ExpectedRatio());
    EXPECT_LE(window->minimumSizeHint().width(), 488);
    EXPECT_LE(window->minimumSizeHint().height(), 433);
    ExpectNothingCutOff(*window);
    EXPECT_GE(window->Memo_Info->height(), 53);
    EXPECT_GE(window->LV_Morv->height(), 150);

    // Every column's caption is whole, with the sort arrow it gets once chosen, and every column
    // is in view without scrolling.
    QHeaderView* header = window->LV_Morv->horizontalHeader();
    ASSERT_EQ(header->count(), DeviceListModel::ColumnCount);
    for (int section = 0; section < header->count(); ++section) {
        SCOPED_TRACE(section);
        EXPECT_GE(header->sectionSize(section), CaptionWidth(*header, section));
        EXPECT_GE(header->sectionViewportPosition(section), 0);
        EXPECT_LE(header->sectionViewportPosition(section) + header->sectionSize(section),
                  header->viewport()->width());
    }
    EXPECT_GE(header->height(), header->fontMetrics().height());

    // Sorted by IP address, as an operator would leave it, for the rendering.
    const QRect ip(header->sectionViewportPosition(DeviceListModel::ColumnIp), 0,
                   header->sectionSize(DeviceListModel::ColumnIp), header->height());
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, ip.center());
    ASSERT_EQ(window->ShownDevices()->rowAt(0).ip, "10.0.0.2");
    window->LV_Morv->selectRow(1);
    QApplication::processEvents();

    const QImage image = window->grab().toImage();
    EXPECT_EQ(image.width(), qRound(488 * ExpectedRatio()));
    EXPECT_EQ(image.height(), qRound(433 * ExpectedRatio()));
    const QString path = QDir(ArtefactDir()).filePath(QStringLiteral("morv-window-%1x.png").arg(ExpectedRatio()));
    QDir().mkpath(ArtefactDir());
    ASSERT_TRUE(image.save(path, "PNG"));
    std::printf("rendering at %gx saved to %s\n", ExpectedRatio(), qPrintable(path));
    RecordProperty("rendering", path.toStdString());
}

TEST_F(RenderTest, TheListTakesTheRoomTheWindowGainsAndTheLogKeepsItsHeight)
{
    const int listHeight = window->LV_Morv->height();
    const int listWidth = window->LV_Morv->width();
    const int logHeight = window->Memo_Info->height();
    const int buttonsWidth = window->Panel1->width();

    window->resize(900, 700);
    QApplication::processEvents();
    ASSERT_EQ(window->size(), QSize(900, 700));
    EXPECT_EQ(window->LV_Morv->height() - listHeight, 700 - 433);
    EXPECT_EQ(window->LV_Morv->width() - listWidth, 900 - 488);
    EXPECT_EQ(window->Memo_Info->height(), logHeight);
    EXPECT_EQ(window->Panel1->width(), buttonsWidth);
    ExpectNothingCutOff(*window);

    // As small as the layouts allow: the log keeps its designed height, nothing overlaps.
    window->resize(1, 1);
    QApplication::processEvents();
    EXPECT_GE(window->Memo_Info->height(), 53);
    ExpectNothingCutOff(*window);
    const QRect list(window->LV_Morv->mapTo(window.get(), QPoint(0, 0)), window->LV_Morv->size());
    const QRect log(window->Memo_Info->mapTo(window.get(), QPoint(0, 0)), window->Memo_Info->size());
    EXPECT_FALSE(list.intersects(log));
}

} // namespace
} // namespace morv
