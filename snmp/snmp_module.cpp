// SPDX-License-Identifier: Apache-2.0
#include "snmp/snmp_module.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <sys/socket.h>

#include <QBasicTimer>
#include <QHostAddress>
#include <QTimerEvent>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/linksocket.h"
#include "platform/msgwindow.h"
#include "platform/receivebuffer.h"
#include "snmp/ber.h"
#include "snmp/morv_module.h"
#include "snmp/request_table.h"
#include "snmp/snmp_codec.h"

namespace morv::snmp {

namespace {

// A burst of datagrams is read in one go, but never without end.
constexpr int kMaxReadsPerEvent = 1024;

// What the sockets lost on the way in, for one kind of datagram: the counts of sockets closed
// since, and how much of the whole was told.
struct LossCount {
    uint64_t ofClosedSockets = 0;
    uint64_t told = 0;
};

struct ModuleState {
    void* instance = nullptr;
    uint16_t openCount = 0;
    int32_t trapCount = 0;
    MorvWindow hiddenWindow = nullptr;
    morv::LinkSocket* requestSocket = nullptr;
    morv::LinkSocket* trapSocket = nullptr;
    std::string trapError;
    bool abandoningWindow = false; // a failed opening takes its window back without a quit
    int broadcastOption = -1;      // SO_BROADCAST as last set on the request socket; -1 unknown
    uint8_t buffer[kSnmpBufferSize] = {};
    // The datagram being handled by the hidden window's read message; it points into its socket's
    // buffers and is null outside that message.
    const morv::ReceivedDatagram* arrived = nullptr;
    LossCount trapsLost;
    LossCount answersLost;
};

ModuleState state;

// What one shared object holds of the interface, so that the program can close it for a module
// that leaves it open. A call is the object's whose code made it (its return address).
struct Holder {
    unsigned opens = 0;                 // its OVSnmpInit calls that no OVSnmpDone of its matched
    std::vector<uint32_t> tags;         // client tags it sent under
    std::vector<MorvWindow> trapWindows; // windows it registered for traps
};
constexpr std::size_t kMaxTagsPerHolder = 64; // tags beyond these are left to the last closing
std::map<const void*, Holder> holders;

const void* objectOf(const void* address)
{
    Dl_info info = {};
    return (address && dladdr(address, &info) != 0) ? info.dli_fbase : nullptr;
}

// The object of a caller, by its return address. The last answer is kept, since a client calls
// from few places and dladdr searches every loaded object under the loader's lock.
const void* callerObject(const void* returnAddress)
{
    static const void* lastAddress = nullptr;
    static const void* lastObject = nullptr;
    if (returnAddress != lastAddress || !lastObject) {
        lastObject = objectOf(returnAddress);
        lastAddress = returnAddress;
    }
    return lastObject;
}

// ---- Intake: how datagrams come off the sockets -------------------------------------------------
//
// Both sockets are the platform's drained socket: a thread of the socket's own takes datagrams off
// the system into a queue bounded in bytes, with as large a receive buffer as the system grants,
// so that a storm of traps is taken whatever the interface's thread is doing. The request socket's
// thread drains only a burst (a broadcast's answers); answers that come one at a time the
// interface's thread reads itself, a system call each. That thread reads in batches, in arrival order, and hands
// each datagram to the hidden window's procedure, which parses, matches and posts. What the system
// dropped or the queue refused is counted, and told through OVSnmpTrapsLost and OVSnmpAnswersLost.

// The receive buffer the sockets ask for: MORV_RECEIVE_BUFFER when it names a size (as for the
// device socket), else the socket's own default.
void applyReceiveBuffer(morv::LinkSocket& socket)
{
    const morv::ReceiveBufferSetting setting = morv::ReceiveBufferFromEnvironment();
    if (setting.bytes)
        socket.SetReceiveBuffer(*setting.bytes);
}

morv::LinkSocket*& socketFor(uint32_t message)
{
    return message == WM_SNMP_TRAP_SOCKET ? state.trapSocket : state.requestSocket;
}

// Hands what waits on `socket` to the hidden window, one read message per datagram, within a
// budget; past it, the rest is read from a later call so that timers and clients keep running.
void readWaiting(morv::LinkSocket* socket, uint32_t message)
{
    std::array<morv::ReceivedDatagram, morv::LinkSocket::BatchSize> batch;
    for (size_t handled = 0; handled < kMaxReadsPerEvent;) {
        if (socketFor(message) != socket) // closed meanwhile
            return;
        const size_t taken = socket->Receive(batch);
        for (size_t i = 0; i < taken && state.hiddenWindow && socketFor(message) == socket; ++i) {
            state.arrived = &batch[i];
            morv::sendMessage(state.hiddenWindow, message, 0, 0);
            state.arrived = nullptr;
        }
        if (socketFor(message) != socket)
            return;
        if (taken < batch.size())
            return;
        handled += taken;
    }
    QMetaObject::invokeMethod(socket, [socket, message] { readWaiting(socket, message); }, Qt::QueuedConnection);
}

// Datagrams are read at the loop's next turn, as the socket asks: none of it runs inside its
// signal. A zero timer started on the loop's own thread costs no system call, where a queued call
// wakes the loop through its descriptor (a write and a read for every answer).
class ReadAtNextTurn : public QObject {
public:
    ReadAtNextTurn(morv::LinkSocket* socket, uint32_t message)
        : QObject(socket)
        , socket_(socket)
        , message_(message)
    {
        QObject::connect(socket, &morv::LinkSocket::readyRead, this, [this] {
            if (!timer_.isActive())
                timer_.start(0, this);
        });
    }

protected:
    void timerEvent(QTimerEvent* event) override
    {
        if (event->timerId() != timer_.timerId()) {
            QObject::timerEvent(event);
            return;
        }
        timer_.stop();
        readWaiting(socket_, message_); // nothing of this object is touched after it
        // The answers and traps just read were posted to their clients' windows: they go out in
        // this turn, the client's next request with them, not after another poll of the loop.
        morv::deliverPostedMessages();
    }

private:
    morv::LinkSocket* const socket_;
    const uint32_t message_;
    QBasicTimer timer_;
};

void connectReadEvents(morv::LinkSocket* socket, uint32_t message)
{
    new ReadAtNextTurn(socket, message); // the socket's child: gone with it
}

// All `socket` lost so far (the system's drops are asked for now).
uint64_t lostBy(morv::LinkSocket* socket)
{
    return socket ? socket->CountsNow().lost() : 0;
}

// The losses not told before, of the sockets closed and of the one open; told now.
unsigned long takeUntold(LossCount& count, morv::LinkSocket* socket)
{
    const uint64_t all = count.ofClosedSockets + lostBy(socket);
    const uint64_t untold = all > count.told ? all - count.told : 0;
    count.told = std::max(count.told, all);
    return untold > ULONG_MAX ? ULONG_MAX : static_cast<unsigned long>(untold);
}

void closeSocket(morv::LinkSocket*& socket, LossCount& lost)
{
    if (!socket)
        return;
    lost.ofClosedSockets += lostBy(socket);
    // Gone at once, so that the port is free for the next opening. Nothing closes a socket while
    // one of its datagrams is handled (the handling only posts), and a read queued for it is
    // dropped with it.
    delete socket;
    socket = nullptr;
}

// A socket on `port` (0: one the system picks) that no other socket shares; null, with the
// system's reason, when it cannot be had.
morv::LinkSocket* openSocket(uint16_t port, std::size_t capacity, uint32_t message, morv::LinkSocket::Path path,
                             std::string& reason)
{
    int error = 0;
    std::unique_ptr<morv::LinkSocket> socket = morv::LinkSocket::OpenExclusive(port, capacity, path, &error);
    if (!socket) {
        reason = std::strerror(error);
        return nullptr;
    }
    applyReceiveBuffer(*socket);
    connectReadEvents(socket.get(), message);
    return socket.release();
}

void openTrapSocket()
{
    if (state.trapSocket)
        return;
    std::string reason;
    // A trap longer than an entry's datagram has no place: it shows as one byte too long.
    // Drained by the socket's thread at once, whatever the interface's thread does: traps come
    // unasked, a storm of them at any moment.
    morv::LinkSocket* socket = openSocket(kSnmpTrapPort, SNMP_DATAGRAM_SIZE, WM_SNMP_TRAP_SOCKET,
                                          morv::LinkSocket::Path::Best, reason);
    if (!socket) {
        state.trapError = reason;
        return;
    }
    state.trapError.clear();
    state.trapSocket = socket;
}

morv::LinkSocket* openRequestSocket(std::string& reason)
{
    // Answers come to requests sent, most one by one: read on the interface's thread while they
    // come a batch at a time, by the socket's thread only in a burst (a broadcast's answers).
    return openSocket(0, kSnmpBufferSize, WM_SNMP_REQUEST_SOCKET, morv::LinkSocket::Path::OwnerFirst, reason);
}

void closeTrapSocket()
{
    closeSocket(state.trapSocket, state.trapsLost);
    state.trapError.clear();
}

// ---- Handling of one datagram read ---------------------------------------------------------------

void handleAnswerEvent()
{
    const morv::ReceivedDatagram* arrived = state.arrived;
    if (!arrived || arrived->bytes.size() > kSnmpBufferSize)
        return; // too long for the buffer: dropped
    sockaddr_in sender = {};
    const uint32_t networkAddress = htonl(arrived->sourceAddress);
    uint8_t octets[4];
    std::memcpy(octets, &networkAddress, 4);
    SetInetAddress(sender, octets, htons(arrived->sourcePort));
    SnmpHandleAnswerDatagram(arrived->bytes.data(), arrived->bytes.size(), sender);
}

// The informs delivered lately, by sender and request-id: a sender whose Response was lost sends
// the same inform again, which is acknowledged again but not delivered a second time. Bounded in
// count and in age: a sender retries within seconds (net-snmp: 5 retries 1 s apart), so a minute
// covers any retry, and the oldest goes first when a storm of informs fills the memory.
class RecentInforms {
public:
    static constexpr std::size_t kCapacity = 1024;
    static constexpr std::chrono::seconds kKept{60};

    bool Seen(uint32_t address, uint16_t port, int32_t requestId, std::chrono::steady_clock::time_point now)
    {
        Forget(now);
        return std::any_of(recent_.begin(), recent_.end(), [&](const Inform& inform) {
            return inform.address == address && inform.port == port && inform.requestId == requestId;
        });
    }
    void Remember(uint32_t address, uint16_t port, int32_t requestId, std::chrono::steady_clock::time_point now)
    {
        if (recent_.size() == kCapacity)
            recent_.pop_front();
        recent_.push_back(Inform{address, port, requestId, now});
    }

private:
    struct Inform {
        uint32_t address;
        uint16_t port;
        int32_t requestId;
        std::chrono::steady_clock::time_point at;
    };
    void Forget(std::chrono::steady_clock::time_point now)
    {
        while (!recent_.empty() && now - recent_.front().at > kKept)
            recent_.pop_front();
    }
    std::deque<Inform> recent_; // oldest first
};

RecentInforms recentInforms;

// A notification read from the trap port: delivered to its registration, and an SNMPv2c inform
// that reached its registered window acknowledged with one Response, from the trap port to where it
// came from (RFC 3416, 4.2.7). A copy of an inform delivered lately (the same request-id from the
// same sender: its Response was lost) is acknowledged again, since the sender still waits for it,
// and not delivered again.
void handleTrapEvent()
{
    const morv::ReceivedDatagram* arrived = state.arrived;
    // A trap longer than an entry's datagram (or than the buffer) has no place: dropped.
    if (!arrived || arrived->bytes.size() > SNMP_DATAGRAM_SIZE || !state.trapSocket)
        return;
    const uint8_t* data = arrived->bytes.data();
    const std::size_t length = arrived->bytes.size();
    uint8_t response[SNMP_MAX_MESSAGE_SIZE];
    uint16_t responseLength = 0;
    const bool inform = SnmpBuildInformResponse(data, length, response, responseLength) == SNMP_OK;
    int32_t version = -1;
    const int32_t requestId = inform ? SnmpPeekRequestIdVersion(data, length, version) : 0;
    const auto now = std::chrono::steady_clock::now();
    if (inform && recentInforms.Seen(arrived->sourceAddress, arrived->sourcePort, requestId, now)) {
        state.trapSocket->Send({response, responseLength}, QHostAddress(arrived->sourceAddress), arrived->sourcePort);
        return;
    }
    if (!SnmpAcceptTrap(data, length) || !inform)
        return;
    recentInforms.Remember(arrived->sourceAddress, arrived->sourcePort, requestId, now);
    state.trapSocket->Send({response, responseLength}, QHostAddress(arrived->sourceAddress), arrived->sourcePort);
}

} // namespace

intptr_t SnmpWindowProc(MorvWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    switch (message) {
    case morv::WM_CREATE:
        morv::setTimer(window, kSnmpTimerId, kSnmpTimerPeriodMs);
        return 0;
    case morv::WM_DESTROY:
        morv::killTimer(window, kSnmpTimerId);
        SnmpRemoveAllRequests();
        if (!state.abandoningWindow)
            morv::postQuitMessage(0);
        return 0;
    case morv::WM_TIMER:
        if (wParam == kSnmpTimerId)
            SnmpExpireRequests();
        return 0;
    case WM_SNMP_REQUEST_SOCKET:
        handleAnswerEvent();
        return 0;
    case WM_SNMP_TRAP_SOCKET:
        handleTrapEvent();
        return 0;
    default:
        return morv::defWindowProc(window, message, wParam, lParam);
    }
}

void SnmpHandleAnswerDatagram(const uint8_t* data, std::size_t length, const sockaddr_in& sender)
{
    int32_t version = -1;
    const auto id = static_cast<uint32_t>(SnmpPeekRequestIdVersion(data, length, version));
    SnmpRequestEntry* entry = SnmpFindRequest(id);
    if (!entry)
        return;
    // An answer carries the version of its request; an SNMPv1 request is never answered by an
    // SNMPv2c message, nor the other way round.
    if (version != SnmpEntryVersion(entry))
        return;
    if (entry->context.broadcast != SNMP_BROADCAST) {
        // A request to one agent completes with its first answer, and only that agent, from the
        // port the request went to, can give it: a host that never saw the request cannot slip
        // in another.
        if (entry->answered)
            return;
        if (sender.sin_addr.s_addr != SnmpEntryAgent(entry).s_addr
            || sender.sin_port != htons(SnmpEntryAgentPort(entry)))
            return;
    }

    // Whatever an earlier answer or the request left in the bindings goes before this answer is
    // read into them, so no binding can point at a value that is given back or the client's own.
    SnmpClearBindings(entry);
    SnmpPdu& pdu = entry->pdu;
    int result = SnmpParseMessageVersion(pdu, data, length, SnmpEntryCapacity(entry), version);
    if (result == SNMP_OK && pdu.type != SNMP_PDU_RESPONSE) {
        // Only a GetResponse answers a request; any other PDU with its id (a reflected request,
        // say) is an answer that cannot be read.
        SnmpClearBindings(entry);
        pdu.varBindCount = 0;
        result = SNMP_ERR_PDU_HEADER;
    }
    pdu.peer = sender;
    entry->answered = 1;
    entry->answerResult = result;

    const bool windowExists = morv::isWindow(entry->context.window);
    if (result != SNMP_OK) {
        if (windowExists)
            morv::postMessage(entry->context.window, WM_SNMP_ANSWER, SNMP_NOTIFY_PARSE_FAILED, id);
        return;
    }
    if (windowExists)
        morv::postMessage(entry->context.window, WM_SNMP_ANSWER, SNMP_NOTIFY_OK, id);
    else
        SnmpRemoveRequest(entry);
}

MorvWindow SnmpHiddenWindow()
{
    return state.hiddenWindow;
}

unsigned SnmpOpenCount()
{
    return state.openCount;
}

int SnmpTrapRegistrationCount()
{
    return state.trapCount;
}

bool SnmpTrapSocketOpen()
{
    return state.trapSocket != nullptr;
}

} // namespace morv::snmp

using namespace morv::snmp;

namespace {

void snmpDone(uint32_t clientTag)
{
    --state.openCount;
    SnmpRemoveClientRequests(clientTag);
    if (state.openCount == 0) {
        // Closed: nobody holds an opening any more.
        for (auto& [object, holder] : holders)
            holder.opens = 0;
        closeSocket(state.requestSocket, state.answersLost);
        SnmpRemoveAllRequests();
        MorvWindow window = state.hiddenWindow;
        state.hiddenWindow = nullptr;
        morv::destroyWindow(window); // stops the timer and ends the thread's message loop
    }
}

void snmpTrapDone(MorvWindow window)
{
    for (SnmpTrapRegistration* r = SnmpFirstTrapRegistration(); r;)
        r = (r->window == window) ? SnmpRemoveTrapRegistration(r) : r->next;
    SnmpRemoveWindowTraps(window);
    if (!SnmpFirstTrapRegistration())
        closeTrapSocket();
    if (state.trapCount > 0)
        --state.trapCount;
    for (auto& [object, holder] : holders)
        std::erase(holder.trapWindows, window);
}

} // namespace

extern "C" {

MORV_SNMP_API void* InitSNMPModule(void* instance)
{
    state.instance = instance;
    return instance;
}

MORV_SNMP_API int FinalSNMPModule(void)
{
    closeSocket(state.requestSocket, state.answersLost);
    SnmpRemoveAllRequests();
    return morv::unregisterClass(kSnmpWindowClass, state.instance) ? 1 : 0;
}

MORV_SNMP_API int OVSnmpInit(void)
{
    if (state.openCount == 0) {
        // A class still registered from an earlier opening serves again.
        if (morv::registerClass(kSnmpWindowClass, state.instance, SnmpWindowProc)
            == morv::RegisterClassResult::Invalid)
            return SNMP_RESULT_NO_WINDOW;
        MorvWindow window = morv::createWindow(kSnmpWindowClass, state.instance);
        if (!window)
            return SNMP_RESULT_NO_WINDOW;
        // Bound to an ephemeral port at once (as a first send would), so the broadcast option
        // can be set on it before every send.
        std::string reason;
        morv::LinkSocket* socket = openRequestSocket(reason);
        if (!socket) {
            state.abandoningWindow = true;
            morv::destroyWindow(window);
            state.abandoningWindow = false;
            return SNMP_RESULT_NO_SOCKETS;
        }
        state.hiddenWindow = window;
        state.requestSocket = socket;
        state.broadcastOption = -1; // a new socket: its option is not yet known to be set
    }
    ++state.openCount;
    ++holders[callerObject(__builtin_return_address(0))].opens;
    return SNMP_RESULT_OK;
}

MORV_SNMP_API int OVSnmpDone(uint32_t clientTag)
{
    if (state.openCount == 0)
        return SNMP_RESULT_OK;
    const auto holder = holders.find(callerObject(__builtin_return_address(0)));
    if (holder != holders.end() && holder->second.opens > 0)
        --holder->second.opens;
    snmpDone(clientTag);
    return SNMP_RESULT_OK;
}

} // extern "C"

namespace morv::snmp {
namespace {

// The broadcast option is set only when the choice differs from the one the socket has, not
// before every send.
void setBroadcastOption(morv::LinkSocket* socket, bool broadcast)
{
    const int wanted = broadcast ? 1 : 0;
    if (state.broadcastOption == wanted)
        return;
    if (socket->SetBroadcast(broadcast))
        state.broadcastOption = wanted;
}

// Builds, sends and stores one request; OVSnmpSend is the SNMPv1 case to port 161.
int sendRequest(const SnmpContext* context, SnmpPdu* pdu, int32_t version, uint16_t port)
{
    if (!context || !pdu)
        return SNMP_RESULT_FAILED;
    const uint32_t id = SnmpNextRequestId();
    pdu->requestId = static_cast<int32_t>(id);
    uint16_t length = 0;
    const int built = SnmpBuildMessageVersion(version, context->community, context->communityLength,
                                              *pdu, state.buffer, length);
    if (built != SNMP_OK)
        return built; // the id stays used
    morv::LinkSocket* socket = state.requestSocket;
    if (!socket)
        return SNMP_RESULT_FAILED;
    setBroadcastOption(socket, context->broadcast == SNMP_BROADCAST);
    sockaddr_in destination = {};
    uint8_t octets[4];
    std::memcpy(octets, &pdu->peer.sin_addr, 4);
    SetInetAddress(destination, octets, htons(port));
    const QHostAddress address(ntohl(destination.sin_addr.s_addr));
    if (!socket->Send({state.buffer, length}, address, port))
        return SNMP_RESULT_FAILED;
    SnmpRequestExtras extras;
    extras.agentPort = port;
    extras.version = version;
    if (pdu->type == SNMP_PDU_GETBULK && pdu->varBindCount > 0) {
        // non-repeaters + (the rest x max-repetitions), as RFC 3416 4.2.3 bounds the answer.
        const uint32_t nonRepeaters =
            std::min<uint32_t>(static_cast<uint32_t>(std::max(pdu->errorStatus, 0)), pdu->varBindCount);
        const uint32_t repetitions = static_cast<uint32_t>(std::max(pdu->errorIndex, 0));
        const uint64_t room =
            nonRepeaters + uint64_t{pdu->varBindCount - nonRepeaters} * repetitions;
        extras.capacity = static_cast<uint16_t>(std::min<uint64_t>(room, SNMP_BULK_VARBIND_CAPACITY));
    }
    if (SnmpStoreRequest(*context, *pdu, state.buffer, length, ValueBlocks::StayWithCaller, extras)
        != 0)
        return SNMP_RESULT_FAILED;
    std::vector<uint32_t>& tags = holders[callerObject(__builtin_return_address(0))].tags;
    if (tags.size() < kMaxTagsPerHolder
        && std::find(tags.begin(), tags.end(), context->clientTag) == tags.end())
        tags.push_back(context->clientTag);
    return SNMP_RESULT_OK;
}

} // namespace
} // namespace morv::snmp

extern "C" {

MORV_SNMP_API int OVSnmpSend(const SnmpContext* context, SnmpPdu* pdu)
{
    // Always to the agent port, whatever port the record holds.
    return sendRequest(context, pdu, SNMP_V1, kSnmpAgentPort);
}

MORV_SNMP_API int OVSnmpSendVersion(const SnmpContext* context, SnmpPdu* pdu, int32_t version,
                                    uint16_t port)
{
    if (version != SNMP_V1 && version != SNMP_V2C)
        return SNMP_ERR_ENCODE_FIELD;
    return sendRequest(context, pdu, version, port ? port : kSnmpAgentPort);
}

MORV_SNMP_API int OVSnmpReceive(uint32_t requestId, SnmpReceiveCallback callback)
{
    SnmpRequestEntry* entry = SnmpFindRequest(requestId);
    if (!entry || !entry->answered)
        return SNMP_RESULT_NOTHING_TO_RECEIVE;
    if (callback) {
        callback(&entry->pdu, entry);
        // A callback that broke its contract and removed the entry leaves nothing to touch.
        if (SnmpFindRequest(requestId) != entry)
            return SNMP_RESULT_OK;
    }
    if (entry->context.broadcast == SNMP_BROADCAST)
        SnmpMarkWaiting(entry);
    else
        SnmpRemoveRequest(entry);
    return SNMP_RESULT_OK;
}

MORV_SNMP_API int OVSnmpTrapInit(MorvWindow window, const uint32_t* prefix, uint16_t prefixLength)
{
    const int added = SnmpAddTrapRegistration(window, prefix, prefixLength);
    if (added != 0)
        return added;
    // The trap socket is open exactly while a registration exists (a port that could not be bound
    // is tried again by the next registration).
    openTrapSocket();
    ++state.trapCount;
    std::vector<MorvWindow>& windows = holders[callerObject(__builtin_return_address(0))].trapWindows;
    if (std::find(windows.begin(), windows.end(), window) == windows.end())
        windows.push_back(window);
    return SNMP_RESULT_OK;
}

MORV_SNMP_API int OVSnmpTrapDone(MorvWindow window)
{
    snmpTrapDone(window);
    return SNMP_RESULT_OK;
}

MORV_SNMP_API const char* OVSnmpTrapSocketError(void)
{
    return state.trapError.empty() ? nullptr : state.trapError.c_str();
}

MORV_SNMP_API unsigned MorvSnmpCloseForModule(const void* addressInModule)
{
    const auto found = holders.find(objectOf(addressInModule));
    if (found == holders.end() || !found->first)
        return 0;
    const Holder holder = found->second;
    holders.erase(found);
    unsigned closed = 0;
    for (MorvWindow window : holder.trapWindows) {
        snmpTrapDone(window);
        ++closed;
    }
    if (holder.opens == 0 || state.openCount == 0)
        return closed;
    // Its requests go under every tag it sent with; each opening it held is closed once.
    for (uint32_t tag : holder.tags)
        SnmpRemoveClientRequests(tag);
    const uint32_t tag = holder.tags.empty() ? 0 : holder.tags.front();
    for (unsigned i = 0; i < holder.opens && state.openCount > 0; ++i) {
        snmpDone(tag);
        ++closed;
    }
    return closed;
}

/* ---- Losses on the way in ---- */

MORV_SNMP_API unsigned long OVSnmpTrapsLost(void)
{
    return takeUntold(state.trapsLost, state.trapSocket);
}

MORV_SNMP_API unsigned long OVSnmpAnswersLost(void)
{
    return takeUntold(state.answersLost, state.requestSocket);
}

} // extern "C"
