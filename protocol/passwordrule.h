/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// The one rule a password's length follows, with the words that refuse one: every path that sends
// a set or get request (the device operations, morvctl before it reads anything else) asks here.
// Pure C++: no Qt, no sockets.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace morv {

// Why a password of `length` bytes cannot go in a request of `command` (CommandSet, CommandGet):
// "the password has 8200 bytes; a set request carries at most 8142". None when it fits, and for
// any other command, which carries no password.
std::optional<std::string> PasswordLengthRefusal(uint8_t command, size_t length);

// Wipes a password's bytes (a wipe the compiler keeps) and empties it, before its storage is
// given back or taken for another.
void WipePassword(std::string& password);

} // namespace morv
