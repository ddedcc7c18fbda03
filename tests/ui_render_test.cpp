// SPDX-License-Identifier: Apache-2.0
// The main window rendered offscreen at the device-pixel ratio that QT_SCALE_FACTOR asks for (ctest
// runs it at 1 and at 2, and at 1 with a large font, MORV_TEST_FONT_POINTS): nothing is cut off, the address, MAC and link columns hold their longest
// texts whole at every window size, the module name column takes the room the window gains, and
// the rendering is saved as a PNG for a look. Runs in a private network namespace, since the
// window sends a discovery as it opens.
#include "tests/support/private_network.h"
#include "ui/DeviceListModel.h"
#include "ui/DeviceSortModel.h"
#include "ui/MorvDiag.h"
#include "ui/MorvLayout.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace morv {
namespace {

double ExpectedRatio()
{
    const QByteArray factor = qgetenv("QT_SCALE_FACTOR");
    return factor.isEmpty() ? 1.0 : factor.toDouble();
}

// The point size of the large font the run asks for (MORV_TEST_FONT_POINTS), or 0.
int LargeFontPoints()
{
    return qEnvironmentVariableIntValue("MORV_TEST_FONT_POINTS");
}

// Where the renderings go: the build tree's test-artefacts directory.
QString ArtefactDir()
{
    const QByteArray dir = qgetenv("MORV_ARTEFACT_DIR");
    return dir.isEmpty() ? QDir::currentPath() : QString::fromLocal8Bit(dir);
}

// Devices with the longest texts each column is meant for, a row for each candidate: twelve of the
// widest hexadecimal digit, dotted quads of fifteen characters, fifteen-character link names.
const DeviceRow LongestTexts[] = {
    {"DDDDDDDDDDDD", "MORV-100", "255.255.255.255", "255.255.255.255", "WWWWWWWWWWWWWWW"},
    {"00A0C9ABCDEF", "Hall 2 switch", "192.168.100.200", "255.255.255.128", "mmmmmmmmmmmmmmm"},
    {"BBBBBBBBBBBB", "MORV-SIM", "188.188.188.188", "0.0.0.0", "@@@@@@@@@@@@@@@"},
    {"0000000000FF", "MORV-SIM", "10.0.0.2", "255.0.0.0", "enx001122334455"},
    {"888888888888", "Pump", "172.16.254.254", "255.255.0.0", "wlp0s20f3"},
};
const int FixedColumns[] = {DeviceListModel::ColumnMac, DeviceListModel::ColumnIp, DeviceListModel::ColumnNetmask,
                            DeviceListModel::ColumnLink};

class RenderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (LargeFontPoints() > 0) {
            QFont large = QApplication::font();
            large.setPointSize(LargeFontPoints());
            QApplication::setFont(large);
        }
        window = std::make_unique<TTheMorv>();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        DeviceListModel* devices = window->Devices();
        for (const DeviceRow& row : LongestTexts)
            devices->prependIfNew(row);
        devices->showWaitingRows();
        QApplication::processEvents();
    }
    void TearDown() override { window.reset(); }

    QHeaderView* Header() const { return window->LV_Morv->horizontalHeader(); }
    void Resize(int width, int height)
    {
        window->resize(width, height);
        QApplication::processEvents();
        ASSERT_EQ(window->size(), QSize(width, height));
    }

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
        // Captions are measured as drawn: a mnemonic's '&' is not drawn, its letter underlined.
        const QFontMetrics metrics(widget->font());
        if (const auto* label = qobject_cast<const QLabel*>(widget); label && !label->text().isEmpty()) {
            EXPECT_GE(label->contentsRect().width(), metrics.size(Qt::TextShowMnemonic, label->text()).width());
            EXPECT_GE(label->contentsRect().height(), metrics.height());
        }
        if (const auto* button = qobject_cast<const QPushButton*>(widget)) {
            EXPECT_GE(button->width(), metrics.size(Qt::TextShowMnemonic, button->text()).width() + 8);
            EXPECT_GE(button->height(), metrics.height() + 4);
        }
        if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) {
            EXPECT_GE(edit->height(), edit->minimumSizeHint().height());
        }
    }
}

// Every fixed column holds the longest text of every row whole: the view's own measure of the
// widest cell (the delegate's text width, its margins and the grid line) fits the column.
void ExpectLongestTextsWhole(const QTableView& list)
{
    const QHeaderView* header = list.horizontalHeader();
    for (const int column : FixedColumns) {
        SCOPED_TRACE(header->model()->headerData(column, Qt::Horizontal).toString().toStdString());
        // Public through QAbstractItemView; QTableView's own measure answers.
        EXPECT_GE(header->sectionSize(column), static_cast<const QAbstractItemView&>(list).sizeHintForColumn(column));
        for (int row = 0; row < list.model()->rowCount(); ++row) {
            const QString text = list.model()->index(row, column).data().toString();
            EXPECT_LT(list.fontMetrics().horizontalAdvance(text), header->sectionSize(column)) << text.toStdString();
        }
    }
}

// The window opens at the designed height and at the designed width or, where the columns need
// more (they do with a font wider than the designed one), as wide as they need: every column in
// view, each whole, the module name column no narrower than its caption.
// Every caption, label and menu text is the text meant: UTF-8 source texts read as UTF-8 ("Assign…",
// not "Assignâ€¦"). Every text of the window is English with the odd typographic sign, so no
// character of Latin-1's upper half (where a UTF-8 text read as Latin-1 lands) belongs in one.
TEST_F(RenderTest, EveryTextIsTheIntendedText)
{
    EXPECT_EQ(window->BT_Assign->text(), QString::fromUtf8("&Assign\u2026"));
    QStringList texts;
    for (const QAbstractButton* button : window->findChildren<QAbstractButton*>())
        texts << button->text();
    for (const QLabel* label : window->findChildren<QLabel*>())
        texts << label->text();
    for (const QAction* action : window->findChildren<QAction*>())
        texts << action->text();
    for (const QMenu* menu : window->findChildren<QMenu*>())
        texts << menu->title();
    ASSERT_GT(texts.size(), 20);
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_TRUE(std::none_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x80 && c.unicode() <= 0xFF; }));
    }
}

TEST_F(RenderTest, TheStartingSizeShowsEveryWidgetEveryColumnAndEveryWholeCaption)
{
    // The designed height; with a large font, what the captions need.
    if (LargeFontPoints() == 0)
        EXPECT_EQ(window->height(), 433);
    else
        EXPECT_GE(window->height(), 433);
    EXPECT_GE(window->width(), 488);
    EXPECT_DOUBLE_EQ(window->devicePixelRatio(), ExpectedRatio());
    if (LargeFontPoints() == 0) {
        EXPECT_LE(window->minimumSizeHint().width(), 488);
        EXPECT_LE(window->minimumSizeHint().height(), 433);
    }
    EXPECT_LE(window->minimumSizeHint().height(), window->height());
    ExpectNothingCutOff(*window);
    EXPECT_GE(window->Memo_Info->height(), 53);
    EXPECT_GE(window->LV_Morv->height(), 150);

    // Every column's caption is whole, with the sort arrow it gets once chosen, and the columns
    // fill the list exactly: nothing to scroll to, no empty room beside them.
    QHeaderView* header = Header();
    ASSERT_EQ(header->count(), DeviceListModel::ColumnCount);
    // "Last seen" is shown only while keeping search.
    EXPECT_EQ(header->hiddenSectionCount(), 1);
    EXPECT_TRUE(header->isSectionHidden(DeviceListModel::ColumnLastSeen));
    for (int section = 0; section < header->count(); ++section) {
        SCOPED_TRACE(section);
        if (header->isSectionHidden(section))
            continue;
        EXPECT_GE(header->sectionSize(section), CaptionWidth(*header, section));
    }
    EXPECT_EQ(header->length(), header->viewport()->width());
    EXPECT_EQ(window->LV_Morv->horizontalScrollBar()->maximum(), 0);
    EXPECT_GE(header->height(), header->fontMetrics().height());
    ExpectLongestTextsWhole(*window->LV_Morv);
    // Not wider than the columns need: the module name column has its caption's width and the
    // room a vertical scroll bar will take.
    if (window->width() > 488) {
        const int scrollBar = window->LV_Morv->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, window->LV_Morv);
        EXPECT_LE(header->sectionSize(DeviceListModel::ColumnModule),
                  CaptionWidth(*header, DeviceListModel::ColumnModule) + scrollBar);
    }

    // Sorted by IP address, as an operator would leave it, for the rendering.
    const QRect ip(header->sectionViewportPosition(DeviceListModel::ColumnIp), 0,
                   header->sectionSize(DeviceListModel::ColumnIp), header->height());
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, ip.center());
    ASSERT_EQ(window->ShownDevices()->rowAt(0).ip, "10.0.0.2");
    window->LV_Morv->selectRow(1);
    QApplication::processEvents();

    const QImage image = window->grab().toImage();
    EXPECT_EQ(image.width(), qRound(window->width() * ExpectedRatio()));
    EXPECT_EQ(image.height(), qRound(window->height() * ExpectedRatio()));
    const QString path = QDir(ArtefactDir()).filePath(
        QStringLiteral("morv-window-%1x%2.png").arg(ExpectedRatio()).arg(LargeFontPoints() > 0 ? "-large-font" : ""));
    QDir().mkpath(ArtefactDir());
    ASSERT_TRUE(image.save(path, "PNG"));
    std::printf("rendering at %gx saved to %s\n", ExpectedRatio(), qPrintable(path));
    RecordProperty("rendering", path.toStdString());
}

TEST_F(RenderTest, TheListAndItsModuleColumnTakeTheRoomTheWindowGainsAndTheLogKeepsItsHeight)
{
    const QSize start = window->size();
    const int listHeight = window->LV_Morv->height();
    const int listWidth = window->LV_Morv->width();
    const int logHeight = window->Memo_Info->height();
    const int buttonsWidth = window->Panel1->width();
    const int moduleWidth = Header()->sectionSize(DeviceListModel::ColumnModule);
    std::vector<int> fixedWidths;
    for (const int column : FixedColumns)
        fixedWidths.push_back(Header()->sectionSize(column));

    Resize(start.width() + 400, start.height() + 267);
    EXPECT_EQ(window->LV_Morv->height() - listHeight, 267);
    EXPECT_EQ(window->LV_Morv->width() - listWidth, 400);
    EXPECT_EQ(window->Memo_Info->height(), logHeight);
    EXPECT_EQ(window->Panel1->width(), buttonsWidth);
    EXPECT_EQ(Header()->sectionSize(DeviceListModel::ColumnModule) - moduleWidth, 400);
    EXPECT_EQ(Header()->length(), Header()->viewport()->width());
    for (size_t i = 0; i < std::size(FixedColumns); ++i)
        EXPECT_EQ(Header()->sectionSize(FixedColumns[i]), fixedWidths[i]);
    ExpectLongestTextsWhole(*window->LV_Morv);
    ExpectNothingCutOff(*window);

    // Back to the starting size: the module name column gives the room back.
    Resize(start.width(), start.height());
    EXPECT_EQ(Header()->sectionSize(DeviceListModel::ColumnModule), moduleWidth);

    // As small as the layouts allow: the log keeps its designed height, nothing overlaps.
    window->resize(1, 1);
    QApplication::processEvents();
    EXPECT_GE(window->Memo_Info->height(), 53);
    ExpectNothingCutOff(*window);
    const QRect list(window->LV_Morv->mapTo(window.get(), QPoint(0, 0)), window->LV_Morv->size());
    const QRect log(window->Memo_Info->mapTo(window.get(), QPoint(0, 0)), window->Memo_Info->size());
    EXPECT_FALSE(list.intersects(log));
}

// Narrower than the columns need (as narrow as the window goes): the list scrolls sideways rather
// than cut an address short, the module name column keeps its caption whole, and scrolled to its
// end the list shows its last column whole.
TEST_F(RenderTest, ANarrowWindowScrollsTheListAndCutsNoAddressShort)
{
    window->resize(window->minimumSizeHint().width(), window->height());
    QApplication::processEvents();
    QHeaderView* header = Header();
    ASSERT_GT(header->length(), header->viewport()->width()) << "the narrowest window still shows every column";
    for (int column = 0; column < header->count(); ++column) {
        if (!header->isSectionHidden(column)) {
            EXPECT_GE(header->sectionSize(column), CaptionWidth(*header, column)) << column;
        }
    }
    ExpectLongestTextsWhole(*window->LV_Morv);
    QScrollBar* sideways = window->LV_Morv->horizontalScrollBar();
    ASSERT_GT(sideways->maximum(), 0);
    sideways->setValue(sideways->maximum());
    QApplication::processEvents();
    // The last column shown ("Last seen" is hidden while the window does not keep searching).
    int last = -1;
    for (int visual = header->count() - 1; visual >= 0 && last < 0; --visual) {
        if (!header->isSectionHidden(header->logicalIndex(visual)))
            last = header->logicalIndex(visual);
    }
    ASSERT_GE(last, 0);
    EXPECT_LE(header->sectionViewportPosition(last) + header->sectionSize(last), header->viewport()->width());
    EXPECT_GE(header->sectionViewportPosition(last), 0);
}

// A column an operator drags narrower springs back to its longest text; wider stays.
TEST_F(RenderTest, AColumnCanBeWidenedButNeverCutShort)
{
    QHeaderView* header = Header();
    const int ip = DeviceListModel::ColumnIp;
    const int whole = header->sectionSize(ip);
    header->resizeSection(ip, whole / 2);
    EXPECT_EQ(header->sectionSize(ip), whole);
    header->resizeSection(ip, whole + 40);
    EXPECT_EQ(header->sectionSize(ip), whole + 40);
    ExpectLongestTextsWhole(*window->LV_Morv);
}

// With more rows than the list shows, the vertical scroll bar takes its room from the module name
// column: still nothing to scroll sideways at the starting size.
TEST_F(RenderTest, AVerticalScrollBarTakesItsRoomFromTheModuleColumn)
{
    for (int i = 0; i < 60; ++i)
        window->Devices()->prependIfNew({QStringLiteral("02000000%1").arg(i, 4, 10, QLatin1Char('0')), "MORV-SIM",
                                         "192.168.1.10", "255.255.255.0", "lo"});
    window->Devices()->showWaitingRows();
    QApplication::processEvents();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->LV_Morv->verticalScrollBar()->isVisible(); }, 5000));
    QHeaderView* header = Header();
    EXPECT_EQ(window->LV_Morv->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(header->length(), header->viewport()->width());
    EXPECT_GE(header->sectionSize(DeviceListModel::ColumnModule), CaptionWidth(*header, DeviceListModel::ColumnModule));
    ExpectLongestTextsWhole(*window->LV_Morv);
}

} // namespace
} // namespace morv
