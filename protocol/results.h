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
};

// The smallest timeout a request may have, in milliseconds.
inline constexpr unsigned MinimumTimeout = 30;

// The fixed English text of a result code ("Unknown Error!" for codes not listed).
std::string ResultText(int code);

} // namespace morv
