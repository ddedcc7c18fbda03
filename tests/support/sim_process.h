/*
 * Starts a child process and blocks its constructor, with the event loop running, until the word
 * "listening" shows on standard error, the process ends or 5 s pass. A failed start is recorded as
 * a test failure but does not throw, so a test checks ready() before relying on the process.
 */
#pragma once
// One morv-sim process for a test: listening once constructed, killed when destroyed. The
// program is looked up in MORV_BIN_DIR, or beside the test.
#include <QByteArray>
#include <QCoreApplication>
#include <QProcess>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

namespace morv::test {

class SimProcess {
public:
    explicit SimProcess(const QStringList& arguments)
    {
        const QByteArray dir = qgetenv("MORV_BIN_DIR");
        process_.setProgram((dir.isEmpty() ? QCoreApplication::applicationDirPath() : QString::fromLocal8Bit(dir)) +
                            QStringLiteral("/morv-sim"));
        process_.setArguments(arguments);
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.start();
        QByteArray said;
        // The text is gathered across reads because the word may arrive split, as "liste" then
        // "ning". An early exit also ends the wait, so the word is checked again afterwards.
        ready_ = QTest::qWaitFor(
                     [&] {
                         said += process_.readAllStandardError();
                         return said.contains("listening") || process_.state() == QProcess::NotRunning;
                     },
                     5000) &&
                 said.contains("listening");
        if (!ready_)
            ADD_FAILURE() << "morv-sim did not start: " << said.toStdString();
    }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;
    ~SimProcess() { Stop(); }

    void Stop()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    bool ready() const { return ready_; }

private:
    QProcess process_;
    // Tells how the start went; Stop() leaves it unchanged.
    bool ready_ = false;
};

} // namespace morv::test
