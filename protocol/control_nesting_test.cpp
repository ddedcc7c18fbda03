// SPDX-License-Identifier: Apache-2.0
// RkMorvControl when its handlers nest: a completion handler whose event loop destroys the control,
// the close wait that ends with the control gone, a second close during the wait, and closes that
// leave the form in place.
#include "protocol/control_test_support.h"
#include "tests/support/wait.h"

#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace morv::test {
namespace {

// Runs an event loop, as a modal dialog does, in which `inside` runs once.
void NestedLoop(const std::function<void()>& inside)
{
    QEventLoop loop;
    QTimer::singleShot(0, &loop, [&] {
        inside();
        loop.quit();
    });
    loop.exec();
}

class ControlNestingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        form.OnClose = [this](QObject*, TCloseAction& action) { action = savedAction; };
        control.reset(); // a control that goes releases the shared tables' values: first the old one
        control = OpenControl(form);
        ASSERT_TRUE(control);
    }
    void TearDown() override { control.reset(); }

    int SendSet(uint32_t timeout, RequestCompleteEvent handler)
    {
        EXPECT_EQ(control->SetTimeout(timeout), ResultOk);
        control->SetTarget("020000000001", "");
        return control->SendRequest(AddressTable, CommandSet, std::move(handler));
    }
    // A handler that records its report, then destroys the control inside a nested event loop.
    RequestCompleteEvent DestroyingHandler()
    {
        return recorder.Handler([this](const Report&) { NestedLoop([this] { control.reset(); }); });
    }

    StubForm form;
    TCloseAction savedAction = caHide;
    std::unique_ptr<RkMorvControl> control;
    Recorder recorder;
};

// Each of these reaches the handler from another path of the control; none may read the control
// once the handler has returned (the sanitizer build turns such a read into a failure).
TEST_F(ControlNestingTest, AHandlerWhoseEventLoopDestroysTheControl)
{
    const MacAddress mac = Mac("020000000001");

    // A set answered: reported from the socket's read.
    {
        SCOPED_TRACE("set answered");
        TestDevice device;
        const int sequence = SendSet(5000, DestroyingHandler());
        ASSERT_GE(sequence, 0);
        const auto request = device.Receive();
        ASSERT_TRUE(request);
        device.Answer(*request, MakeAnswer(static_cast<uint8_t>(sequence), 0x10, mac));
        ASSERT_TRUE(WaitUntil([&] { return !control; }, GenerousMs));
        ASSERT_EQ(recorder.reports.size(), 1u);
        EXPECT_EQ(recorder.reports[0].code, ResultOk);
    }

    // A set expired: reported from the expiry timer.
    {
        SCOPED_TRACE("set expired");
        recorder.reports.clear();
        SetUp();
        ASSERT_GE(SendSet(50, DestroyingHandler()), 0);
        ASSERT_TRUE(WaitUntil([&] { return !control; }, GenerousMs));
        ASSERT_EQ(recorder.reports.size(), 1u);
        EXPECT_EQ(recorder.reports[0].code, ResultTimeout);
    }

    // Two discovery answers read in one go: the first one's handler destroys the control inside an
    // event loop. The second may still be handled in that loop (the rest of a batch is read on
    // there, so a dialog does not hold answers up), but nothing is read once the control is gone.
    {
        SCOPED_TRACE("discovery answers queued");
        recorder.reports.clear();
        SetUp();
        TestDevice device;
        ASSERT_EQ(control->SetTimeout(5000), ResultOk);
        control->SetTarget("000000000000", "");
        const int sequence = control->SendRequest(DiscoveryTable, CommandDiscover, DestroyingHandler());
        ASSERT_GE(sequence, 0);
        const auto request = device.Receive();
        ASSERT_TRUE(request);
        for (const char* text : {"020000000002", "020000000003"}) {
            const MacAddress from = Mac(text);
            device.Answer(*request, MakeAnswer(static_cast<uint8_t>(sequence), 0x10, from,
                                               DiscoveryRecords("M", from, {1, 2, 3, 4}, {255, 0, 0, 0}),
                                               std::nullopt, CommandDiscover));
        }
        ASSERT_TRUE(WaitUntil([&] { return !control; }, GenerousMs));
        RunEventsFor(100);
        ASSERT_GE(recorder.reports.size(), 1u);
        ASSERT_LE(recorder.reports.size(), 2u);
        for (const auto& report : recorder.reports)
            EXPECT_EQ(report.code, ResultOk);
    }
}

TEST_F(ControlNestingTest, TheControlDestroyedDuringTheCloseWait)
{
    ASSERT_GE(SendSet(5000, recorder.Handler()), 0);
    QTimer::singleShot(100, [this] { control.reset(); });
    EXPECT_EQ(form.Close(), caHide); // returns once the control has gone, long before the 5 s
    EXPECT_FALSE(control);
    EXPECT_TRUE(recorder.reports.empty()); // dropped without a report
}

TEST_F(ControlNestingTest, ASecondCloseDuringTheWaitEndsOnlyWithTheWait)
{
    ASSERT_GE(SendSet(300, recorder.Handler()), 0);
    size_t reportsAtSecondReturn = 99;
    int outstandingAtSecondReturn = -1;
    QTimer::singleShot(50, [&] {
        form.Close();
        reportsAtSecondReturn = recorder.reports.size();
        outstandingAtSecondReturn = control->Outstanding();
    });
    form.Close();
    EXPECT_EQ(reportsAtSecondReturn, 1u);
    EXPECT_EQ(outstandingAtSecondReturn, 0);
    ASSERT_EQ(recorder.reports.size(), 1u);
    EXPECT_EQ(recorder.reports[0].code, ResultTimeout);
    EXPECT_FALSE(control->ExpiryTimerActive());
}

TEST_F(ControlNestingTest, OnlyACloseThatTakesTheFormAwayWaitsAndStopsTheExpiries)
{
    struct Case {
        TCloseAction action;
        bool closes;
    };
    const Case cases[] = {{caNone, false}, {caMinimize, false}, {caHide, true}, {caFree, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        recorder.reports.clear();
        SetUp();
        savedAction = c.action;
        ASSERT_GE(SendSet(200, recorder.Handler()), 0);
        EXPECT_EQ(form.Close(), c.action);
        // A close that takes the form away returns after the request's report, and nothing
        // expires after it; any other returns at once and the request still expires.
        EXPECT_EQ(recorder.reports.size(), c.closes ? 1u : 0u);
        EXPECT_EQ(control->ExpiryTimerActive(), !c.closes);
        if (!c.closes) {
            EXPECT_EQ(control->Outstanding(), 1);
            ASSERT_TRUE(WaitUntil([&] { return !recorder.reports.empty(); }, GenerousMs));
        }
        ASSERT_EQ(recorder.reports.size(), 1u);
        EXPECT_EQ(recorder.reports[0].code, ResultTimeout);
        EXPECT_EQ(control->Outstanding(), 0);
        control.reset();
    }
}

} // namespace
} // namespace morv::test
