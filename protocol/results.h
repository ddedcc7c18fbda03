/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// Result codes of the device protocol, shared by the codecs, the control and every front end.
#include <string>

namespace morv {

enum Result : int {
    ResultOk = 0,
    ResultNoMemory = -1,
    ResultBadTimeout = -2,
    ResultPasswordError = -3,
    ResultNotDone = -4,
    ResultBadRequestType = -5,
    ResultBadValueType = -6,
    ResultSocketNotReady = -7,
    ResultSocketError = -8,
    ResultTimeout = -9,
    ResultBadPacket = -10,
    ResultUnknown = -11,
    // An IP address or MAC value text that is not a valid address; refused before sending.
    ResultBadValue = -12,
    // Two accepted answers to one set or get request disagree (status, or a get's values): a
    // cloned MAC address, or a host that answers for others.
    ResultConflict = -13,
    // The outcomes of the device operations (protocol/devices.h) beyond the control's own:
    ResultAddressTaken = -14, // another device or host holds the new address; nothing was sent
    ResultNotConfirmed = -15, // "Set OK !", but the read-back shows other values
    ResultNoReadBack = -16,   // "Set OK !", but the read-back was not answered
};

// The smallest timeout a request may have, in milliseconds.
inline constexpr unsigned MinimumTimeout = 30;

// The fixed English text of a result code ("Unknown Error!" for codes not listed).
std::string ResultText(int code);

} // namespace morv
