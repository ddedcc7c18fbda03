#pragma once
// Texts that devices send are bytes of no declared encoding. They are shown without loss: valid
// UTF-8 as such, anything else byte for byte as Latin-1.
#include <QString>

#include <string_view>

namespace morv {

QString DeviceTextToQString(std::string_view bytes);

} // namespace morv
