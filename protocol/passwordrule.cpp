// SPDX-License-Identifier: Apache-2.0
#include "protocol/passwordrule.h"

#include "protocol/devicemessages.h"
#include "protocol/message.h"

#include <openssl/crypto.h>

namespace morv {

std::optional<std::string> PasswordLengthRefusal(uint8_t command, size_t length)
{
    if (command != CommandSet && command != CommandGet)
        return std::nullopt;
    // The request is digested over its records and the password in one buffer: the limit is what
    // the records leave of it (RequestPasswordLimit).
    const size_t limit = RequestPasswordLimit(command);
    if (length <= limit)
        return std::nullopt;
    return "the password has " + std::to_string(length) + " bytes; a " + (command == CommandSet ? "set" : "get")
        + " request carries at most " + std::to_string(limit);
}

void WipePassword(std::string& password)
{
    if (!password.empty())
        OPENSSL_cleanse(password.data(), password.size());
    password.clear();
}

} // namespace morv
