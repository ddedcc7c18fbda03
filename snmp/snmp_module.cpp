#include "snmp/snmp_module.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <QHostAddress>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/linksocket.h"
#include "platform/msgwindow.h"
#include "platform/receivebuffer.h"
#include "snmp/ber.h"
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
    uint8_t buffer[kSnmpBufferSize] = {};
    // The datagram being handled by the hidden window's read message; it points into its socket's
    // buffers and is null outside that message.
    const morv::ReceivedDatagram* arrived = nullptr;
    LossCount trapsLost;
    LossCount answersLost;
};

ModuleState state;

// ---- Intake: how datagrams come off the sockets -------------------------------------------------
//
// Both sockets are the platform's drained socket: a thread of the socket's own takes datagrams off
// the system as they come, into a queue bounded in bytes, with as large a receive buffer as the
// system grants, so that a storm of traps (or a broadcast's answers) is taken whatever the
// interface's thread is doing. That thread reads the queue in batches, in arrival order, and hands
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

// Datagrams are read from a queued call, as the socket asks: none of it runs inside its signal.
void connectReadEvents(morv::LinkSocket* socket, uint32_t message)
{
    QObject::connect(socket, &morv::LinkSocket::readyRead, socket,
                     [socket, message] { readWaiting(socket, message); }, Qt::QueuedConnection);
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
morv::LinkSocket* openSocket(uint16_t port, std::size_t capacity, uint32_t message, std::string& reason)
{
    int error = 0;
    std::unique_ptr<morv::LinkSocket> socket = morv::LinkSocket::OpenExclusive(port, capacity,
                                                                              morv::LinkSocket::Path::Best, &error);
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
    morv::LinkSocket* socket = openSocket(kSnmpTrapPort, SNMP_DATAGRAM_SIZE, WM_SNMP_TRAP_SOCKET, reason);
    if (!socket) {
        state.trapError = reason;
        return;
    }
    state.trapError.clear();
    state.trapSocket = socket;
}

morv::LinkSocket* openRequestSocket(std::string& reason)
{
    return openSocket(0, kSnmpBufferSize, WM_SNMP_REQUEST_SOCKET, reason);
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

void handleTrapEvent()
{
    const morv::ReceivedDatagram* arrived = state.arrived;
    // A trap longer than an entry's datagram (or than the buffer) has no place: dropped.
    if (!arrived || arrived->bytes.size() > SNMP_DATAGRAM_SIZE)
        return;
    SnmpAcceptTrap(arrived->bytes.data(), arrived->bytes.size());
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
    const auto id = static_cast<uint32_t>(SnmpPeekRequestId(data, length));
    SnmpRequestEntry* entry = SnmpFindRequest(id);
    if (!entry)
        return;
    if (entry->context.broadcast != SNMP_BROADCAST) {
        // A request to one agent completes with its first answer, and only that agent, from the
        // agent port, can give it: a host that never saw the request cannot slip in another.
        if (entry->answered)
            return;
        if (sender.sin_addr.s_addr != SnmpEntryAgent(entry).s_addr
            || sender.sin_port != htons(kSnmpAgentPort))
            return;
    }

    // Whatever an earlier answer or the request left in the bindings goes before this answer is
    // read into them, so no binding can point at a value that is given back or the client's own.
    SnmpClearBindings(entry);
    SnmpPdu& pdu = entry->pdu;
    int result = SnmpParseMessage(pdu, data, length, SnmpEntryCapacity(entry));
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
    }
    ++state.openCount;
    return SNMP_RESULT_OK;
}

MORV_SNMP_API int OVSnmpDone(uint32_t clientTag)
{
    if (state.openCount == 0)
        return SNMP_RESULT_OK;
    --state.openCount;
    SnmpRemoveClientRequests(clientTag);
    if (state.openCount == 0) {
        closeSocket(state.requestSocket, state.answersLost);
        SnmpRemoveAllRequests();
        MorvWindow window = state.hiddenWindow;
        state.hiddenWindow = nullptr;
        morv::destroyWindow(window); // stops the timer and ends the thread's message loop
    }
    return SNMP_RESULT_OK;
}

MORV_SNMP_API int OVSnmpSend(const SnmpContext* context, SnmpPdu* pdu)
{
    if (!context || !pdu)
        return SNMP_RESULT_FAILED;
    const uint32_t id = SnmpNextRequestId();
    pdu->requestId = static_cast<int32_t>(id);
    uint16_t length = 0;
    const int built = SnmpBuildMessage(context->community, context->communityLength, *pdu,
                                       state.buffer, length);
    if (built != SNMP_OK)
        return built; // the id stays used
    morv::LinkSocket* socket = state.requestSocket;
    if (!socket)
        return SNMP_RESULT_FAILED;
    socket->SetBroadcast(context->broadcast == SNMP_BROADCAST);
    // Always to the agent port, whatever port the record holds.
    sockaddr_in destination = {};
    uint8_t octets[4];
    std::memcpy(octets, &pdu->peer.sin_addr, 4);
    SetInetAddress(destination, octets, htons(kSnmpAgentPort));
    const QHostAddress address(ntohl(destination.sin_addr.s_addr));
    if (!socket->Send({state.buffer, length}, address, kSnmpAgentPort))
        return SNMP_RESULT_FAILED;
    if (SnmpStoreRequest(*context, *pdu, state.buffer, length) != 0)
        return SNMP_RESULT_FAILED;
    return SNMP_RESULT_OK;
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
    return SNMP_RESULT_OK;
}

MORV_SNMP_API int OVSnmpTrapDone(MorvWindow window)
{
    for (SnmpTrapRegistration* r = SnmpFirstTrapRegistration(); r;)
        r = (r->window == window) ? SnmpRemoveTrapRegistration(r) : r->next;
    SnmpRemoveWindowTraps(window);
    if (!SnmpFirstTrapRegistration())
        closeTrapSocket();
    if (state.trapCount > 0)
        --state.trapCount;
    return SNMP_RESULT_OK;
}

MORV_SNMP_API const char* OVSnmpTrapSocketError(void)
{
    return state.trapError.empty() ? nullptr : state.trapError.c_str();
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
