// SPDX-License-Identifier: Apache-2.0
#include "protocol/results.h"

namespace morv {

// Turns a result code into its fixed English text. It takes a plain int, so a number outside
// Result is accepted too and gets the default text.
std::string ResultText(int code)
{
    switch (code) {
    case ResultOk: return "Ok!";
    case ResultNoMemory: return "No Memory!";
    case ResultBadTimeout:
        // The number comes from MinimumTimeout, so the text follows when that constant changes.
        return "Bad timeout value.It should be more than " + std::to_string(MinimumTimeout) + " !";
    case ResultPasswordError: return "Password Error!";
    case ResultNotDone: return "Not Done!";
    case ResultBadRequestType: return "Bad Request Type!";
    case ResultBadValueType: return "Bad Attribute Value Type!";
    case ResultSocketNotReady: return "Socket Not Ready! Please check if the network is ready.";
    case ResultSocketError: return "Socket: Read/Write Error!";
    case ResultTimeout: return "Timeout!";
    case ResultBadPacket: return "Bad Packet!";
    case ResultUnknown: return "Unknown Error!";
    case ResultBadValue: return "Bad Attribute Value!";
    case ResultConflict: return "Conflicting answers!";
    case ResultAddressTaken: return "Address already in use!";
    case ResultNotConfirmed: return "Read-back shows other values!";
    case ResultNoReadBack: return "No answer to the read-back!";
    // The same words as for ResultUnknown, so the text alone does not tell an unlisted code from
    // -11.
    default: return "Unknown Error!";
    }
}

} // namespace morv
