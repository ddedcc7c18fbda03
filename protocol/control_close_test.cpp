// SPDX-License-Identifier: Apache-2.0
// RkMorvControl's life: chained into its owner form's OnClose (the close wait), detached again when
// destroyed, and a socket that could not be set up. A form or owner that goes first must leave no
// access to freed memory: the sanitizer build runs these too.
#include "protocol/control_test_support.h"

#include "platform/form.h"

#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <new>

namespace morv::test {
namespace {

class ControlCloseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        form.OnClose = [this](QObject*, TCloseAction& action) {
            ++savedCalls;
            action = savedAction;
        };
        control.reset(); // a control that goes releases the shared tables' values: first the old one
        control = OpenControl(form);
        ASSERT_TRUE(control);
    }
    void TearDown() override { control.reset(); }

    int SendSet(uint32_t timeout, const char* mac = "020000000001")
    {
        EXPECT_EQ(control->SetTimeout(timeout), ResultOk);
        control->SetTarget(mac, "");
        return control->SendRequest(AddressTable, CommandSet, recorder.Handler());
    }

    StubForm form;
    int savedCalls = 0;
    TCloseAction savedAction = caHide;
    std::unique_ptr<RkMorvControl> control;
    Recorder recorder;
};

TEST_F(ControlCloseTest, CloseWaitsForAnOutstandingSetThenStopsTheTimer)
{
    auto sim = std::make_unique<ScopedSim>(QStringList{"--mac", "020000000001", "--delay", "150"});
    ASSERT_TRUE(sim->Listening());
    ASSERT_GE(SendSet(20000), 0); // long enough for a busy machine, within the close wait's limit
    EXPECT_EQ(form.Close(), caHide);
    // Back from the close only after the answer was reported.
    EXPECT_EQ(savedCalls, 1);
    ASSERT_EQ(recorder.reports.size(), 1u);
    EXPECT_EQ(recorder.reports[0].code, ResultOk);
    EXPECT_EQ(control->Outstanding(), 0);
    EXPECT_FALSE(control->ExpiryTimerActive());
}

TEST_F(ControlCloseTest, CloseWaitEndsWithTheExpiry)
{
    ASSERT_GE(SendSet(100), 0);
    form.Close();
    ASSERT_EQ(recorder.reports.size(), 1u);
    EXPECT_EQ(recorder.reports[0].code, ResultTimeout);
    EXPECT_FALSE(control->ExpiryTimerActive());
}

TEST_F(ControlCloseTest, CloseDoesNotWaitForADiscoveryAndNothingExpiresAfterIt)
{
    TestDevice device;
    ASSERT_EQ(control->SetTimeout(60), ResultOk);
    control->SetTarget("000000000000", "");
    const int sequence = control->SendRequest(DiscoveryTable, CommandDiscover, recorder.Handler());
    ASSERT_GE(sequence, 0);
    form.Close();
    EXPECT_TRUE(recorder.reports.empty());
    EXPECT_FALSE(control->ExpiryTimerActive());

    // Answers are still handled; the discovery never expires now.
    const auto request = device.Receive();
    ASSERT_TRUE(request);
    const MacAddress mac = Mac("020000000009");
    device.Answer(*request, MakeAnswer(static_cast<uint8_t>(sequence), 0x10, mac,
                                       DiscoveryRecords("M", mac, {1, 2, 3, 4}, {255, 0, 0, 0}),
                                       std::nullopt, CommandDiscover));
    ASSERT_TRUE(WaitUntil([&] { return !recorder.reports.empty(); }, GenerousMs));
    RunEventsFor(150);
    ASSERT_EQ(recorder.reports.size(), 1u);
    EXPECT_EQ(recorder.reports[0].code, ResultOk);
    EXPECT_EQ(control->Pending().size(), 1u);
}

TEST_F(ControlCloseTest, FormThatStaysOpenNeitherWaitsNorStopsTheTimer)
{
    savedAction = caNone;
    ASSERT_GE(SendSet(5000), 0);
    EXPECT_EQ(form.Close(), caNone);
    EXPECT_EQ(savedCalls, 1);
    EXPECT_TRUE(recorder.reports.empty());
    EXPECT_EQ(control->Outstanding(), 1);
    EXPECT_TRUE(control->ExpiryTimerActive());
}

TEST_F(ControlCloseTest, DestructionHandsTheFormItsHandlerBack)
{
    ASSERT_GE(SendSet(50), 0);
    control.reset();
    // The saved handler alone runs now, and nothing of the control does.
    savedAction = caMinimize;
    EXPECT_EQ(form.Close(), caMinimize);
    EXPECT_EQ(savedCalls, 1);
    RunEventsFor(100);
    EXPECT_TRUE(recorder.reports.empty()); // pending requests are dropped without a report
}

TEST_F(ControlCloseTest, HandlerChainedInLaterStillReachesTheSavedOneAfterDestruction)
{
    // Another handler chains itself in after the control and keeps the control's handler.
    int laterCalls = 0;
    const TCloseEvent controlsHandler = form.OnClose;
    form.OnClose = [&, controlsHandler](QObject* sender, TCloseAction& action) {
        ++laterCalls;
        controlsHandler(sender, action);
    };
    control.reset();
    // The control does not take the later handler away; closing reaches the saved one.
    savedAction = caFree;
    EXPECT_EQ(form.Close(), caFree);
    EXPECT_EQ(laterCalls, 1);
    EXPECT_EQ(savedCalls, 1);
}

// A control that goes after its form must not touch the form. On the heap the sanitizer build
// catches any read or write of it; in storage of the test's own, filled with a pattern once the form
// is destroyed, a write shows as a changed byte (and a call through the form's handler, read from
// the pattern, crashes) in any build.
TEST(ControlOwnerForm, FormDestroyedBeforeTheControl)
{
    {
        SCOPED_TRACE("on the heap");
        auto form = std::make_unique<StubForm>();
        auto control = std::make_unique<RkMorvControl>(nullptr, form.get());
        form.reset();
        control.reset();
    }
    {
        SCOPED_TRACE("in storage filled with a pattern once it is destroyed");
        alignas(StubForm) std::array<unsigned char, sizeof(StubForm)> storage{};
        auto* form = new (storage.data()) StubForm;
        auto control = std::make_unique<RkMorvControl>(nullptr, form);
        EXPECT_TRUE(form->OnClose) << "the control did not chain itself in";
        form->~StubForm();
        storage.fill(0xA5);
        control.reset();
        EXPECT_TRUE(std::all_of(storage.begin(), storage.end(), [](unsigned char byte) { return byte == 0xA5; }))
            << "the control wrote into its destroyed form";
    }
}

TEST(ControlOwnerForm, ControlOwnedByItsFormGoesWithIt)
{
    // The form's own handler part is gone before its children are destroyed.
    auto form = std::make_unique<TForm>();
    QPointer<RkMorvControl> control = new RkMorvControl(form.get(), form.get());
    control->RegisterTable(DiscoveryTable);
    control->SetTarget("000000000000", "");
    ASSERT_GE(control->SendRequest(DiscoveryTable, CommandDiscover, {}), 0);
    form.reset();
    EXPECT_TRUE(control.isNull());
}

TEST(ControlOwnerForm, OwnerDestroysTheControl)
{
    auto owner = std::make_unique<QObject>();
    StubForm form;
    QPointer<RkMorvControl> control = new RkMorvControl(owner.get(), &form);
    EXPECT_EQ(control->parent(), owner.get());
    owner.reset();
    EXPECT_TRUE(control.isNull());
    EXPECT_EQ(form.Close(), caHide); // the form has no handler again
}

TEST(ControlOwnerForm, ClosingARealFormWaitsForTheSet)
{
    auto sim = std::make_unique<ScopedSim>(QStringList{"--mac", "020000000001", "--delay", "100"});
    ASSERT_TRUE(sim->Listening());
    TForm form;
    form.show();
    RkMorvControl control(&form, &form);
    ASSERT_EQ(control.SetTimeout(20000), ResultOk); // long enough for a busy machine, within the close wait's limit
    control.RegisterTable(AddressTable);
    AddressTable[0].value = "10.0.0.5";
    AddressTable[1].value = "255.255.255.0";
    Recorder recorder;
    control.SetTarget("020000000001", "");
    ASSERT_GE(control.SendRequest(AddressTable, CommandSet, recorder.Handler()), 0);
    EXPECT_TRUE(form.close());
    EXPECT_FALSE(form.isVisible());
    ASSERT_EQ(recorder.reports.size(), 1u);
    EXPECT_EQ(recorder.reports[0].code, ResultOk);
    EXPECT_FALSE(control.ExpiryTimerActive());
}

TEST(ControlSocket, FailedSetUpGivesSocketNotReadyAndNeverCallsTheHandler)
{
    // Leave no descriptor free, so that the control cannot create its socket. (Standard input
    // may be closed, so the descriptor to copy is opened here.)
    const int base = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(base, 0);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    low.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> filler;
    for (int fd = ::dup(base); fd >= 0; fd = ::dup(base))
        filler.push_back(fd);
    const int dupError = errno;

    auto control = std::make_unique<RkMorvControl>(nullptr, nullptr);

    for (int fd : filler)
        ::close(fd);
    ::close(base);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    ASSERT_EQ(dupError, EMFILE);

    EXPECT_FALSE(control->SocketReady());
    EXPECT_FALSE(control->ExpiryTimerActive());
    EXPECT_EQ(control->LocalPort(), 0);
    control->RegisterTable(DiscoveryTable);
    control->RegisterTable(AddressTable);
    AddressTable[0].value = "10.0.0.5";
    AddressTable[1].value = "255.255.255.0";
    Recorder recorder;
    EXPECT_EQ(control->SendRequest(DiscoveryTable, CommandDiscover, recorder.Handler()),
              ResultSocketNotReady);
    control->SetTarget("020000000001", "");
    EXPECT_EQ(control->SendRequest(AddressTable, CommandSet, recorder.Handler()),
              ResultSocketNotReady);
    EXPECT_EQ(control->Outstanding(), 0);
    EXPECT_TRUE(control->Pending().empty());
    RunEventsFor(100);
    EXPECT_TRUE(recorder.reports.empty());

    // With descriptors free again a new control works: the failure was the setup's.
    RkMorvControl working(nullptr, nullptr);
    EXPECT_TRUE(working.SocketReady());
}

} // namespace
} // namespace morv::test
