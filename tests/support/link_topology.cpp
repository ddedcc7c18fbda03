// SPDX-License-Identifier: Apache-2.0
#include "tests/support/link_topology.h"

#include "tests/support/programs.h"

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkInterface>
#include <QThread>

#include <ifaddrs.h>

#include <set>
#include <string>

namespace morv::test {

namespace {

// The peer's name inside each device namespace.
const QString DeviceSide = QStringLiteral("eth0");

// Kills `process` and waits for it.
void Stop(QProcess& process, bool gently)
{
    if (process.state() == QProcess::NotRunning)
        return;
    // A gentle stop sends SIGTERM and allows three seconds before falling through to SIGKILL, so
    // it can block for about six seconds in all.
    if (gently) {
        process.terminate();
        if (process.waitForFinished(3000))
            return;
    }
    process.kill();
    process.waitForFinished(3000);
}

QString AddressOnly(const QString& withPrefix)
{
    return withPrefix.section(u'/', 0, 0);
}

} // namespace

LinkTopology::LinkTopology(std::vector<LinkSpec> links, QString simPath)
    : links_(std::move(links))
    , simPath_(std::move(simPath))
{
    // A build that fails partway is undone at once. The destructor then calls TearDown again,
    // which finds no simulators or holders and only sets the default route once more.
    ready_ = Build();
    if (!ready_)
        TearDown();
}

LinkTopology::~LinkTopology()
{
    TearDown();
}

// unshare and setpriv each replace themselves by exec, so the pid of the started process stays
// that of the final sleep and names the namespace. `link` must be below holders_.size().
QString LinkTopology::PidOf(size_t link) const
{
    return QString::number(holders_[link]->processId());
}

// nsenter changes only the network namespace (-n), so `program` and its file arguments are found
// as in the test itself. Each failure adds a line to error_, which therefore gathers them over the
// object's life.
bool LinkTopology::Run(int link, const QString& program, const QStringList& arguments, QString* output)
{
    QProcess process;
    if (link >= 0) {
        process.setProgram(QStringLiteral("nsenter"));
        process.setArguments(QStringList{QStringLiteral("-t"), PidOf(static_cast<size_t>(link)),
                                         QStringLiteral("-n"), QStringLiteral("--"), program}
                             + arguments);
    } else {
        process.setProgram(program);
        process.setArguments(arguments);
    }
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start();
    const bool finished = process.waitForFinished(10000);
    const QString text = QString::fromLocal8Bit(process.readAll());
    // Appended before the outcome is judged, so a failing program's text reaches the caller too.
    if (output)
        *output += text;
    if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        error_ += QStringLiteral("'%1 %2' failed: %3\n").arg(program, arguments.join(u' '), text.trimmed());
        if (!finished)
            process.kill();
        return false;
    }
    return true;
}

bool LinkTopology::Build()
{
    for (size_t i = 0; i < links_.size(); ++i) {
        const LinkSpec& link = links_[i];
        // The namespace's holder: it lives until the topology ends it, or its parent (this test)
        // dies.
        auto holder = std::make_unique<QProcess>();
        holder->setProgram(QStringLiteral("unshare"));
        holder->setArguments({QStringLiteral("-n"), QStringLiteral("--"), QStringLiteral("setpriv"),
                              QStringLiteral("--pdeathsig"), QStringLiteral("KILL"), QStringLiteral("--"),
                              QStringLiteral("sleep"), QStringLiteral("100000")});
        holder->start();
        if (!holder->waitForStarted(5000)) {
            error_ += QStringLiteral("cannot start a namespace for %1\n").arg(link.name);
            return false;
        }
        // Stored before any `ip` command runs: PidOf(i) reads holders_[i], and TearDown deletes
        // links_[i] for each holder, so a link that fails below is still cleaned up.
        holders_.push_back(std::move(holder));
        // unshare has made the namespace once the holder runs sleep; wait for that.
        QElapsedTimer clock;
        // Until the exec of sleep the pid may still belong to the test's own namespace, and `netns
        // pid` below would put the peer there.
        clock.start();
        const QString exe = QStringLiteral("/proc/%1/exe").arg(PidOf(i));
        while (!QFile::symLinkTarget(exe).endsWith(QLatin1String("/sleep")) && clock.elapsed() < 5000)
            QThread::msleep(5);

        const int n = static_cast<int>(i);
        const QString pid = PidOf(i);
        // The peer is created directly inside the link's namespace, so the name eth0 can repeat
        // from link to link. The chain stops at the first failure, and its order matters: the
        // device side must be up before a route through it is accepted.
        if (!Run(-1, QStringLiteral("ip"), {"link", "add", link.name, "type", "veth", "peer", "name", DeviceSide, "netns", pid})
            || !Run(-1, QStringLiteral("ip"), {"addr", "add", link.hostAddress, "dev", link.name})
            || !Run(-1, QStringLiteral("ip"), {"link", "set", link.name, "up"})
            || !Run(n, QStringLiteral("ip"), {"link", "set", "lo", "up"})
            || !Run(n, QStringLiteral("ip"), {"addr", "add", link.deviceAddress, "dev", DeviceSide})
            || !Run(n, QStringLiteral("ip"), {"link", "set", DeviceSide, "up"})
            // The devices reach every address through their one link, as a device on a cable
            // does; it also lets a device outside the host's subnet send its broadcast answers.
            || !Run(n, QStringLiteral("ip"), {"route", "add", "default", "dev", DeviceSide}))
            return false;
        if (link.defaultRoute
            && !Run(-1, QStringLiteral("ip"), {"route", "replace", "default", "via", AddressOnly(link.deviceAddress), "dev", link.name}))
            return false;
    }
    // A veth pair carries traffic once both ends are up.
    QElapsedTimer clock;
    // One clock covers all the links: the five seconds are a total, not an allowance for each.
    clock.start();
    for (const LinkSpec& link : links_) {
        // Asked of the kernel, not of /sys, which shows the namespace it was mounted in.
        while (!QNetworkInterface::interfaceFromName(link.name).flags().testFlag(QNetworkInterface::IsRunning)) {
            if (clock.elapsed() > 5000) {
                error_ += QStringLiteral("%1 did not come up\n").arg(link.name);
                return false;
            }
            QThread::msleep(5);
        }
    }
    return true;
}

bool LinkTopology::StartSim(size_t index, const QStringList& arguments)
{
    // Refused without a message in error_; with three links, index 3 ends here.
    if (!ready_ || index >= links_.size())
        return false;
    auto sim = std::make_unique<QProcess>();
    sim->setProgram(QStringLiteral("nsenter"));
    sim->setArguments(QStringList{QStringLiteral("-t"), PidOf(index), QStringLiteral("-n"), QStringLiteral("--"),
                                  QStringLiteral("setpriv"), QStringLiteral("--pdeathsig"), QStringLiteral("KILL"),
                                  QStringLiteral("--"), simPath_}
                      + arguments);
    // waitForReadyRead watches the current read channel, and the awaited word comes on standard
    // error.
    sim->setReadChannel(QProcess::StandardError);
    sim->start();
    QString err;
    QElapsedTimer clock;
    clock.start();
    // The text accumulates in `err`, so "listening" is found even when split between two reads.
    // The loop also ends when the simulator exits, or after five seconds.
    while (!err.contains(QLatin1String("listening")) && sim->state() != QProcess::NotRunning && clock.elapsed() < 5000) {
        sim->waitForReadyRead(100);
        err += QString::fromLocal8Bit(sim->readAllStandardError());
    }
    const bool listening = err.contains(QLatin1String("listening"));
    // Callers may ignore the return value and look at Error() later, as the three-link bench does.
    if (!listening)
        error_ += QStringLiteral("morv-sim did not start on %1: %2\n").arg(links_[index].name, err.trimmed());
    // Kept even when it never listened, so that TearDown stops a process that is still running.
    sims_.push_back(std::move(sim));
    return listening;
}

void LinkTopology::TearDown()
{
    // Simulators go first, while their links and namespaces still exist, and are given the chance
    // to end by themselves.
    for (auto& sim : sims_)
        Stop(*sim, true);
    sims_.clear();
    // Deleting the host's end removes the pair at once; the namespaces go with their holders.
    for (size_t i = 0; i < holders_.size(); ++i)
        Run(-1, QStringLiteral("ip"), {"link", "del", links_[i].name});
    // The holders go last, by SIGKILL directly: sleep has nothing to finish.
    for (auto& holder : holders_)
        Stop(*holder, false);
    holders_.clear();
    // Back to the private namespace's own route (scripts/netns-run), for whatever runs next.
    Run(-1, QStringLiteral("ip"), {"route", "replace", "default", "dev", "lo"});
}

bool OnlyTopologyVisible(const std::vector<LinkSpec>& links)
{
    std::set<std::string> allowed{"lo"};
    for (const LinkSpec& link : links)
        allowed.insert(link.name.toStdString());
    ifaddrs* list = nullptr;
    // Interfaces that cannot be listed count as a failed check, so the test does not run on a
    // guess.
    if (getifaddrs(&list) != 0)
        return false;
    bool only = true;
    // getifaddrs gives an entry per address, so a name may come up repeatedly; a single unlisted
    // one, such as the machine's own eth0, settles the answer.
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        if (it->ifa_name && !allowed.count(it->ifa_name))
            only = false;
    }
    freeifaddrs(list);
    return only;
}

// The position in this list is the index that StartSim and Run take. The host sides sit in three
// separate /24 subnets.
const std::vector<LinkSpec> ThreeLinks = {
    {"mlk1", "10.77.1.1/24", "10.77.1.2/24", true},
    {"mlk2", "10.77.2.1/24", "10.77.2.2/24", false},
    {"mlk3", "10.77.3.1/24", "192.168.77.2/24", false}, // outside the host's subnets
};

// Relies on the order of ThreeLinks, and each --ip repeats that link's deviceAddress without its
// prefix; change them together. StartSim's results are dropped here because failures remain in
// net.Error().
void StartThreeLinkDevices(LinkTopology& net, const QStringList& extra)
{
    net.StartSim(0, QStringList{"--mac", "02AA00000101", "--ip", "10.77.1.2", "--module", "LINK-ONE"} + extra);
    net.StartSim(1, QStringList{"--devices", "2", "--mac", "02AA00000201", "--ip", "10.77.2.2", "--module", "LINK-TWO"}
                        + extra);
    net.StartSim(2, QStringList{"--mac", "02AA00000301", "--ip", "192.168.77.2", "--module", "FACTORY",
                                "--answer-broadcast"}
                        + extra);
}

void ThreeLinkTest::SetUpBench(const QStringList& deviceArguments)
{
    net = new LinkTopology(ThreeLinks, ProgramPath(QStringLiteral("morv-sim")));
    // The failed topology is kept, so that SetUp can show its error in each test.
    if (!net->Ready())
        return;
    StartThreeLinkDevices(*net, deviceArguments);
}

// `net` is one static pointer shared by the suites derived from this class; clearing it leaves no
// dangling pointer for the next. Deleting null is harmless if no bench was built.
void ThreeLinkTest::TearDownTestSuite()
{
    delete net;
    net = nullptr;
}

// Dereferences `net`, so SetUpBench must have run before the first test.
void ThreeLinkTest::SetUp()
{
    // Ready() covers only the links; the empty error text also proves that the simulators started.
    ASSERT_TRUE(net->Ready() && net->Error().isEmpty()) << net->Error().toStdString();
    ASSERT_TRUE(OnlyTopologyVisible(ThreeLinks));
}

} // namespace morv::test
