// SPDX-License-Identifier: Apache-2.0
#include "platform/receivebuffer.h"

#include <cstdlib>

namespace morv {

std::optional<size_t> ParseReceiveBuffer(std::string_view text)
{
    size_t unit = 1;
    if (!text.empty() && (text.back() == 'K' || text.back() == 'M')) {
        unit = text.back() == 'K' ? size_t{1} << 10 : size_t{1} << 20;
        text.remove_suffix(1);
    }
    if (text.empty())
        return std::nullopt;
    size_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<size_t>(c - '0');
        if (value > LargestReceiveBuffer)
            return std::nullopt; // checked at every digit, so it never wraps
    }
    if (value == 0 || value > LargestReceiveBuffer / unit)
        return std::nullopt;
    return value * unit;
}

ReceiveBufferSetting ReceiveBufferFromEnvironment()
{
    ReceiveBufferSetting setting;
    const char* text = std::getenv(ReceiveBufferVariable);
    // Set to nothing (MORV_RECEIVE_BUFFER= in a shell or a unit file) is as unset: the default.
    if (!text || *text == '\0')
        return setting;
    setting.bytes = ParseReceiveBuffer(text);
    if (!setting.bytes)
        setting.error = std::string(ReceiveBufferVariable) + " must be a number of bytes from 1 to "
            + std::to_string(LargestReceiveBuffer) + ", with K or M for KiB or MiB, not '" + text + "'";
    return setting;
}

} // namespace morv
