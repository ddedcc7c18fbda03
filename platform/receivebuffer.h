/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// The receive buffer a front end asks for in place of the socket's own choice, from the
// environment variable MORV_RECEIVE_BUFFER: a whole number of bytes, or of KiB or MiB with the
// suffix K or M (212992, 208K, 4M). It lets a test, or a user on a busy host, give the control the
// buffer a default system grants (net.core.rmem_max) without changing the system's limit.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace morv {

inline constexpr char ReceiveBufferVariable[] = "MORV_RECEIVE_BUFFER";
// The largest size taken: the system counts a socket's buffer in an int, twice the size asked.
inline constexpr size_t LargestReceiveBuffer = size_t{1} << 30;

// The size `text` names, or nothing when it names none from 1 byte to LargestReceiveBuffer.
std::optional<size_t> ParseReceiveBuffer(std::string_view text);

struct ReceiveBufferSetting {
    std::optional<size_t> bytes; // the size asked for; nothing when the variable is unset, empty or wrong
    std::string error;           // one line when the variable is set but names no size
};
ReceiveBufferSetting ReceiveBufferFromEnvironment();

} // namespace morv
