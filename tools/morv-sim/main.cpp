// morv-sim: simulated devices of the device configuration protocol, for tests and demos.
#include "tools/morv-sim/cli.h"
#include "tools/morv-sim/simulator.h"

#include <QCoreApplication>

#include <cstdio>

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

    morv::sim::Simulator simulator(parsed.options);
    QString error;
    if (!simulator.Start(error)) {
        std::fprintf(stderr, "morv-sim: %s\n", qPrintable(error));
        return 69; // EX_UNAVAILABLE
    }
    std::fprintf(stderr, "morv-sim: %u device%s listening on UDP port 64512\n",
                 parsed.options.devices, parsed.options.devices == 1 ? "" : "s");
    return app.exec();
}
