// SPDX-License-Identifier: Apache-2.0
#include "platform/msgwindow.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <set>
#include <vector>

namespace morv {
namespace {

struct Delivered {
    WindowHandle window;
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
    bool wasWindow; // isWindow() of the handle while its procedure ran
    bool operator==(const Delivered&) const = default;
};

// Window procedures are plain functions, so what they see goes into this shared record.
std::vector<Delivered> seen;
intptr_t createAnswer = 0;
uint32_t quitOnMessage = 0; // a message that makes the procedure post a quit with its wParam
uint32_t destroyOnMessage = 0;

intptr_t recordingProc(WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp)
{
    seen.push_back({w, m, wp, lp, isWindow(w)});
    if (m == WM_CREATE)
        return createAnswer;
    if (quitOnMessage && m == quitOnMessage)
        postQuitMessage(static_cast<int>(wp));
    if (destroyOnMessage && m == destroyOnMessage)
        destroyWindow(w);
    return defWindowProc(w, m, wp, lp);
}

constexpr char kClass[] = "TestWndClass";
int instanceTag; // its address serves as the owning instance

// Runs the thread's loop with a guard that ends it with -99 should the test never post its quit.
int runGuarded(int guardMs = 5000)
{
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { postQuitMessage(-99); });
    guard.start(guardMs);
    return runMessageLoop();
}

class MsgWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        seen.clear();
        createAnswer = 0;
        quitOnMessage = 0;
        destroyOnMessage = 0;
        ASSERT_EQ(registerClass(kClass, &instanceTag, recordingProc),
                  RegisterClassResult::Registered);
    }
    void TearDown() override
    {
        for (WindowHandle w : created)
            destroyWindow(w);
        EXPECT_TRUE(unregisterClass(kClass, &instanceTag));
        QCoreApplication::processEvents();
    }
    WindowHandle make(intptr_t param = 0)
    {
        WindowHandle w = createWindow(kClass, &instanceTag, param);
        if (w)
            created.push_back(w);
        return w;
    }
    std::vector<WindowHandle> created;
};

TEST_F(MsgWindowTest, ClassesRefuseDuplicatesAndStayWhileAWindowExists)
{
    EXPECT_EQ(registerClass(kClass, &instanceTag, recordingProc),
              RegisterClassResult::AlreadyRegistered);
    EXPECT_EQ(registerClass("", &instanceTag, recordingProc), RegisterClassResult::Invalid);
    EXPECT_EQ(registerClass("Other", &instanceTag, nullptr), RegisterClassResult::Invalid);
    EXPECT_FALSE(unregisterClass("NoSuchClass", &instanceTag));
    // The same name under another instance is another class.
    EXPECT_FALSE(unregisterClass(kClass, nullptr));
    EXPECT_EQ(createWindow(kClass, nullptr), nullptr);
    EXPECT_EQ(createWindow("NoSuchClass", &instanceTag), nullptr);

    WindowHandle w = make();
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(unregisterClass(kClass, &instanceTag));
    ASSERT_TRUE(destroyWindow(w));
    EXPECT_TRUE(unregisterClass(kClass, &instanceTag));
    EXPECT_EQ(createWindow(kClass, &instanceTag), nullptr);
    ASSERT_EQ(registerClass(kClass, &instanceTag, recordingProc), RegisterClassResult::Registered);
}

TEST_F(MsgWindowTest, CreateAndDestroyDeliverTheirMessagesAtOnce)
{
    WindowHandle w = make(1234);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], (Delivered{w, WM_CREATE, 0, 1234, true}));
    EXPECT_TRUE(isWindow(w));
    EXPECT_EQ(windowCount(), 1u);

    EXPECT_TRUE(destroyWindow(w));
    ASSERT_EQ(seen.size(), 2u);
    // The window still exists while it handles its WM_DESTROY.
    EXPECT_EQ(seen[1], (Delivered{w, WM_DESTROY, 0, 0, true}));
    EXPECT_FALSE(isWindow(w));
    EXPECT_FALSE(destroyWindow(w));
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(windowCount(), 0u);
    EXPECT_FALSE(isWindow(nullptr));
}

TEST_F(MsgWindowTest, CreateRefusedByTheProcedureLeavesNoWindow)
{
    createAnswer = -1;
    EXPECT_EQ(make(), nullptr);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].message, WM_CREATE);
    EXPECT_EQ(seen[1].message, WM_DESTROY);
    EXPECT_FALSE(isWindow(seen[0].window));
    EXPECT_EQ(windowCount(), 0u);
    // TearDown's unregister shows the class no longer counts the refused window.
}

TEST_F(MsgWindowTest, PostingToADeadWindowFailsAndQueuedMessagesAreDropped)
{
    WindowHandle w = make();
    ASSERT_TRUE(postMessage(w, WM_USER + 1, 1, 1));
    ASSERT_TRUE(postMessage(w, WM_USER + 2, 2, 2));
    ASSERT_TRUE(destroyWindow(w));
    EXPECT_FALSE(postMessage(w, WM_USER + 3, 3, 3));
    EXPECT_FALSE(postMessage(nullptr, WM_USER, 0, 0));
    seen.clear();
    QCoreApplication::processEvents();
    EXPECT_TRUE(seen.empty()) << "a message reached a destroyed window";
}

TEST_F(MsgWindowTest, HandlesAreNeverIssuedTwice)
{
    std::set<WindowHandle> issued;
    WindowHandle first = make();
    ASSERT_TRUE(destroyWindow(first));
    issued.insert(first);
    for (int i = 0; i < 2000; ++i) {
        WindowHandle w = createWindow(kClass, &instanceTag);
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(issued.insert(w).second) << "handle issued twice";
        if (i % 2 == 0)
            ASSERT_TRUE(destroyWindow(w));
        else
            created.push_back(w);
    }
    // A message for the first window never reaches a later one.
    EXPECT_FALSE(postMessage(first, WM_USER, 0, 0));
    EXPECT_FALSE(isWindow(first));
}

TEST_F(MsgWindowTest, PostedMessagesArriveInOrderAcrossWindows)
{
    WindowHandle a = make();
    WindowHandle b = make();
    seen.clear();
    std::vector<Delivered> expected;
    for (int i = 0; i < 200; ++i) {
        WindowHandle target = (i % 3 == 0) ? b : a;
        const uint32_t message = WM_USER + 600 + static_cast<uint32_t>(i % 2);
        const uintptr_t wParam = static_cast<uintptr_t>(i) * 7;
        const intptr_t lParam = -static_cast<intptr_t>(i) - 1;
        ASSERT_TRUE(postMessage(target, message, wParam, lParam));
        expected.push_back({target, message, wParam, lParam, true});
    }
    EXPECT_TRUE(seen.empty()) << "a posted message was delivered before the loop ran";
    quitOnMessage = WM_USER + 50;
    ASSERT_TRUE(postMessage(a, quitOnMessage, 0, 0));
    EXPECT_EQ(runGuarded(), 0);
    ASSERT_EQ(seen.size(), expected.size() + 1);
    seen.pop_back();
    EXPECT_EQ(seen, expected);
}

// A handler that ends its turn of the loop hands out what it posted at once, in order, up to a
// quit, which ends the delivery as the loop's next turn would.
TEST_F(MsgWindowTest, PostedMessagesGoOutWhenTheirTurnAsks)
{
    WindowHandle a = make();
    WindowHandle b = make();
    seen.clear();
    std::vector<Delivered> inTurn;
    QTimer::singleShot(0, [&] {
        deliverPostedMessages(); // nothing posted: nothing happens
        postMessage(a, WM_USER + 1, 1, 0);
        postMessage(b, WM_USER + 2, 2, 0);
        postQuitMessage(7);
        postMessage(a, WM_USER + 3, 3, 0);
        EXPECT_TRUE(seen.empty());
        deliverPostedMessages();
        inTurn = seen;
    });
    EXPECT_EQ(runGuarded(), 7);
    EXPECT_EQ(inTurn, (std::vector<Delivered>{{a, WM_USER + 1, 1, 0, true}, {b, WM_USER + 2, 2, 0, true}}));
    // What came after the quit waits for the next turn.
    QCoreApplication::processEvents();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2], (Delivered{a, WM_USER + 3, 3, 0, true}));
}

TEST_F(MsgWindowTest, WindowDestroyedByItsOwnHandlerGetsNothingMore)
{
    WindowHandle w = make();
    WindowHandle other = make();
    destroyOnMessage = WM_USER + 9;
    quitOnMessage = WM_USER + 10;
    ASSERT_TRUE(postMessage(w, destroyOnMessage, 0, 0));
    ASSERT_TRUE(postMessage(w, WM_USER + 11, 0, 0));
    ASSERT_TRUE(postMessage(other, quitOnMessage, 0, 0));
    seen.clear();
    EXPECT_EQ(runGuarded(), 0);
    std::vector<uint32_t> messages;
    for (const auto& d : seen)
        messages.push_back(d.message);
    EXPECT_EQ(messages, (std::vector<uint32_t>{WM_USER + 9, WM_DESTROY, WM_USER + 10}));
    EXPECT_FALSE(isWindow(w));
}

TEST_F(MsgWindowTest, TimersTickWithTheirIdUntilKilledOrDestroyed)
{
    WindowHandle w = make();
    WindowHandle other = make();
    EXPECT_FALSE(setTimer(w, 0, 10));
    EXPECT_FALSE(killTimer(w, 258));
    ASSERT_TRUE(setTimer(w, 258, 5));
    ASSERT_TRUE(setTimer(w, 7, 5));
    ASSERT_TRUE(setTimer(w, 7, 5)); // restarting keeps a single timer 7
    ASSERT_TRUE(setTimer(other, 258, 5));
    seen.clear();
    // Stop after the fifth tick of timer 258 of w.
    int ticks = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        ticks = 0;
        for (const auto& d : seen)
            ticks += (d.window == w && d.wParam == 258);
        if (ticks >= 5) {
            poll.stop(); // one quit only: a second would end the next loop at once
            postQuitMessage(1);
        }
    });
    poll.start(1);
    EXPECT_EQ(runGuarded(), 1);
    poll.stop();
    std::set<uintptr_t> idsOfW;
    for (const auto& d : seen) {
        EXPECT_EQ(d.message, WM_TIMER);
        EXPECT_EQ(d.lParam, 0);
        if (d.window == w)
            idsOfW.insert(d.wParam);
        else
            EXPECT_EQ(d.wParam, 258u);
    }
    EXPECT_EQ(idsOfW, (std::set<uintptr_t>{7, 258}));

    EXPECT_TRUE(killTimer(w, 258));
    EXPECT_FALSE(killTimer(w, 258));
    ASSERT_TRUE(destroyWindow(other));
    EXPECT_FALSE(setTimer(other, 258, 5));
    seen.clear();
    QTimer::singleShot(60, [] { postQuitMessage(2); });
    EXPECT_EQ(runGuarded(), 2);
    for (const auto& d : seen) {
        EXPECT_EQ(d.window, w) << "a destroyed window's timer still ticks";
        EXPECT_EQ(d.wParam, 7u) << "a killed timer still ticks";
    }
    EXPECT_FALSE(seen.empty()) << "the remaining timer 7 stopped";
}

TEST_F(MsgWindowTest, QuitEndsTheInnermostLoopAfterTheMessagesBeforeIt)
{
    WindowHandle w = make();
    quitOnMessage = WM_USER + 1;
    seen.clear();
    // The outer loop's first message runs an inner loop, which the next quit ends; the loop
    // beneath then goes on until its own quit.
    static int innerCode = 0;
    innerCode = 1000;
    QTimer::singleShot(0, [w] {
        postMessage(w, WM_USER + 2, 0, 0);
        postMessage(w, WM_USER + 1, 11, 0); // quit 11
        innerCode = runGuarded();
        postMessage(w, WM_USER + 1, 22, 0); // quit 22
    });
    EXPECT_EQ(runGuarded(), 22);
    EXPECT_EQ(innerCode, 11);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].message, WM_USER + 2u);
    EXPECT_EQ(seen[1].wParam, 11u);
    EXPECT_EQ(seen[2].wParam, 22u);
}

TEST_F(MsgWindowTest, QuitTakenWhileNoLoopRunsWaitsForTheNextLoop)
{
    postQuitMessage(5);
    QCoreApplication::processEvents();
    EXPECT_EQ(runGuarded(), 5);
    // Only once: the loop after it runs until its own quit.
    QTimer::singleShot(10, [] { postQuitMessage(6); });
    EXPECT_EQ(runGuarded(), 6);
}

TEST_F(MsgWindowTest, QuitNeverEndsTheHostsOwnEventLoop)
{
    // A host program runs its application's loop; a module posts a quit inside it.
    bool stillRunning = false;
    QTimer::singleShot(10, [] { postQuitMessage(7); });
    QTimer::singleShot(150, [&] {
        stillRunning = true;
        QCoreApplication::exit(42);
    });
    EXPECT_EQ(QCoreApplication::exec(), 42) << "the quit ended the host's loop";
    EXPECT_TRUE(stillRunning);
    // The quit waits for the module's own loop instead.
    EXPECT_EQ(runGuarded(), 7);
}

TEST_F(MsgWindowTest, WindowsBelongToTheirThreadAndAnyThreadMayPostToThem)
{
    std::atomic<WindowHandle> remote{nullptr};
    std::atomic<Qt::HANDLE> procThread{nullptr};
    std::atomic<int> loopCode{1000};
    static std::atomic<Qt::HANDLE>* threadSeen = nullptr;
    threadSeen = &procThread;
    constexpr char kThreadClass[] = "ThreadWndClass";
    auto proc = [](WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) -> intptr_t {
        if (m == WM_USER + 5) {
            threadSeen->store(QThread::currentThreadId());
            postQuitMessage(static_cast<int>(wp)); // ends the worker's loop, not the main one
        }
        return defWindowProc(w, m, wp, lp);
    };
    ASSERT_EQ(registerClass(kThreadClass, nullptr, proc), RegisterClassResult::Registered);
    Qt::HANDLE workerId = nullptr;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        workerId = QThread::currentThreadId();
        remote = createWindow(kThreadClass, nullptr);
        loopCode = runMessageLoop();
        destroyWindow(remote.load());
    }));
    worker->start();
    while (!remote.load())
        QThread::msleep(1);
    // Only the creating thread may destroy a window or run its timers.
    EXPECT_FALSE(destroyWindow(remote.load()));
    EXPECT_FALSE(setTimer(remote.load(), 1, 10));
    EXPECT_EQ(sendMessage(remote.load(), WM_USER + 5, 1, 0), 0);
    ASSERT_TRUE(postMessage(remote.load(), WM_USER + 5, 33, 0));
    ASSERT_TRUE(worker->wait(5000));
    EXPECT_EQ(loopCode.load(), 33);
    EXPECT_EQ(procThread.load(), workerId);
    EXPECT_FALSE(isWindow(remote.load()));
    EXPECT_TRUE(unregisterClass(kThreadClass, nullptr));
}

} // namespace
} // namespace morv
