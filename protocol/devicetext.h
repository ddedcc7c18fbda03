#pragma once
// Texts that devices send are bytes of no declared encoding. They are shown without loss: valid
// UTF-8 as such, anything else byte for byte as Latin-1.
#include <QString>

#include <string_view>

namespace morv {

QString DeviceTextToQString(std::string_view bytes);

// True for the characters a terminal acts on instead of showing: C0 (U+0000..U+001F), DEL
// (U+007F) and C1 (U+0080..U+009F). A C1 character reaches a text from the byte 0x80..0x9F shown
// as Latin-1 as well as from its UTF-8 form.
bool IsControlCharacter(char16_t c);

// The text with every control character written as \xHH (two lower-case hexadecimal digits) and
// every backslash doubled, so a device text can neither act on a terminal nor span lines, and
// the shown form reads back to exactly one text.
QString EscapeControlCharacters(const QString& text);

} // namespace morv
