// SPDX-License-Identifier: Apache-2.0
// The main of the tests that run whole in a private network namespace: outside one it refuses
// (exit 77, which CTest reports as skipped); inside, the tests run in an application object, offscreen
// unless a platform is set, since some of them use real forms.
#include "tests/support/private_network.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    morv::test::RequirePrivateNetwork();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
