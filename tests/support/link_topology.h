/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// A host with several IPv4 links, for tests that run inside a private network namespace
// (scripts/netns-run). Each link joins this namespace by a veth pair to one further namespace of
// its own, where simulated devices (morv-sim) run. Nothing is ever joined to the machine's own
// namespace. The namespaces end with the topology, and with the test process if it dies: their
// holders and the simulators get SIGKILL when it does (setpriv --pdeathsig).
//
// Usage (see tests/links_test.cpp):
//   LinkTopology net({{"mlk1", "10.77.1.1/24", "10.77.1.2/24", true},
//                     {"mlk2", "10.77.2.1/24", "10.77.2.2/24"}}, simPath);
//   ASSERT_TRUE(net.Ready()) << net.Error();
//   ASSERT_TRUE(net.StartSim(1, {"--mac", "02AA00000201", "--ip", "10.77.2.2"}));
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace morv::test {

struct LinkSpec {
    QString name;              // the host side's interface, for example "mlk1"
    QString hostAddress;       // the host's address on the link, with prefix: "10.77.1.1/24"
    QString deviceAddress;     // the device namespace's address, with prefix: "10.77.1.2/24"
    bool defaultRoute = false; // the host's default route leads through this link
};

class LinkTopology {
public:
    // Builds every link; Ready() tells whether it worked, Error() why not.
    LinkTopology(std::vector<LinkSpec> links, QString simPath);
    ~LinkTopology();
    LinkTopology(const LinkTopology&) = delete;
    LinkTopology& operator=(const LinkTopology&) = delete;

    bool Ready() const { return ready_; }
    const QString& Error() const { return error_; }
    const std::vector<LinkSpec>& Links() const { return links_; }

    // Starts morv-sim with `arguments` in the namespace of link `index`; true once it listens.
    // The simulators stop with the topology.
    bool StartSim(size_t index, const QStringList& arguments);

    // Runs `program` with `arguments` in this namespace (link < 0) or in the namespace of link
    // `link`; true when it exits 0. Its output is appended to `output` when given.
    bool Run(int link, const QString& program, const QStringList& arguments, QString* output = nullptr);

private:
    bool Build();
    void TearDown();
    QString PidOf(size_t link) const;

    std::vector<LinkSpec> links_;
    QString simPath_;
    std::vector<std::unique_ptr<QProcess>> holders_; // one per link: keeps its namespace alive
    std::vector<std::unique_ptr<QProcess>> sims_;
    bool ready_ = false;
    QString error_;
};

// True when every interface visible here is loopback or one of `links`' host sides: the test runs
// in its own namespace with nothing but its topology.
bool OnlyTopologyVisible(const std::vector<LinkSpec>& links);

// The bench of the link tests: three links, the default route on the first ("mlk1", "mlk2",
// "mlk3"); the third device's address lies outside every subnet of the host.
extern const std::vector<LinkSpec> ThreeLinks;
// Starts the bench's devices, each with `extra` arguments: LINK-ONE (02AA00000101) on mlk1, two
// LINK-TWO (02AA00000201, 02AA00000202) on mlk2 and FACTORY (02AA00000301, 192.168.77.2, answering
// by broadcast) on mlk3.
void StartThreeLinkDevices(LinkTopology& net, const QStringList& extra = {});

// A test suite on that bench: a suite's SetUpTestSuite calls SetUpBench once; each test starts
// only when the bench stands and nothing but it is visible.
class ThreeLinkTest : public ::testing::Test {
protected:
    static void SetUpBench(const QStringList& deviceArguments = {});
    static void TearDownTestSuite();
    void SetUp() override;

    inline static LinkTopology* net = nullptr;
};

} // namespace morv::test
