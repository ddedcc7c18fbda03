// SPDX-License-Identifier: Apache-2.0
// The programs explain themselves on any host: --version and --help answer without a display, and
// morv without a display says in one line that it needs one and what to use instead.
#include "morv_version.h"
#include "tests/support/programs.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

namespace {

using morv::test::ProgramPath;
using morv::test::RunToEnd;

// The environment of a host without a display: no DISPLAY, no WAYLAND_DISPLAY, and the platform
// plug-in as given (unset when empty), then `extra`.
QProcessEnvironment WithoutDisplay(const QString& platform,
                                   std::initializer_list<std::pair<const char*, const char*>> extra = {})
{
    // Starting from the caller's whole environment keeps what the programs may need to start, such
    // as library paths; the removals below take out just the display settings.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // Removed even when `platform` is empty, so a value set where the tests run does not leak in
    // and Qt makes its own choice.
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    if (!platform.isEmpty())
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    // Last, because insert replaces what is there: `extra` can put back a variable removed above,
    // as {"DISPLAY", ":4711"} does.
    for (const auto& [name, value] : extra)
        environment.insert(QLatin1String(name), QLatin1String(value));
    return environment;
}

// The tests below build their expected texts from the same macro, so they would also pass with an
// empty or placeholder version. The pattern wants at least two numeric parts: "1.2" and "1.2.3"
// match, "1" and "1.2-dev" do not.
TEST(ProgramsStart, VersionIsTheBuildsVersion)
{
    // The programs print the generated version; it must be a real one.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9]+(\\.[0-9]+)+$")).match(QStringLiteral(MORV_VERSION)).hasMatch())
        << MORV_VERSION;
}

// Each row runs a program as its own process, with Qt told to use xcb and no display to connect
// to. A program that set up its graphical side before looking at the option would fail here
// instead of answering.
TEST(ProgramsStart, VersionAndHelpNeedNoDisplay)
{
    struct Case {
        const char* program;
        QStringList arguments;
        int exitCode;
        QString out;                // the whole standard output, when not empty
        QStringList outContains;    // otherwise pieces of it
        // The whole standard error; unlike `out`, it is compared even when empty, so an empty
        // value means that nothing may be printed there.
        QString err;
    };
    // MORV_VERSION is joined to its neighbours as adjacent string literals, so it must stay a
    // quoted literal.
    const Case cases[] = {
        {"morv", {QStringLiteral("--version")}, 0, QStringLiteral("morv " MORV_VERSION "\n"), {}, {}},
        {"morvctl", {QStringLiteral("--version")}, 0, QStringLiteral("morvctl " MORV_VERSION "\n"), {}, {}},
        {"morvctl", {QStringLiteral("discover"), QStringLiteral("--version")}, 0,
         QStringLiteral("morvctl " MORV_VERSION "\n"), {}, {}},
        {"morv-snmp", {QStringLiteral("--version")}, 0, QStringLiteral("morv-snmp " MORV_VERSION "\n"), {}, {}},
        {"morv", {QStringLiteral("--help")}, 0, {},
         {QStringLiteral("Usage: morv"), QStringLiteral("--version"), QStringLiteral("--reset-settings"),
          QStringLiteral("graphical display"),
          QStringLiteral("exits 69"), QStringLiteral("morvctl does the same work from a terminal")},
         {}},
        {"morv", {QStringLiteral("-h")}, 0, {}, {QStringLiteral("Usage: morv")}, {}},
        // Qt's options before it do not hide it.
        {"morv", {QStringLiteral("-platform"), QStringLiteral("xcb"), QStringLiteral("--version")}, 0,
         QStringLiteral("morv " MORV_VERSION "\n"), {}, {}},
        {"morvctl", {QStringLiteral("--help")}, 0, {}, {QStringLiteral("--version")}, {}},
        {"morv-snmp", {QStringLiteral("--help")}, 0, {}, {QStringLiteral("--version")}, {}},
        {"morvctl", {QStringLiteral("--version=1")}, 64, {}, {}, QStringLiteral("morvctl: --version takes no value\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(QLatin1String(c.program), c.arguments.join(u' ')).toStdString());
        const auto run = RunToEnd(ProgramPath(QLatin1String(c.program)), c.arguments, 10000,
                                  WithoutDisplay(QStringLiteral("xcb")));
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
        // An empty `out` means "not compared", not "must be empty": the help rows rely on
        // `outContains` instead.
        if (!c.out.isEmpty()) {
            EXPECT_EQ(run.out.toStdString(), c.out.toStdString());
        }
        for (const QString& piece : c.outContains)
            EXPECT_TRUE(run.out.contains(piece)) << piece.toStdString() << " not in:\n" << run.out.toStdString();
        EXPECT_EQ(run.err.toStdString(), c.err.toStdString());
    }
}

// Standard error is compared whole, so a further line from Qt or its platform plug-in fails the
// test just as a wrong text does.
TEST(ProgramsStart, MorvWithoutADisplaySaysSoInOneLine)
{
    struct Case {
        const char* name;
        QProcessEnvironment environment;
        QString err;
    };
    // The text in parentheses depends on the environment: with both variables unset it says so,
    // and with DISPLAY=:4711 it gives the failed connection.
    const Case cases[] = {
        {"no platform set", WithoutDisplay({}),
         QStringLiteral("morv: needs a graphical display and none could be opened (neither DISPLAY nor "
                        "WAYLAND_DISPLAY is set); morvctl does the same work from a terminal\n")},
        {"xcb", WithoutDisplay(QStringLiteral("xcb")),
         QStringLiteral("morv: needs a graphical display and none could be opened (neither DISPLAY nor "
                        "WAYLAND_DISPLAY is set); morvctl does the same work from a terminal\n")},
        // DISPLAY names a display that is not there: Qt's reason is given.
        {"xcb, display :4711", WithoutDisplay(QStringLiteral("xcb"), {{"DISPLAY", ":4711"}}),
         QStringLiteral("morv: needs a graphical display and none could be opened (could not connect to "
                        "display :4711); morvctl does the same work from a terminal\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = RunToEnd(ProgramPath(QStringLiteral("morv")), {}, 20000, c.environment);
        EXPECT_EQ(run.exitCode, 69);
        EXPECT_EQ(run.out.toStdString(), "");
        EXPECT_EQ(run.err.toStdString(), c.err.toStdString());
    }
}

// Writes to /dev/full fail with ENOSPC. Buffered output may meet that error only when flushed, so
// the program has to notice a failure there too and not exit with 0.
TEST(ProgramsStart, MorvVersionThatCannotBeWrittenFails)
{
    // QProcess is used directly because standard output must go to a file here, which has to be
    // set before start().
    QProcess process;
    process.setProcessEnvironment(WithoutDisplay(QStringLiteral("xcb")));
    process.setStandardOutputFile(QStringLiteral("/dev/full"));
    process.start(ProgramPath(QStringLiteral("morv")), {QStringLiteral("--version")});
    // Also false when the program could not be started; the exit status and code mean something
    // only after it has finished, hence the ASSERT.
    ASSERT_TRUE(process.waitForFinished(10000));
    // Checked apart from the code, since exitCode() is not valid after a crash.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 74);
}

} // namespace
