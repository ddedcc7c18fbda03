// SPDX-License-Identifier: Apache-2.0
// The main window under pressure: clicks between rows, bursts of failed answers, overlapping
// discoveries, repeated close requests, a form that goes while its box is open, and passwords the
// devices cannot take. Offscreen, against simulated devices in a private network namespace.
#include "tests/support/test_device.h"
#include "tests/support/sim.h"
#include "tests/support/window_fixture.h"
#include "tests/support/private_network.h"

#include "protocol/message.h"
#include "protocol/results.h"
#include "ui/DeviceListModel.h"
#include "ui/MorvDiag.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

QT_BEGIN_NAMESPACE
// Failure messages show texts as texts.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace morv::test {
namespace {

const QString CantFind = QStringLiteral("Can't find any device! Please check if your device has been connected. at ");

// Counts the failure boxes of the window as they are shown and hidden.
class BoxWatch : public QObject {
public:
    BoxWatch() { qApp->installEventFilter(this); }
    ~BoxWatch() override { qApp->removeEventFilter(this); }
    int shown = 0;
    int open = 0;
    int mostOpen = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched->objectName() == QLatin1String("ShowMessage") && qobject_cast<QMessageBox*>(watched)) {
            if (event->type() == QEvent::Show) {
                ++shown;
                mostOpen = std::max(mostOpen, ++open);
            } else if (event->type() == QEvent::Hide) {
                --open;
            }
        }
        return false;
    }
};

// Counts the paint events one widget gets while `when` holds.
class PaintCount : public QObject {
public:
    PaintCount(QWidget* widget, std::function<bool()> when) : when_(std::move(when))
    {
        widget->installEventFilter(this);
    }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && when_())
            ++count;
        return false;
    }

private:
    std::function<bool()> when_;
};

// Types `text` into `widget` as a keyboard would, one character (or surrogate pair) at a time.
void TypeText(QWidget* widget, const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const qsizetype length = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString typed = text.mid(i, length);
        i += length - 1;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, typed);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, typed);
        QApplication::sendEvent(widget, &press);
        QApplication::sendEvent(widget, &release);
    }
}

// Datagrams the system dropped for the UDP socket bound to `port` because its receive queue was
// full (the last column of /proc/net/udp); -1 when there is no such socket.
int KernelDrops(uint16_t port)
{
    QFile table(QStringLiteral("/proc/net/udp"));
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    const QString wanted = QStringLiteral(":%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QStringList fields = QString::fromLatin1(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (fields.size() > 2 && fields[1].endsWith(wanted))
            return fields.last().toInt();
    }
    return -1;
}

// The failure boxes that are open now, innermost last.
QList<QMessageBox*> OpenBoxes()
{
    QList<QMessageBox*> boxes;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box && box->objectName() == QLatin1String("ShowMessage") && box->isVisible())
            boxes << box;
    }
    return boxes;
}

class WindowRobustnessTest : public test::WindowFixture {
protected:
    void ClickBelowTheRows()
    {
        QTest::mouseClick(window->LV_Morv->viewport(), Qt::LeftButton, {},
                          QPoint(10, window->LV_Morv->viewport()->height() - 5));
    }
    // Lists one device as the control reports an answer, without any device on the network.
    void ListDevice(const char* mac)
    {
        ReportDiscovered("Pump", mac, "10.9.0.1", "255.255.0.0");
        ASSERT_TRUE(WaitUntil([&] { return Rows() == 1; }, 1000));
    }
};

// ---- Selection ------------------------------------------------------------------------------

TEST_F(WindowRobustnessTest, AClickBelowTheRowsSelectsNothingSoSetSendsWhatWasTyped)
{
    const QString mac = QStringLiteral("000000000081");
    StartSim({"--mac", mac, "--ip", "10.8.0.1", "--password", "pw"});
    Open();
    ASSERT_TRUE(WaitForRows(1));
    ClickRow(0);
    ASSERT_EQ(window->ED_IP->text(), "10.8.0.1");

    window->ED_IP->clear();
    QTest::keyClicks(window->ED_IP, "10.8.0.99");
    ClickBelowTheRows();
    EXPECT_FALSE(window->LV_Morv->selectionModel()->hasSelection());
    EXPECT_EQ(window->ED_IP->text(), "10.8.0.99");
    EXPECT_EQ(window->ED_Mac->text(), mac);
    EXPECT_EQ(window->ED_Mod->text(), "MORV-SIM");
    EXPECT_EQ(window->ED_Net->text(), "255.255.255.0");

    QTest::keyClicks(window->ED_Pass, "pw");
    QTest::mouseClick(window->BT_Set, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return window->ProtocolControl()->Outstanding() == 0; }, 5000));
    const QStringList lines = Lines();
    ASSERT_EQ(lines.size(), 3) << lines.join('|').toStdString();
    EXPECT_TRUE(lines[1].startsWith(mac + " : Set OK ! at ")) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].startsWith(mac + " : read back 10.8.0.99 255.255.255.0 at ")) << lines[2].toStdString();
    // The row shows what the device holds already.
    EXPECT_EQ(Cell(0, DeviceListModel::ColumnIp), "10.8.0.99");

    // The device now holds the typed address, not the one the row showed.
    ASSERT_TRUE(WaitUntilNothingPending());
    QTest::mouseClick(window->BT_Discover, Qt::LeftButton);
    ASSERT_TRUE(WaitForRows(1));
    EXPECT_EQ(Cell(0, DeviceListModel::ColumnIp), "10.8.0.99");
}

// ---- Failed discovery answers ---------------------------------------------------------------

TEST_F(WindowRobustnessTest, ABurstOfFailedAnswersOpensOneBoxLogsTheRestAndAnswersKeepComing)
{
    struct Case {
        int failures;
        int rate; // answers a second morv-sim sends them at
    };
    // The larger burst comes at a pace that the socket's receive queue absorbs while the first box
    // is being built on a busy machine.
    const Case cases[] = {{1000, 20000}, {3000, 5000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failures);
        // One valid answer, the burst of failures, one more valid answer 10 ms after the burst.
        const int burstMs = c.failures * 1000 / c.rate;
        StartSim({"--mac", "0000000000A1"});
        StartSim({"--mac", "030000000000", "--devices", QString::number(c.failures), "--fault", "status=1",
                  "--delay", "20", "--rate", QString::number(c.rate)});
        StartSim({"--mac", "0000000000A2", "--delay", QString::number(20 + burstMs + 10)});

        BoxWatch boxes;
        QStringList boxTexts;
        int paintsWhileOpen = -1;
        std::unique_ptr<PaintCount> paints; // of the log, while a box is open and has lines
        QElapsedTimer open;
        QTimer answerer;
        answerer.setInterval(20);
        // Runs inside the box's event loop: waits until every failure is accounted for and the
        // log has been repainted since, then answers the box.
        QObject::connect(&answerer, &QTimer::timeout, [&] {
            const QList<QMessageBox*> now = OpenBoxes();
            if (now.isEmpty())
                return;
            if (!open.isValid())
                open.start();
            const bool accounted = Lines().size() == c.failures - 1 && Rows() == 2;
            if (!(accounted && paints->count > 0) && open.elapsed() < 20000)
                return;
            paintsWhileOpen = paints->count;
            for (QMessageBox* box : now)
                boxTexts << box->text();
            // Answering every open box at once unwinds them all, however deep they are stacked.
            for (QMessageBox* box : now)
                box->button(QMessageBox::Ok)->click();
        });
        answerer.start();

        Open();
        paints = std::make_unique<PaintCount>(window->Memo_Info->viewport(), [&] {
            return boxes.open > 0 && !window->Memo_Info->document()->isEmpty();
        });
        ASSERT_TRUE(WaitUntil([&] { return !boxTexts.isEmpty(); }, 30000));
        ASSERT_TRUE(WaitUntilNothingPending());
        answerer.stop();
        // What the system dropped because the queue was full never reached the window.
        const int dropped = KernelDrops(window->ProtocolControl()->LocalPort());
        ASSERT_GE(dropped, 0);
        SCOPED_TRACE("answers dropped by the system: " + std::to_string(dropped));

        EXPECT_EQ(boxes.shown, 1);
        EXPECT_EQ(boxes.mostOpen, 1);
        EXPECT_EQ(boxTexts, QStringList{"Password Error!"});
        EXPECT_GT(paintsWhileOpen, 0);
        const QStringList lines = Lines();
        EXPECT_EQ(lines.size(), c.failures - 1 - dropped);
        EXPECT_EQ(lines.count(QStringLiteral("Password Error!")), lines.size());
        QStringList captions = Captions();
        captions.sort();
        EXPECT_EQ(captions, (QStringList{"0000000000A1", "0000000000A2"}));
        paints.reset();
        TearDown();
    }
}

TEST_F(WindowRobustnessTest, TheFormDestroyedWhileItsFailureBoxIsOpen)
{
    // More failed answers wait behind the first; the form and its control go inside the box.
    StartSim({"--mac", "030000000100", "--devices", "5", "--fault", "status=2"});
    QPointer<DeviceTransport> control;
    bool destroyedInBox = false;
    QElapsedTimer open;
    QTimer destroyer;
    destroyer.setInterval(20);
    QObject::connect(&destroyer, &QTimer::timeout, [&] {
        if (!window || OpenBoxes().isEmpty())
            return;
        if (!open.isValid())
            open.start();
        if (open.elapsed() < 300)
            return;
        destroyedInBox = true;
        window.reset();
    });
    destroyer.start();

    Open();
    control = window->ProtocolControl();
    ASSERT_TRUE(WaitUntil([&] { return destroyedInBox; }, 5000));
    RunEventsFor(200);
    destroyer.stop();
    EXPECT_TRUE(control.isNull());
    EXPECT_TRUE(OpenBoxes().isEmpty());
}

// ---- Overlapping discoveries ----------------------------------------------------------------

TEST_F(WindowRobustnessTest, TheEndOfAnOlderDiscoveryWritesNothingWhileANewerOneRuns)
{
    // The device answers 2 s after each request. Discover is pressed once its first answer is
    // listed: the list is empty when the first discovery ends, and the device answers the second
    // one after that.
    StartSim({"--mac", "000000000091", "--delay", "2000"});
    Open();
    ASSERT_TRUE(WaitForRows(1, 5000));
    QTest::mouseClick(window->BT_Discover, Qt::LeftButton);
    ASSERT_EQ(window->ProtocolControl()->Pending().size(), 2u); // the first one still runs
    ASSERT_EQ(Rows(), 0);
    ASSERT_TRUE(WaitUntil([&] { return window->ProtocolControl()->Pending().size() == 1; }, 5000));
    EXPECT_EQ(Lines(), QStringList());
    ASSERT_TRUE(WaitUntilNothingPending());
    EXPECT_EQ(Captions(), QStringList{"000000000091"});
    EXPECT_EQ(Lines(), QStringList());
}

TEST_F(WindowRobustnessTest, WithNoDeviceOnlyTheLatestDiscoveryWritesTheCantFindLine)
{
    Open();
    RunEventsFor(1000);
    QTest::mouseClick(window->BT_Discover, Qt::LeftButton);
    ASSERT_EQ(window->ProtocolControl()->Pending().size(), 2u);
    ASSERT_TRUE(WaitUntil([&] { return window->ProtocolControl()->Pending().size() == 1; }, 5000));
    EXPECT_EQ(Lines(), QStringList());
    ASSERT_TRUE(WaitUntilNothingPending());
    const QStringList lines = Lines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(CantFind)) << lines[0].toStdString();
}

// ---- Closing --------------------------------------------------------------------------------

TEST_F(WindowRobustnessTest, ASecondCloseDuringTheCloseWaitKeepsTheWindowUntilTheWaitEnds)
{
    struct Way {
        const char* name;
        std::function<void(TTheMorv&)> secondClose;
    };
    const Way ways[] = {
        {"title bar close", [](TTheMorv& w) {
             QCloseEvent request;
             QCoreApplication::sendEvent(w.windowHandle(), &request);
         }},
        {"Close button", [](TTheMorv& w) { QTest::mouseClick(w.BT_Close, Qt::LeftButton); }},
        {"File > Exit", [](TTheMorv& w) { w.Exit1Click(); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        Open();
        SetToAGoneDevice(QStringLiteral("0000000000B1"));

        // The second close comes from the first close's wait.
        bool secondDone = false;
        bool visibleAfterSecond = false;
        bool windowAfterSecond = false;
        QTimer::singleShot(0, window.get(), [&] {
            way.secondClose(*window);
            secondDone = true;
            visibleAfterSecond = window->isVisible();
            windowAfterSecond = window->windowHandle() && window->windowHandle()->handle();
        });
        window->close(); // the first close: back when the wait has ended
        EXPECT_TRUE(secondDone);
        EXPECT_TRUE(visibleAfterSecond);
        EXPECT_TRUE(windowAfterSecond);
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(window->ProtocolControl()->Outstanding(), 0);
        const QStringList lines = Lines();
        ASSERT_EQ(lines.size(), 3) << lines.join('|').toStdString();
        EXPECT_EQ(lines[1], "The Device have no respons !");
        TearDown();
    }
}

// ---- Passwords ------------------------------------------------------------------------------

TEST_F(WindowRobustnessTest, ThePasswordIsSentAsLatin1OrRefusedBeforeAnythingIsSent)
{
    struct Case {
        const char* name;
        QString typed;
        std::optional<std::string> sent; // the bytes digested; none when refused
        std::string notSent;             // bytes that must not digest it
    };
    const Case cases[] = {
        {"ASCII", QStringLiteral("secret"), "secret", "Secret"},
        {"Latin-1", QString::fromUtf8("p\xC3\xA4ss\xC3\xB6"), "p\xE4ss\xF6", "p\xC3\xA4ss\xC3\xB6"},
        {"outside Latin-1", QString::fromUtf8("pw\xE2\x82\xAC"), std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDevice device;
        Open();
        ListDevice("0000000000C1");
        ClickRow(0);
        window->ED_IP->setText("10.9.0.2");
        TypeText(window->ED_Pass, c.typed);
        ASSERT_EQ(window->ED_Pass->text(), c.typed);
        QTest::mouseClick(window->BT_Set, Qt::LeftButton);

        std::optional<TestDevice::Request> set;
        while (auto request = device.Receive(c.sent ? 2000 : 500)) {
            if (request->bytes.size() > 4 && request->bytes[4] == CommandSet) {
                set = std::move(request);
                break;
            }
        }
        const QStringList lines = Lines();
        ASSERT_EQ(lines.size(), 1) << lines.join('|').toStdString();
        if (c.sent) {
            ASSERT_TRUE(set);
            EXPECT_TRUE(VerifyDigest(set->bytes, *c.sent));
            EXPECT_FALSE(VerifyDigest(set->bytes, c.notSent));
            EXPECT_TRUE(lines[0].startsWith("Set Device 0000000000C1 at ")) << lines[0].toStdString();
            EXPECT_EQ(window->ProtocolControl()->Outstanding(), 1);
        } else {
            EXPECT_FALSE(set);
            EXPECT_EQ(lines[0], "The password has a character outside Latin-1; nothing was sent.");
            EXPECT_EQ(window->ProtocolControl()->Outstanding(), 0);
        }
        TearDown();
    }
}

} // namespace
} // namespace morv::test
