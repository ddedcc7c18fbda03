/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// morv-sim as a child process of a test. It broadcasts its answers only when asked to, but it
// answers broadcast requests, so the tests that start it run in a private network namespace.
#include "tests/support/programs.h"
#include "tests/support/wait.h"

#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

namespace morv::test {

// morv-sim started with `arguments`; the constructor returns once it listens (it says so on
// standard error) or has ended, or after `limitMs`. It is stopped when this goes out of scope.
class ScopedSim {
public:
    explicit ScopedSim(const QStringList& arguments, int limitMs = GenerousMs)
    {
        process_.setProgram(ProgramPath(QStringLiteral("morv-sim")));
        process_.setArguments(arguments);
        process_.start();
        listening_ = WaitUntil(
            [&] {
                errors_ += QString::fromLocal8Bit(process_.readAllStandardError());
                return errors_.contains(QLatin1String("listening")) ||
                       process_.state() == QProcess::NotRunning;
            },
            limitMs) &&
                     errors_.contains(QLatin1String("listening"));
    }
    ~ScopedSim() { Stop(); }
    ScopedSim(const ScopedSim&) = delete;
    ScopedSim& operator=(const ScopedSim&) = delete;

    bool Listening() const { return listening_; }
    // The lines it printed on standard output so far.
    QStringList OutputLines()
    {
        output_ += QString::fromLocal8Bit(process_.readAllStandardOutput());
        return output_.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // What it printed on standard error so far.
    QString Errors()
    {
        errors_ += QString::fromLocal8Bit(process_.readAllStandardError());
        return errors_;
    }
    QProcess& process() { return process_; }

    // Ends it (SIGTERM, then SIGKILL after 3 s); nothing happens when it has ended already.
    void Stop()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.terminate();
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }

private:
    QProcess process_;
    bool listening_ = false;
    QString output_;
    QString errors_;
};

// morv-sim's counts (discover, set, get, most-waiting, ...), from the line --stats writes as it ends;
// it is stopped here.
inline std::map<std::string, uint64_t> SimStats(ScopedSim& sim)
{
    sim.Stop();
    std::map<std::string, uint64_t> stats;
    const QString errors = sim.Errors();
    const qsizetype at = errors.lastIndexOf(QLatin1String("morv-sim: stats: "));
    if (at < 0) {
        ADD_FAILURE() << "no stats line: " << errors.toStdString();
        return stats;
    }
    const QString line = errors.mid(at).section(u'\n', 0, 0);
    const QRegularExpression pair(QStringLiteral("([a-z-]+)=(\\d+)"));
    for (auto match = pair.globalMatch(line); match.hasNext();) {
        const QRegularExpressionMatch next = match.next();
        stats[next.captured(1).toStdString()] = next.captured(2).toULongLong();
    }
    return stats;
}

} // namespace morv::test
