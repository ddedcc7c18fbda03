#pragma once
// Texts that devices send are bytes of no declared encoding. They are shown without loss: valid
// UTF-8 as such, anything else byte for byte as Latin-1.
#include <QString>

#include <optional>
#include <string>
#include <string_view>

namespace morv {

// A text typed for a device (its password) as the protocol carries it: Latin-1, one byte per
// character. None when a character lies outside Latin-1, which no 8-bit text can carry.
std::optional<std::string> Latin1DeviceText(const QString& text);

QString DeviceTextToQString(std::string_view bytes);

} // namespace morv
