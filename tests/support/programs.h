/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// Where a test finds the project's programs (morv, morvctl, morv-sim, morv-snmp): in MORV_BIN_DIR,
// which CTest sets for the tests that run programs, or else beside the test itself, where the build
// puts every program. And the one way a test runs a program to its end.
#include "tests/support/wait.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace morv::test {

// The directory of the programs, without a trailing slash.
inline QString ProgramDir()
{
    const QString dir = qEnvironmentVariable("MORV_BIN_DIR");
    if (!dir.isEmpty())
        return dir;
    return QCoreApplication::applicationDirPath();
}

// The path of the program `name`.
inline QString ProgramPath(const QString& name)
{
    return ProgramDir() + QLatin1Char('/') + name;
}

// What a program wrote and how it ended.
struct ProgramOutput {
    int exitCode = -1; // -1 when it crashed or did not end within the limit
    QByteArray out;
    QByteArray err;
    // Standard output as its lines, without their line ends.
    QList<QByteArray> OutLines() const
    {
        QList<QByteArray> lines = out.split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }
};

// A program started at once and run to its end by Finish, with this thread's event loop running
// while it runs (devices made by hand in the test answer meanwhile). `input` is its whole standard
// input, which is closed after it; `prepare`, when given, sets the process up before it starts
// (a terminal as its standard error, for example).
class ProgramProcess {
public:
    ProgramProcess(const QString& program, const QStringList& arguments, const QByteArray& input = {},
                   const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
                   const std::function<void(QProcess&)>& prepare = {})
    {
        process_.setProcessEnvironment(environment);
        if (prepare)
            prepare(process_);
        process_.start(program, arguments);
        if (!process_.waitForStarted(GenerousMs)) {
            ADD_FAILURE() << program.toStdString() << " did not start: " << process_.errorString().toStdString();
            return;
        }
        process_.write(input);
        // Handed over now: the test may wait for what the program sends without an event loop.
        if (!input.isEmpty())
            process_.waitForBytesWritten(GenerousMs);
        process_.closeWriteChannel();
    }
    ~ProgramProcess()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(GenerousMs);
        }
    }
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    QProcess& process() { return process_; }

    // Waits for the end, within `limitMs`; a program still running then fails the test and is
    // killed.
    ProgramOutput Finish(int limitMs = GenerousMs)
    {
        ProgramOutput output;
        if (!WaitUntil([&] { return process_.state() == QProcess::NotRunning; }, limitMs)) {
            ADD_FAILURE() << process_.program().toStdString() << " did not end";
            process_.kill();
            process_.waitForFinished(GenerousMs);
            return output;
        }
        output.exitCode = process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
        output.out = process_.readAllStandardOutput();
        output.err = process_.readAllStandardError();
        return output;
    }

private:
    QProcess process_;
};

// A program run to its end.
inline ProgramOutput RunProgram(const QString& program, const QStringList& arguments, const QByteArray& input = {},
                                const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
                                int limitMs = GenerousMs)
{
    return ProgramProcess(program, arguments, input, environment).Finish(limitMs);
}

// The same run with its output as text, for runs that end by themselves (--help, refused options),
// in this process's environment unless another is given.
struct ProgramRun {
    int exitCode = -1; // -1 when it crashed or did not end within the limit
    QString out;
    QString err;
};
inline ProgramRun RunToEnd(const QString& program, const QStringList& arguments, int limitMs = GenerousMs,
                           const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    const ProgramOutput output = RunProgram(program, arguments, {}, environment, limitMs);
    return {output.exitCode, QString::fromLocal8Bit(output.out), QString::fromLocal8Bit(output.err)};
}

// A program's output as its lines, without their line ends.
inline std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

} // namespace morv::test
