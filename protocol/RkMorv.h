#pragma once
// RkMorvControl: the one object through which the program speaks the device protocol. It owns the
// UDP socket, broadcasts requests, keeps them pending until answered or expired, decodes answers
// into the request's attribute table and reports every outcome to the requester's handler.
#include "platform/closeevent.h"
#include "protocol/attributes.h"
#include "protocol/message.h"
#include "protocol/results.h"

#include <QHostAddress>
#include <QObject>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QTimer;
class QUdpSocket;

namespace morv {

// The record a completion handler gets; it lives only for that call.
struct RkMorvError {
    int Code = 0;
    std::string Message;
    uint8_t Sequence = 0;
    uint8_t Command = 0;
    std::string MacText; // the address the request was sent to, "000000000000" for a discovery
};

using RequestCompleteEvent = std::function<void(RkMorvError& record, AttributeEntry* table)>;
using ErrorTextEvent = std::function<void(RkMorvError& record, std::string& text)>;

struct PendingRequest {
    uint8_t Sequence = 0;
    MacAddress Mac{};
    uint8_t Command = 0;
    AttributeEntry* Table = nullptr;
    RequestCompleteEvent OnComplete;
    uint32_t Deadline = 0;
    bool Finished = false;
};

class RkMorvControl : public QObject {
    Q_OBJECT
public:
    inline static constexpr int ExpiryInterval = 20;        // ms between expiry checks
    inline static constexpr uint32_t DefaultTimeout = 1000; // ms
    inline static constexpr int CloseWaitLimit = 30000;     // ms

    // `owner` owns the control (a QObject parent); `ownerForm`, when given, has its OnClose chained
    // so that closing it first waits for outstanding set and get requests. `destination` is where
    // requests are broadcast (a directed broadcast such as 192.168.1.255 may replace the default).
    RkMorvControl(QObject* owner, CloseEventHost* ownerForm,
                  const QHostAddress& destination = QHostAddress(QHostAddress::Broadcast));
    ~RkMorvControl() override;

    int SetTimeout(uint32_t milliseconds);
    void RegisterTable(AttributeEntry* table);
    void SetTarget(std::string_view macText, std::string_view password);
    // The sequence number used (0..255), or a negative result code; the handler is called only
    // after a successful send.
    int SendRequest(AttributeEntry* table, uint8_t command, RequestCompleteEvent onComplete);

    virtual void ErrorText(const RkMorvError& record, std::string& text);
    ErrorTextEvent OnErrorText;

    // State, for front ends and tests.
    int Outstanding() const { return outstanding_; }
    const std::deque<PendingRequest>& Pending() const { return pending_; }
    uint32_t Timeout() const { return timeout_; }
    bool SocketReady() const;
    bool ExpiryTimerActive() const;

private:
    void ReceiveAnswer();
    void CheckTimeouts();
    void OwnerClose(QObject* sender, TCloseAction& action);
    void Complete(int code, PendingRequest& request);
    void AddPending(uint8_t command, AttributeEntry* table, RequestCompleteEvent onComplete);
    PendingRequest* FindPending(uint8_t sequence);
    void RemovePending(uint8_t sequence);
    void ReleaseTable(AttributeEntry* table);

    CloseEventHost* ownerForm_ = nullptr;
    TCloseEvent savedOnClose_;
    std::string password_;
    MacAddress targetMac_{};
    uint32_t timeout_ = DefaultTimeout;
    uint8_t nextSequence_ = 0;
    std::vector<AttributeEntry*> tables_;
    std::deque<PendingRequest> pending_;
    QUdpSocket* socket_ = nullptr; // null while the socket is not ready
    QTimer* expiryTimer_ = nullptr;
    int outstanding_ = 0;
    QHostAddress destination_;
};

} // namespace morv
