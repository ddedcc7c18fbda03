/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// The control's tick (platform/tick.h) in a test's hand while one of these lives. Still, it stands
// at a reading the test chooses and moves only when the test steps it, so a deadline passes when
// the test says and never because the machine was busy. Running, it follows the monotonic clock and
// the test may step it on, past a deadline that nothing can meet any more (a device that will not
// answer), instead of waiting that deadline out.
//
// Every reading is counted: the control reads the tick once per expiry check, so a test waits for
// the checks themselves (WaitForReadings), not for a span of time that a busy machine may stretch.
#include "platform/tick.h"
#include "tests/support/wait.h"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace morv::test {

class TestClock {
public:
    enum class Mode { Still, Running };

    explicit TestClock(Mode mode = Mode::Still, uint32_t start = 100000)
    {
        running_.store(mode == Mode::Running);
        origin_.store(Monotonic());
        stepped_.store(start);
        readings_.store(0);
        SetTickSourceForTesting(&TestClock::Read);
    }
    ~TestClock() { SetTickSourceForTesting(nullptr); }
    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;

    // The tick now, as the control would read it (this reading is not counted).
    uint32_t Now() const { return Value(); }
    // Moves the tick on by `ms`.
    void Step(uint32_t ms) { stepped_.fetch_add(ms); }
    // Moves the tick to just after `tick` (compared across the wrap), unless it is past it already.
    void StepPast(uint32_t tick)
    {
        const uint32_t now = Value();
        if (!TickBefore(tick, now))
            Step(tick - now + 1);
    }
    // Readings of the tick so far.
    uint64_t Readings() const { return readings_.load(); }
    // Runs the event loop until the tick has been read `count` more times (the control's expiry
    // timer reads it once per check), within `limitMs`.
    bool WaitForReadings(uint64_t count, int limitMs = GenerousMs)
    {
        const uint64_t until = Readings() + count;
        return WaitUntil([&] { return Readings() >= until; }, limitMs);
    }

private:
    static uint32_t Monotonic()
    {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    }
    static uint32_t Value()
    {
        const uint32_t stepped = stepped_.load();
        return running_.load() ? stepped + (Monotonic() - origin_.load()) : stepped;
    }
    static uint32_t Read()
    {
        readings_.fetch_add(1);
        return Value();
    }

    // The tick source is a plain function: the clock's state is the class's own, one clock at a time.
    inline static std::atomic<bool> running_{false};
    inline static std::atomic<uint32_t> origin_{0};
    inline static std::atomic<uint32_t> stepped_{0};
    inline static std::atomic<uint64_t> readings_{0};
};

} // namespace morv::test
