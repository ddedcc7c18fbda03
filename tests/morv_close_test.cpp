// SPDX-License-Identifier: Apache-2.0
// The morv program ends with status 0 when its window is closed: by the window system's close (the
// title bar's button), by File > Exit and by the Close button. A module preloaded into the program
// (morv_close_module.cpp) closes the window once it is shown; the program runs offscreen in a
// private network namespace (it broadcasts a discovery at start).
#include "tests/support/programs.h"

#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace morv::test {
namespace {

TEST(MorvClose, ClosingTheWindowEndsTheProgramWithStatusZero)
{
    for (const char* way : {"window", "exit", "button"}) {
        SCOPED_TRACE(way);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(MORV_CLOSE_MODULE));
        environment.insert(QStringLiteral("MORV_TEST_CLOSE"), QLatin1String(way));
        const ProgramOutput run = RunProgram(ProgramPath(QStringLiteral("morv")), {}, {}, environment);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QByteArray("morv_close_module: closed by ") + way)) << run.err.toStdString();
    }
}

} // namespace
} // namespace morv::test
