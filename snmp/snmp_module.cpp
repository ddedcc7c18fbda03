#include "snmp/snmp_module.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <sys/socket.h>

#include <QHostAddress>
#include <QNetworkProxy>
#include <QUdpSocket>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/msgwindow.h"
#include "snmp/ber.h"
#include "snmp/morv_module.h"
#include "snmp/request_table.h"
#include "snmp/snmp_codec.h"

namespace morv::snmp {

namespace {

// A burst of datagrams is read in one go, but never without end.
constexpr int kMaxReadsPerEvent = 1024;

struct ModuleState {
    void* instance = nullptr;
    uint16_t openCount = 0;
    int32_t trapCount = 0;
    MorvWindow hiddenWindow = nullptr;
    QUdpSocket* requestSocket = nullptr;
    QUdpSocket* trapSocket = nullptr;
    std::string trapError;
    bool abandoningWindow = false; // a failed opening takes its window back without a quit
    uint8_t buffer[kSnmpBufferSize] = {};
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

void closeSocket(QUdpSocket*& socket)
{
    if (!socket)
        return;
    socket->disconnect();
    socket->close();
    socket->deleteLater(); // it may be closed from inside one of its own signals
    socket = nullptr;
}

// One socket read event per datagram, each handled by the hidden window's procedure.
void connectReadEvents(QUdpSocket* socket, uint32_t message)
{
    QObject::connect(socket, &QUdpSocket::readyRead, socket, [socket, message] {
        for (int i = 0; i < kMaxReadsPerEvent && socket->state() == QAbstractSocket::BoundState
                        && socket->hasPendingDatagrams();
             ++i) {
            if (state.hiddenWindow)
                morv::sendMessage(state.hiddenWindow, message, 0, 0);
            else
                socket->readDatagram(nullptr, 0); // nobody to hand it to
        }
    });
}

void openTrapSocket()
{
    if (state.trapSocket)
        return;
    auto* socket = new QUdpSocket;
    socket->setProxy(QNetworkProxy::NoProxy); // agents and trap senders are reached directly
    if (!socket->bind(QHostAddress(QHostAddress::AnyIPv4), kSnmpTrapPort,
                      QUdpSocket::DontShareAddress)) {
        state.trapError = socket->errorString().toStdString();
        delete socket;
        return;
    }
    state.trapError.clear();
    state.trapSocket = socket;
    connectReadEvents(socket, WM_SNMP_TRAP_SOCKET);
}

void closeTrapSocket()
{
    closeSocket(state.trapSocket);
    state.trapError.clear();
}

void handleAnswerEvent()
{
    QUdpSocket* socket = state.requestSocket;
    if (!socket || !socket->hasPendingDatagrams())
        return;
    const qint64 size = socket->pendingDatagramSize();
    if (size < 0 || size > static_cast<qint64>(kSnmpBufferSize)) {
        socket->readDatagram(nullptr, 0); // too long for the buffer: the read fails
        return;
    }
    QHostAddress from;
    quint16 port = 0;
    const qint64 n = socket->readDatagram(reinterpret_cast<char*>(state.buffer),
                                          sizeof state.buffer, &from, &port);
    if (n < 0)
        return;
    sockaddr_in sender = {};
    bool ok = false;
    const quint32 v4 = from.toIPv4Address(&ok);
    const uint32_t networkAddress = htonl(ok ? v4 : 0);
    uint8_t octets[4];
    std::memcpy(octets, &networkAddress, 4);
    SetInetAddress(sender, octets, htons(port));
    SnmpHandleAnswerDatagram(state.buffer, static_cast<std::size_t>(n), sender);
}

void handleTrapEvent()
{
    QUdpSocket* socket = state.trapSocket;
    if (!socket || !socket->hasPendingDatagrams())
        return;
    const qint64 size = socket->pendingDatagramSize();
    const qint64 n = socket->readDatagram(reinterpret_cast<char*>(state.buffer), sizeof state.buffer);
    // A trap longer than an entry's datagram (or than the buffer) has no place: dropped.
    if (n < 0 || size > static_cast<qint64>(SNMP_DATAGRAM_SIZE))
        return;
    SnmpAcceptTrap(state.buffer, static_cast<std::size_t>(n));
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

namespace {

void snmpDone(uint32_t clientTag)
{
    --state.openCount;
    SnmpRemoveClientRequests(clientTag);
    if (state.openCount == 0) {
        // Closed: nobody holds an opening any more.
        for (auto& [object, holder] : holders)
            holder.opens = 0;
        closeSocket(state.requestSocket);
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
    closeSocket(state.requestSocket);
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
        auto* socket = new QUdpSocket;
        socket->setProxy(QNetworkProxy::NoProxy); // agents are reached directly
        // Bound to an ephemeral port at once (as a first send would), so the broadcast option
        // can be set on it before every send.
        if (!socket->bind(QHostAddress(QHostAddress::AnyIPv4), 0)) {
            delete socket;
            state.abandoningWindow = true;
            morv::destroyWindow(window);
            state.abandoningWindow = false;
            return SNMP_RESULT_NO_SOCKETS;
        }
        state.hiddenWindow = window;
        state.requestSocket = socket;
        connectReadEvents(socket, WM_SNMP_REQUEST_SOCKET);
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
    QUdpSocket* socket = state.requestSocket;
    if (!socket)
        return SNMP_RESULT_FAILED;
    const int broadcast = context->broadcast == SNMP_BROADCAST ? 1 : 0;
    ::setsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_BROADCAST, &broadcast,
                 sizeof broadcast);
    // Always to the agent port, whatever port the record holds.
    sockaddr_in destination = {};
    uint8_t octets[4];
    std::memcpy(octets, &pdu->peer.sin_addr, 4);
    SetInetAddress(destination, octets, htons(kSnmpAgentPort));
    const QHostAddress address(ntohl(destination.sin_addr.s_addr));
    if (socket->writeDatagram(reinterpret_cast<const char*>(state.buffer), length, address,
                              kSnmpAgentPort)
        != length)
        return SNMP_RESULT_FAILED;
    if (SnmpStoreRequest(*context, *pdu, state.buffer, length) != 0)
        return SNMP_RESULT_FAILED;
    std::vector<uint32_t>& tags = holders[callerObject(__builtin_return_address(0))].tags;
    if (tags.size() < kMaxTagsPerHolder
        && std::find(tags.begin(), tags.end(), context->clientTag) == tags.end())
        tags.push_back(context->clientTag);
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

} // extern "C"
