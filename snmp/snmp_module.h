/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// The module behind the exported functions: its state, the hidden window of class "SnmpWndClass"
// (timer 258 every 20 ms, read events of the request socket as message 1025 and of the trap socket
// as 1026) and the answer handling. The exported functions themselves are declared in morv_snmp.h.
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "snmp/morv_snmp.h"

namespace morv::snmp {

constexpr char kSnmpWindowClass[] = "SnmpWndClass";
constexpr uintptr_t kSnmpTimerId = 258;
constexpr uint32_t kSnmpTimerPeriodMs = 20;
constexpr uint32_t WM_SNMP_REQUEST_SOCKET = 0x0400 + 1; // 1025
constexpr uint32_t WM_SNMP_TRAP_SOCKET = 0x0400 + 2;    // 1026
constexpr uint16_t kSnmpAgentPort = 161;
constexpr uint16_t kSnmpTrapPort = 162;
constexpr std::size_t kSnmpBufferSize = 8192; // the shared datagram buffer

// The procedure of the hidden window.
intptr_t SnmpWindowProc(MorvWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// What one datagram read from the request socket does: found by its request id, parsed over the
// entry's copy of the request and announced to the entry's window (wParam 0, or 139 when it cannot
// be read: not a GetResponse, more bindings than the request had, a binding that does not parse).
// A request sent to one agent takes only its first answer, and only from that agent's address and
// port 161; a broadcast takes every answer, each replacing the one before.
void SnmpHandleAnswerDatagram(const uint8_t* data, std::size_t length, const sockaddr_in& sender);

// The hidden window while the interface is open, else null; the open count.
MorvWindow SnmpHiddenWindow();
unsigned SnmpOpenCount();
int SnmpTrapRegistrationCount();
// True while the trap socket is bound to port 162.
bool SnmpTrapSocketOpen();

} // namespace morv::snmp
