// SPDX-License-Identifier: Apache-2.0
#include "tools/morvctl/commands.h"

#include "platform/links.h"
#include "protocol/apply.h"
#include "protocol/devices.h"
#include "protocol/devicetext.h"
#include "protocol/watch.h"
#include "tools/morvctl/output.h"

#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace morvctl {

namespace {

using morv::SetResult;

// Exit status of a failure: the result code's absolute value (3 "Password Error!", 9 "Timeout!", ...).
int ExitFor(int code)
{
    return code < 0 ? -code : code;
}

// The first write to the output that failed, kept until the command reports it.
struct OutputError {
    int error = 0;
    bool Failed() const { return error != 0; }
    // Writes `bytes` unless an earlier write failed; false (and why noted) when they were not
    // written.
    bool Write(std::FILE* stream, const QByteArray& bytes)
    {
        if (Failed())
            return false;
        if (WriteOutput(stream, bytes))
            return true;
        error = errno != 0 ? errno : EIO;
        return false;
    }
};

// Runs the event loop until a handler ends it with the exit status.
int Wait(QEventLoop& loop, const OutputError& output, Streams streams)
{
    const int status = loop.exec();
    return output.Failed() ? CannotWrite(output.error, streams) : status;
}

std::string And(const std::vector<std::string>& items)
{
    std::string text;
    for (size_t i = 0; i < items.size(); ++i)
        text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    return text;
}

// The exit status of a set that did not end with the values sent.
int SetFailureStatus(const morv::SetOutcome& outcome)
{
    if (outcome.result == SetResult::Refused && outcome.code == morv::ResultBadValue) {
        // Not an address at all keeps its old status; an address that may not be sent is bad usage.
        const bool notAnAddress = outcome.problem == morv::AddressProblem::IpNotDottedQuad
            || outcome.problem == morv::AddressProblem::NetmaskNotDottedQuad;
        return notAnAddress ? ExitFor(morv::ResultBadValue) : ExitUsage;
    }
    return ExitFor(outcome.code);
}

int signalWrite = -1; // the write end of EndOnSignals' pair, for the handler

void OnEndSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(signalWrite, &byte, 1);
}

// While one lives, SIGINT and SIGTERM call `onEnd` from the event loop instead of ending the
// process, so that what is under way finishes its line; the handler only writes a byte to a
// socket pair. SIGPIPE is ignored meanwhile: a closed output is a failed write (exit 74), not a
// silent death.
class EndOnSignals {
public:
    explicit EndOnSignals(std::function<void()> onEnd)
    {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, &savedPipe_);
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair_) != 0)
            return; // the signals then end the process as they would anyway
        signalWrite = pair_[1];
        notifier_ = new QSocketNotifier(pair_[0], QSocketNotifier::Read);
        QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [this, onEnd = std::move(onEnd)] {
            char byte = 0;
            while (read(pair_[0], &byte, 1) > 0) {
            }
            onEnd();
        });
        struct sigaction action {};
        action.sa_handler = OnEndSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &action, &savedTerm_);
        sigaction(SIGINT, &action, &savedInt_);
    }
    ~EndOnSignals()
    {
        sigaction(SIGPIPE, &savedPipe_, nullptr);
        if (!notifier_)
            return;
        sigaction(SIGTERM, &savedTerm_, nullptr);
        sigaction(SIGINT, &savedInt_, nullptr);
        delete notifier_;
        close(pair_[0]);
        close(pair_[1]);
        signalWrite = -1;
    }
    EndOnSignals(const EndOnSignals&) = delete;
    EndOnSignals& operator=(const EndOnSignals&) = delete;

private:
    int pair_[2] = {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
    struct sigaction savedPipe_ {};
    struct sigaction savedTerm_ {};
    struct sigaction savedInt_ {};
};

// discover --watch: rounds until a signal ends them, one line per event.
int RunWatch(morv::DeviceOperations& operations, const Invocation& invocation, Streams streams)
{
    QEventLoop loop;
    OutputError output;
    morv::DeviceWatch watch(operations);
    morv::WatchHandlers handlers;
    handlers.event = [&](const morv::WatchEvent& event) {
        if (!output.Write(streams.out, FormatWatchEvent(event, invocation.json))) {
            watch.Stop();
            loop.exit(ExitCannotWrite);
        }
    };
    handlers.failure = [&](const morv::DiscoveryFailure& failure) { WriteFailure(streams.err, failure.message); };
    handlers.round = [&](const morv::WatchRound& round) {
        if (!round.lostNothing)
            WriteFailure(streams.err, "morvctl: round " + std::to_string(round.number) + ": "
                                          + morv::LostAnswersText(round.end.lost)
                                          + "; nobody is declared gone by this round");
    };
    handlers.refused = [&](const morv::DiscoveryStart& start) {
        WriteFailure(streams.err, "morvctl: a round could not go out: " + start.message);
    };
    const EndOnSignals endOnSignals([&] {
        watch.Stop();
        loop.exit(ExitOk);
    });
    morv::WatchOptions options;
    options.interval = std::chrono::milliseconds(invocation.interval);
    options.goneAfter = static_cast<int>(invocation.goneAfter);
    options.timeout = std::chrono::milliseconds(invocation.timeout);
    options.link = invocation.interfaceName.toStdString();
    watch.Start(options, std::move(handlers));
    if (output.Failed())
        return CannotWrite(output.error, streams);
    return Wait(loop, output, streams);
}

} // namespace

bool WriteOutput(std::FILE* stream, const QByteArray& bytes)
{
    errno = 0;
    const auto size = static_cast<size_t>(bytes.size());
    // A stream that failed once stays failed (a partly written line cannot be taken back).
    return !std::ferror(stream) && std::fwrite(bytes.constData(), 1, size, stream) == size
        && std::fflush(stream) == 0;
}

void WriteFailure(std::FILE* err, std::string_view text)
{
    // Nothing is left to report a failure of stderr itself to.
    WriteOutput(err, (OneLine(morv::DeviceTextToQString(text)) + u'\n').toUtf8());
}

int CannotWrite(int error, Streams streams)
{
    WriteFailure(streams.err, std::string("morvctl: cannot write the output: ") + std::strerror(error));
    return ExitCannotWrite;
}

int RunLinks(const Invocation& invocation, Streams streams)
{
    const std::vector<morv::NetworkLink> links = morv::UsableLinks();
    for (const morv::NetworkLink& link : links) {
        if (!WriteOutput(streams.out, FormatLink(link, invocation.json)))
            return CannotWrite(errno != 0 ? errno : EIO, streams);
    }
    // An empty list is an answer too, but a bare prompt would leave the user guessing.
    if (links.empty())
        WriteFailure(streams.err, "morvctl: no usable link: requests go by the routing table");
    return ExitOk;
}

int CheckLink(const Invocation& invocation, Streams streams)
{
    if (invocation.interfaceName.isEmpty())
        return ExitOk;
    const std::string name = invocation.interfaceName.toStdString();
    const morv::LinkState state = morv::StateOfLink(name);
    if (state == morv::LinkState::Usable)
        return ExitOk;
    WriteFailure(streams.err, "morvctl: --interface: no usable link is named '" + name + "': "
                                  + morv::DescribeLinkState(name, state) + " (see morvctl links)");
    return ExitUsage;
}

int RunDiscover(morv::DeviceOperations& operations, const Invocation& invocation, Streams streams)
{
    if (invocation.watch)
        return RunWatch(operations, invocation, streams);
    QEventLoop loop;
    OutputError output;
    bool listed = false;
    morv::DiscoveryHandlers handlers;
    handlers.device = [&](const morv::DeviceReport& report) {
        // One line per device, as the window keeps one row per MAC: the first answer wins. A line
        // printed before its address came to be shared is not printed again; the warning names it.
        // Two lines are printed again: a device whose later answer takes an address another holds
        // (in text and JSON; a plan keeps one line per MAC), and a second device answering with a
        // MAC already listed, which a plan then refuses as planned twice.
        const bool conflicting = report.change == morv::DeviceChange::Conflicting;
        const bool sharesNow = report.change == morv::DeviceChange::Updated && !report.sharesAddressWith.empty();
        if (report.change != morv::DeviceChange::New && !conflicting && !(sharesNow && !invocation.csv))
            return;
        listed = true;
        const std::vector<std::string> others = conflicting ? std::vector<std::string>{report.device.mac}
                                                            : report.sharesAddressWith;
        const QByteArray line = invocation.csv ? FormatDeviceCsv(report.device)
                                               : FormatDevice(report.device, invocation.json, others);
        // Listening on is pointless once the list cannot be written.
        if (!output.Write(streams.out, line)) {
            loop.exit(ExitCannotWrite);
            return;
        }
        if (conflicting)
            WriteFailure(streams.err, "morvctl: warning: " + morv::MacConflictReason(report.device.mac, report.sameMac));
        else if (!report.sharesAddressWith.empty())
            WriteFailure(streams.err, "morvctl: warning: " + report.device.mac + " holds " + report.device.ip + ", as "
                                          + And(report.sharesAddressWith)
                                          + (report.sharesAddressWith.size() == 1 ? " does" : " do"));
    };
    // One device's failure answer; the others may still answer.
    handlers.failure = [&](const morv::DiscoveryFailure& failure) { WriteFailure(streams.err, failure.message); };
    handlers.end = [&](const morv::DiscoveryEnd& end) {
        if (output.Failed())
            return;
        if (end.lost > 0) {
            WriteFailure(streams.err, "morvctl: " + morv::LostAnswersText(end.lost));
            loop.exit(ExitAnswersLost);
            return;
        }
        if (!listed)
            WriteFailure(streams.err, "Can't find any device! Please check if your device has been connected.");
        loop.exit(listed ? ExitOk : ExitNoDevice);
    };
    morv::DiscoveryOptions options;
    options.timeout = std::chrono::milliseconds(invocation.timeout);
    options.link = invocation.interfaceName.toStdString();
    options.settle = std::chrono::milliseconds(invocation.settle);
    options.count = invocation.count;
    const morv::DiscoveryStart start = operations.Discover(options, std::move(handlers));
    if (!start.started()) {
        WriteFailure(streams.err, start.message);
        return ExitFor(start.code);
    }
    // The header comes first, so that even an empty list is a plan to fill in.
    if (invocation.csv && !output.Write(streams.out, CsvHeader())) {
        operations.Cancel(start.id);
        return CannotWrite(output.error, streams);
    }
    return Wait(loop, output, streams);
}

int RunSet(morv::DeviceOperations& operations, const Invocation& invocation, const std::string& password,
           Streams streams)
{
    morv::SetRequest request;
    request.mac = invocation.mac.toStdString();
    request.ip = invocation.ip.toStdString();
    request.netmask = invocation.netmask.toStdString();
    request.password = password;
    request.timeout = std::chrono::milliseconds(invocation.timeout);
    request.chosenLink = invocation.interfaceName.toStdString();
    request.force = invocation.force;
    request.verify = !invocation.noVerify;
    request.check = invocation.noCheck ? morv::DuplicateCheck::None : morv::DuplicateCheck::Discover;

    QEventLoop loop;
    OutputError output;
    int64_t id = 0;
    morv::SetHandlers handlers;
    handlers.sent = [&](const morv::SetOutcome& outcome) {
        if (!outcome.caution.empty())
            WriteFailure(streams.err, "morvctl: warning: " + outcome.caution);
    };
    handlers.accepted = [&](const morv::SetOutcome& outcome) {
        if (!output.Write(streams.out, QByteArray::fromStdString(outcome.mac + " : Set OK !\n"))) {
            operations.Cancel(id);
            loop.exit(ExitCannotWrite);
        }
    };
    handlers.done = [&](const morv::SetOutcome& outcome) {
        switch (outcome.result) {
        case SetResult::Confirmed:
            loop.exit(output.Write(streams.out, QByteArray::fromStdString(outcome.message + '\n')) ? ExitOk
                                                                                                 : ExitCannotWrite);
            return;
        case SetResult::Sent:
            loop.exit(ExitOk);
            return;
        case SetResult::Refused:
        case SetResult::Taken:
        case SetResult::Conflicting:
            WriteFailure(streams.err,
                         outcome.message + (outcome.overridable ? " Use --force to send it anyway." : ""));
            break;
        default:
            WriteFailure(streams.err, outcome.message);
            break;
        }
        loop.exit(SetFailureStatus(outcome));
    };
    id = operations.SetAddress(request, std::move(handlers)).id;
    return Wait(loop, output, streams);
}

int RunGet(morv::DeviceOperations& operations, const Invocation& invocation, const std::string& password,
           Streams streams)
{
    QEventLoop loop;
    OutputError output;
    morv::GetRequest request{invocation.mac.toStdString(), password, std::chrono::milliseconds(invocation.timeout), {},
                             invocation.interfaceName.toStdString()};
    operations.GetAddress(request, [&](const morv::GetOutcome& outcome) {
        if (outcome.code == morv::ResultOk) {
            const bool written = output.Write(streams.out, FormatAddress(outcome.ip, outcome.netmask, invocation.json));
            loop.exit(written ? ExitOk : ExitCannotWrite);
        } else {
            WriteFailure(streams.err, outcome.message);
            loop.exit(ExitFor(outcome.code));
        }
    });
    return Wait(loop, output, streams);
}

namespace {

// Not every row of a plan ended ok or unchanged.
constexpr int ExitNotAllApplied = 1;

// Reads all of `stream`, up to `limit` + 1 bytes (a text longer than the limit is refused whole);
// false with errno when a read failed.
bool ReadAll(std::FILE* stream, size_t limit, std::string& text)
{
    std::array<char, 65536> chunk{};
    while (text.size() <= limit) {
        const size_t read = std::fread(chunk.data(), 1, chunk.size(), stream);
        text.append(chunk.data(), read);
        if (read < chunk.size())
            return !std::ferror(stream);
    }
    return true;
}

} // namespace

int LoadPlan(const Invocation& invocation, std::vector<morv::PlanRow>& rows, Streams streams)
{
    const bool fromStdin = invocation.plan == u"-";
    const std::string name = fromStdin ? "(standard input)" : invocation.plan.toStdString();
    std::string text;
    errno = 0;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(fromStdin ? nullptr : std::fopen(name.c_str(), "rb"),
                                                          &std::fclose);
    std::FILE* stream = fromStdin ? stdin : file.get();
    if (!stream || !ReadAll(stream, morv::LargestPlanText, text)) {
        WriteFailure(streams.err, "morvctl: cannot read the plan " + name + ": " + std::strerror(errno != 0 ? errno : EIO));
        return ExitNoInput;
    }
    morv::PlanReading reading = morv::ReadPlan(text);
    text = std::string(); // the rows hold what is needed from here on
    if (!reading.problems.empty()) {
        // The file's name is escaped as every failure is; a reason is printed as it stands, since
        // it is a line of printable text already, with the plan's bytes escaped once in it.
        const QString file = OneLine(morv::DeviceTextToQString("morvctl: " + name));
        for (const morv::PlanProblem& problem : reading.problems) {
            QString line = file;
            if (problem.line > 0)
                line += u':' + QString::number(problem.line);
            line += QStringLiteral(": ") + QString::fromUtf8(problem.reason) + u'\n';
            WriteOutput(streams.err, line.toUtf8());
        }
        if (reading.moreProblems > 0) {
            WriteOutput(streams.err, (file + QStringLiteral(": and %1 more problems").arg(reading.moreProblems) + u'\n').toUtf8());
        }
        return ExitUsage;
    }
    rows = std::move(reading.rows);
    return ExitOk;
}

int RunApply(morv::DeviceOperations& operations, const Invocation& invocation, std::vector<morv::PlanRow> rows,
             const std::string& password, Streams streams)
{
    if (rows.empty()) {
        WriteFailure(streams.err, "morvctl: the plan lists no device: nothing to do");
        return ExitOk;
    }
    morv::ApplyOptions options;
    options.password = password;
    options.timeout = std::chrono::milliseconds(invocation.timeout);
    options.chosenLink = invocation.interfaceName.toStdString();
    options.dryRun = invocation.dryRun;

    QEventLoop loop;
    OutputError output;
    // The progress line is for a person watching: only on a terminal, and taken away before each
    // result line and at the end, so that it never mixes with them.
    const bool progressShown = isatty(fileno(streams.err)) == 1;
    bool progressVisible = false;
    const auto clearProgress = [&] {
        if (progressVisible)
            WriteOutput(streams.err, "\r\x1b[K");
        progressVisible = false;
    };
    // Results in the plan's order: a row waits until every row before it has its result. Only the
    // lines that wait are kept; each is written, and dropped, as soon as its turn comes.
    std::map<size_t, QByteArray> waiting;
    size_t next = 0;
    morv::ApplyHandlers handlers;
    morv::PlanApplier* running = nullptr;
    handlers.row = [&](const morv::ApplyRowOutcome& outcome) {
        if (output.Failed())
            return;
        waiting.emplace(outcome.row, FormatApplyRow(running->Rows()[outcome.row], outcome, invocation.json));
        for (auto line = waiting.begin(); line != waiting.end() && line->first == next; line = waiting.erase(line)) {
            ++next;
            clearProgress();
            if (!output.Write(streams.out, line->second)) {
                running->Cancel();
                loop.exit(ExitCannotWrite);
                return;
            }
        }
    };
    handlers.end = [&](const morv::ApplyEnd& end) {
        clearProgress();
        if (output.Failed())
            return;
        if (end.code != morv::ResultOk) {
            WriteFailure(streams.err, end.message);
            loop.exit(ExitFor(end.code));
            return;
        }
        loop.exit(end.AllGood() ? ExitOk : ExitNotAllApplied);
    };
    morv::PlanApplier applier(operations, std::move(rows), options, std::move(handlers));
    running = &applier;
    QTimer progress;
    if (progressShown) {
        const auto draw = [&] {
            WriteOutput(streams.err, ("\r\x1b[K" + ApplyProgressText(applier.Progress())).toUtf8());
            progressVisible = true;
        };
        QObject::connect(&progress, &QTimer::timeout, draw);
        progress.start(100);
    }
    applier.Start();
    const int status = Wait(loop, output, streams);
    progress.stop();
    clearProgress();
    return status;
}

} // namespace morvctl
