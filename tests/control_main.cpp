// The control's integration tests: real sockets, so they run only in a private network namespace.
#include "tests/support/private_network.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    morv::test::RequirePrivateNetwork();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv); // the close tests use a real form
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
