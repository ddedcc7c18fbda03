// SPDX-License-Identifier: Apache-2.0
// The main of the unit tests that need an application object (event loops, timers, sockets):
// the tests run inside a QCoreApplication.
#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
