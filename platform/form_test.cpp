// SPDX-License-Identifier: Apache-2.0
#include "platform/form.h"

#include <QApplication>
#include <QObject>

#include <gtest/gtest.h>

namespace morv {
namespace {

// Shows a new form for each row, closes it once, and compares the result of close() and the
// visibility with the row. The handler, when there is one, records what it was given and then sets
// the row's action. Without a handler the form simply closes, and set is not used.
TEST(Form, OnCloseDecidesWhetherTheWindowCloses)
{
    struct Row {
        const char* name;
        bool assign;
        TCloseAction set;
        bool closes;
    };
    const Row rows[] = {
        {"no handler", false, caHide, true},
        {"caHide", true, caHide, true},
        {"caFree", true, caFree, true},
        {"caNone keeps it open", true, caNone, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TForm form;
        form.show();
        int calls = 0;
        QObject* sender = nullptr;
        // Starts as caNone, so the caHide expected below can only have come from the call.
        TCloseAction given = caNone;
        if (row.assign) {
            form.OnClose = [&](QObject* s, TCloseAction& action) {
                ++calls;
                sender = s;
                given = action;
                action = row.set;
            };
        }
        EXPECT_EQ(form.close(), row.closes);
        EXPECT_EQ(form.isVisible(), !row.closes);
        if (row.assign) {
            EXPECT_EQ(calls, 1);
            EXPECT_EQ(sender, &form);
            EXPECT_EQ(given, caHide); // the action a closing window starts with
        }
    }
}

} // namespace
} // namespace morv

int main(int argc, char** argv)
{
    // Has to be set before QApplication is constructed, which loads the platform plugin; offscreen
    // needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
