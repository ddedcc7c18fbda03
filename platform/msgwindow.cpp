// SPDX-License-Identifier: Apache-2.0
#include "platform/msgwindow.h"

#include <QBasicTimer>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QThread>
#include <QTimerEvent>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace morv {

namespace {

class Dispatcher;

struct WindowRecord {
    WindowProc proc = nullptr;
    std::string className;
    void* instance = nullptr;
    Dispatcher* dispatcher = nullptr; // the creating thread's receiver of posted messages
    bool destroying = false;
    std::map<uintptr_t, int> timers; // our timer id -> Qt timer id
};

struct ClassRecord {
    WindowProc proc = nullptr;
    std::size_t windows = 0;
};

// One registry for the process: postMessage and isWindow may come from any thread.
struct Registry {
    std::mutex mutex;
    std::unordered_map<uintptr_t, WindowRecord> windows;
    std::map<std::pair<std::string, void*>, ClassRecord> classes;
    uintptr_t lastHandle = 0;
    uint64_t destroyed = 0;
};

Registry& registry()
{
    static Registry* r = new Registry; // never destroyed: thread exits may still look into it
    return *r;
}

uintptr_t key(WindowHandle window)
{
    return reinterpret_cast<uintptr_t>(window);
}

const QEvent::Type messageEventType = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type quitEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

struct MessageEvent : QEvent {
    MessageEvent(WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp)
        : QEvent(messageEventType), window(w), message(m), wParam(wp), lParam(lp)
    {
    }
    WindowHandle window;
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
};

struct QuitEvent : QEvent {
    explicit QuitEvent(int c) : QEvent(quitEventType), code(c) {}
    int code;
};

struct LoopFrame {
    QEventLoop loop;
};

void takeQuit(int code);

// Lives in its thread and turns queued events and Qt timers into window-procedure calls.
class Dispatcher : public QObject {
public:
    // A message posted from the dispatcher's own thread: kept here rather than handed to Qt's
    // event queue, whose every post wakes the thread's event loop with a write and a read of its
    // wake-up descriptor. A zero timer, which costs no system call to start on the same thread,
    // delivers them in order at the loop's next turn. Quits posted from the thread go the same way,
    // so a quit still comes after the messages posted before it.
    struct Posted {
        WindowHandle window;
        uint32_t message;
        uintptr_t wParam;
        intptr_t lParam;
        bool quit;
        int code;
    };
    void postLocal(const Posted& posted)
    {
        local.push_back(posted);
        if (!drain.isActive())
            drain.start(0, this);
    }

    // What the next turn would deliver, delivered now (see deliverPostedMessages).
    void deliverLocal()
    {
        while (!local.empty()) {
            const Posted posted = local.front();
            local.pop_front();
            // A handler that runs a loop of its own gets the rest delivered there, in order.
            if (local.empty())
                drain.stop();
            if (posted.quit) {
                takeQuit(posted.code); // the rest waits for the loop's next turn
                return;
            }
            deliver(posted.window, posted.message, posted.wParam, posted.lParam);
        }
        drain.stop();
    }

    static void deliver(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam)
    {
        WindowProc proc = nullptr;
        {
            std::lock_guard lock(registry().mutex);
            auto it = registry().windows.find(key(window));
            if (it != registry().windows.end())
                proc = it->second.proc;
        }
        // A window destroyed after the post gets nothing: its handle is never issued again.
        if (proc)
            proc(window, message, wParam, lParam);
    }

    bool event(QEvent* e) override
    {
        if (e->type() == messageEventType) {
            auto* m = static_cast<MessageEvent*>(e);
            deliver(m->window, m->message, m->wParam, m->lParam);
            return true;
        }
        if (e->type() == quitEventType) {
            takeQuit(static_cast<QuitEvent*>(e)->code);
            return true;
        }
        return QObject::event(e);
    }

    std::map<int, std::pair<WindowHandle, uintptr_t>> timers; // Qt timer id -> window, timer id

protected:
    void timerEvent(QTimerEvent* e) override
    {
        if (e->timerId() == drain.timerId()) {
            deliverLocal();
            return;
        }
        auto it = timers.find(e->timerId());
        if (it == timers.end())
            return;
        const auto [window, id] = it->second;
        WindowProc proc = nullptr;
        {
            std::lock_guard lock(registry().mutex);
            auto w = registry().windows.find(key(window));
            if (w != registry().windows.end())
                proc = w->second.proc;
        }
        if (proc)
            proc(window, WM_TIMER, id, 0);
    }

private:
    std::deque<Posted> local;
    QBasicTimer drain;
};

// Per-thread state: the dispatcher, the loops run by runMessageLoop, a quit nobody has taken yet.
struct ThreadState {
    Dispatcher* dispatcher = nullptr;
    std::vector<LoopFrame*> loops;
    std::optional<int> pendingQuit;

    Dispatcher* ensureDispatcher()
    {
        if (!dispatcher)
            dispatcher = new Dispatcher;
        return dispatcher;
    }

    ~ThreadState()
    {
        if (!dispatcher)
            return;
        // Windows of a thread that ends go with it.
        {
            std::lock_guard lock(registry().mutex);
            auto& windows = registry().windows;
            for (auto it = windows.begin(); it != windows.end();) {
                if (it->second.dispatcher == dispatcher) {
                    auto c = registry().classes.find({it->second.className, it->second.instance});
                    if (c != registry().classes.end() && c->second.windows > 0)
                        --c->second.windows;
                    it = windows.erase(it);
                    ++registry().destroyed;
                } else {
                    ++it;
                }
            }
        }
        delete dispatcher;
    }
};

ThreadState& threadState()
{
    thread_local ThreadState state;
    return state;
}

void takeQuit(int code)
{
    ThreadState& ts = threadState();
    if (!ts.loops.empty()) {
        ts.loops.back()->loop.exit(code);
        ts.loops.pop_back(); // a second quit goes to the loop beneath
        return;
    }
    // No message loop of ours runs: the quit waits for the next runMessageLoop of this thread. A
    // loop that the host program runs itself (its application's exec, a dialog) is never ended
    // from here: a module closing its interface must not take the program's window away.
    ts.pendingQuit = code;
}

} // namespace

RegisterClassResult registerClass(const std::string& name, void* instance, WindowProc proc)
{
    if (name.empty() || !proc)
        return RegisterClassResult::Invalid;
    std::lock_guard lock(registry().mutex);
    auto [it, inserted] = registry().classes.try_emplace({name, instance});
    if (!inserted)
        return RegisterClassResult::AlreadyRegistered;
    it->second.proc = proc;
    return RegisterClassResult::Registered;
}

bool unregisterClass(const std::string& name, void* instance)
{
    std::lock_guard lock(registry().mutex);
    auto it = registry().classes.find({name, instance});
    if (it == registry().classes.end() || it->second.windows > 0)
        return false;
    registry().classes.erase(it);
    return true;
}

WindowHandle createWindow(const std::string& className, void* instance, intptr_t createParam)
{
    ensureApplication();
    Dispatcher* dispatcher = threadState().ensureDispatcher();
    WindowHandle handle = nullptr;
    WindowProc proc = nullptr;
    {
        std::lock_guard lock(registry().mutex);
        auto c = registry().classes.find({className, instance});
        if (c == registry().classes.end())
            return nullptr;
        proc = c->second.proc;
        ++c->second.windows;
        handle = reinterpret_cast<WindowHandle>(++registry().lastHandle);
        WindowRecord& record = registry().windows[key(handle)];
        record.proc = proc;
        record.className = className;
        record.instance = instance;
        record.dispatcher = dispatcher;
    }
    if (proc(handle, WM_CREATE, 0, createParam) == -1) {
        destroyWindow(handle);
        return nullptr;
    }
    // The procedure may have destroyed the window during WM_CREATE.
    return isWindow(handle) ? handle : nullptr;
}

bool destroyWindow(WindowHandle window)
{
    ThreadState& ts = threadState();
    WindowProc proc = nullptr;
    {
        std::lock_guard lock(registry().mutex);
        auto it = registry().windows.find(key(window));
        if (it == registry().windows.end() || it->second.destroying
            || it->second.dispatcher != ts.dispatcher)
            return false;
        it->second.destroying = true;
        proc = it->second.proc;
    }
    proc(window, WM_DESTROY, 0, 0);
    std::map<uintptr_t, int> timers;
    {
        std::lock_guard lock(registry().mutex);
        auto it = registry().windows.find(key(window));
        timers = std::move(it->second.timers);
        auto c = registry().classes.find({it->second.className, it->second.instance});
        if (c != registry().classes.end() && c->second.windows > 0)
            --c->second.windows;
        registry().windows.erase(it);
        ++registry().destroyed;
    }
    for (const auto& [id, qtId] : timers) {
        ts.dispatcher->killTimer(qtId);
        ts.dispatcher->timers.erase(qtId);
    }
    return true;
}

bool isWindow(WindowHandle window)
{
    if (!window)
        return false;
    std::lock_guard lock(registry().mutex);
    return registry().windows.count(key(window)) != 0;
}

bool postMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    // The lock keeps the dispatcher alive while the event is handed to its thread.
    std::lock_guard lock(registry().mutex);
    auto it = registry().windows.find(key(window));
    if (it == registry().windows.end())
        return false;
    if (it->second.dispatcher == threadState().dispatcher) {
        it->second.dispatcher->postLocal({window, message, wParam, lParam, false, 0});
        return true;
    }
    QCoreApplication::postEvent(it->second.dispatcher,
                                new MessageEvent(window, message, wParam, lParam));
    return true;
}

void deliverPostedMessages()
{
    if (Dispatcher* dispatcher = threadState().dispatcher)
        dispatcher->deliverLocal();
}

intptr_t sendMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    WindowProc proc = nullptr;
    {
        std::lock_guard lock(registry().mutex);
        auto it = registry().windows.find(key(window));
        if (it == registry().windows.end() || it->second.dispatcher != threadState().dispatcher)
            return 0;
        proc = it->second.proc;
    }
    return proc(window, message, wParam, lParam);
}

intptr_t defWindowProc(WindowHandle, uint32_t, uintptr_t, intptr_t)
{
    return 0;
}

bool setTimer(WindowHandle window, uintptr_t id, uint32_t periodMs)
{
    if (id == 0)
        return false;
    ThreadState& ts = threadState();
    std::lock_guard lock(registry().mutex);
    auto it = registry().windows.find(key(window));
    if (it == registry().windows.end() || it->second.dispatcher != ts.dispatcher)
        return false;
    auto& timers = it->second.timers;
    if (auto t = timers.find(id); t != timers.end()) {
        ts.dispatcher->killTimer(t->second);
        ts.dispatcher->timers.erase(t->second);
        timers.erase(t);
    }
    const int qtId = ts.dispatcher->startTimer(static_cast<int>(periodMs), Qt::PreciseTimer);
    if (qtId == 0)
        return false;
    timers[id] = qtId;
    ts.dispatcher->timers[qtId] = {window, id};
    return true;
}

bool killTimer(WindowHandle window, uintptr_t id)
{
    ThreadState& ts = threadState();
    std::lock_guard lock(registry().mutex);
    auto it = registry().windows.find(key(window));
    if (it == registry().windows.end() || it->second.dispatcher != ts.dispatcher)
        return false;
    auto t = it->second.timers.find(id);
    if (t == it->second.timers.end())
        return false;
    ts.dispatcher->killTimer(t->second);
    ts.dispatcher->timers.erase(t->second);
    it->second.timers.erase(t);
    return true;
}

void postQuitMessage(int code)
{
    threadState().ensureDispatcher()->postLocal({nullptr, 0, 0, 0, true, code});
}

void ensureApplication()
{
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "morv";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv); // lives as long as the process
    }
}

int runMessageLoop()
{
    ensureApplication();
    ThreadState& ts = threadState();
    ts.ensureDispatcher();
    if (ts.pendingQuit) {
        const int code = *ts.pendingQuit;
        ts.pendingQuit.reset();
        return code;
    }
    LoopFrame frame;
    ts.loops.push_back(&frame);
    const int code = frame.loop.exec();
    // A loop that ended otherwise than by a quit request is taken off here.
    std::erase(ts.loops, &frame);
    return code;
}

uint64_t destroyedWindowCount()
{
    std::lock_guard lock(registry().mutex);
    return registry().destroyed;
}

std::size_t windowCount()
{
    std::lock_guard lock(registry().mutex);
    return registry().windows.size();
}

} // namespace morv
