// SPDX-License-Identifier: Apache-2.0
// morv-sim: simulated devices of the device configuration protocol, for tests and demos.
#include "tools/morv-sim/cli.h"
#include "tools/morv-sim/simulator.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>

namespace {

int signalWrite = -1; // the write end of the pair, for the handler

void OnSignal(int number)
{
    const char byte = static_cast<char>(number);
    [[maybe_unused]] const ssize_t written = write(signalWrite, &byte, 1);
}

// SIGTERM and SIGINT end the event loop instead of the process, so that what runs after it (the
// --stats line) still runs; SIGUSR1 and SIGUSR2 are handed to `other` (silence and back). The
// handler only writes the signal's number as a byte to a socket pair, which is all it may safely
// do; the event loop reads it and acts.
class QuitOnSignals {
public:
    explicit QuitOnSignals(QCoreApplication& app)
    {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair_) != 0)
            return; // the signals then end the process as they would anyway
        signalWrite = pair_[1];
        notifier_ = new QSocketNotifier(pair_[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier_, &QSocketNotifier::activated, &app, [this, &app] {
            char byte = 0;
            bool quit = false;
            while (read(pair_[0], &byte, 1) > 0) {
                if (byte == SIGUSR1 || byte == SIGUSR2) {
                    if (other)
                        other(byte);
                } else {
                    quit = true;
                }
            }
            if (quit)
                app.quit();
        });
        struct sigaction action {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &action, nullptr);
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGUSR1, &action, nullptr);
        sigaction(SIGUSR2, &action, nullptr);
    }
    ~QuitOnSignals()
    {
        if (!notifier_)
            return;
        std::signal(SIGTERM, SIG_DFL);
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGUSR1, SIG_IGN);
        std::signal(SIGUSR2, SIG_IGN);
        delete notifier_;
        close(pair_[0]);
        close(pair_[1]);
        signalWrite = -1;
    }
    QuitOnSignals(const QuitOnSignals&) = delete;
    std::function<void(int)> other;
    QuitOnSignals& operator=(const QuitOnSignals&) = delete;

private:
    int pair_[2] = {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const morv::sim::ParsedCommandLine parsed = morv::sim::ParseCommandLine(app.arguments());
    switch (parsed.action) {
    case morv::sim::ParsedCommandLine::Action::Help:
        std::fputs(qPrintable(morv::sim::HelpText()), stdout);
        return 0;
    case morv::sim::ParsedCommandLine::Action::Version:
        std::fputs(qPrintable(morv::sim::VersionText()), stdout);
        return 0;
    case morv::sim::ParsedCommandLine::Action::Error:
        std::fprintf(stderr, "morv-sim: %s\n", qPrintable(parsed.error));
        return 64; // EX_USAGE
    case morv::sim::ParsedCommandLine::Action::Run:
        break;
    }
    const morv::sim::Options& options = parsed.options;

    QuitOnSignals quit(app);
    morv::sim::Simulator simulator(options);
    quit.other = [&simulator](int number) { simulator.SetSilent(number == SIGUSR1); };
    QString error;
    if (!simulator.Start(error)) {
        std::fprintf(stderr, "morv-sim: %s\n", qPrintable(error));
        return 69; // EX_UNAVAILABLE
    }
    // The seed is told when something is drawn from it, so that a run can be repeated.
    QString drawn;
    if (options.burst)
        drawn = QStringLiteral(", answering in bursts (seed %1)").arg(simulator.seed());
    else if (options.jitterMs != 0)
        drawn = QStringLiteral(" (seed %1)").arg(simulator.seed());
    std::fprintf(stderr, "morv-sim: %u device%s listening on UDP port 64512%s\n", options.devices,
                 options.devices == 1 ? "" : "s", qPrintable(drawn));
    const int status = app.exec();
    if (options.stats)
        std::fprintf(stderr, "%s\n", qPrintable(morv::sim::StatsLine(simulator.stats())));
    return status;
}
