#pragma once
// Where a test finds the project's programs (morv, morvctl, morv-sim, morv-snmp): in MORV_BIN_DIR,
// which CTest sets for the tests that run programs, or else beside the test itself, where the build
// puts every program. And a program run to its end.
#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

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

// A program run to its end, for runs that end by themselves (--help, refused options), in this
// process's environment unless another is given.
struct ProgramRun {
    int exitCode = -1; // -1 when it crashed or did not end within the limit
    QString out;
    QString err;
};
inline ProgramRun RunToEnd(const QString& program, const QStringList& arguments, int limitMs = 5000,
                           const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    ProgramRun run;
    if (!process.waitForFinished(limitMs)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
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
