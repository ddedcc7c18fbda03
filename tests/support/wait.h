/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// Waiting in a test: the event loop runs (sleeping between events) until what the test waits for
// holds or its time is up, so sockets, timers and child processes make progress meanwhile.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <functional>

namespace morv::test {

// The limit of a wait for something that must happen: a loaded machine (and the sanitizers) may need
// long to get there, and a wait that is met returns at once, so it costs nothing when all is well.
inline constexpr int GenerousMs = 60000;

// Runs the event loop until `done()` holds (true) or `limitMs` milliseconds have passed (false).
// `done` is asked first, so a condition that already holds returns at once, and again after each
// event. What no event announces (a file another process writes) is asked every `pollMs`
// milliseconds when that is above 0.
inline bool WaitUntil(const std::function<bool()>& done, int limitMs, int pollMs = 0)
{
    QElapsedTimer clock;
    clock.start();
    QTimer wake; // ends each sleep at the limit even when nothing else happens
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    while (!done()) {
        const qint64 remaining = limitMs - clock.elapsed();
        if (remaining <= 0)
            return false;
        wake.start(static_cast<int>(pollMs > 0 ? std::min<qint64>(remaining, pollMs) : remaining));
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Runs the event loop for `ms` milliseconds.
inline void RunEventsFor(int ms)
{
    WaitUntil([] { return false; }, ms);
}

} // namespace morv::test
