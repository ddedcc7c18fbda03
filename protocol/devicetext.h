/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// Texts that devices send are bytes of no declared encoding. They are shown without loss: valid
// UTF-8 as such, anything else byte for byte as Latin-1.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <initializer_list>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace morv {

// A text typed for a device (its password) as the protocol carries it: Latin-1, one byte per
// character. None when a character lies outside Latin-1, which no 8-bit text can carry.
std::optional<std::string> Latin1DeviceText(const QString& text);
// A password typed in the window as devices take it (Latin1DeviceText); none, with the line that
// tells the operator nothing was sent in `refusal`, when a character lies outside Latin-1.
std::optional<std::string> TypedDevicePassword(const QString& typed, QString& refusal);

QString DeviceTextToQString(std::string_view bytes);

// True for the characters a terminal acts on instead of showing: C0 (U+0000..U+001F), DEL
// (U+007F) and C1 (U+0080..U+009F). A C1 character reaches a text from the byte 0x80..0x9F shown
// as Latin-1 as well as from its UTF-8 form.
bool IsControlCharacter(char16_t c);

// True for the characters that act on the lines or the order of a shown text: the line and
// paragraph separators (U+2028, U+2029) and the bidirectional controls (U+200E, U+200F,
// U+202A..U+202E, U+2066..U+2069, U+061C), with which "rlo<U+202E>txt.exe" shows as "rloexe.txt".
bool IsLayoutControl(char16_t c);

// A device text as every front end shows it (morvctl's columns and messages, the window's list
// and clipboard): each control character written as \xHH, each layout control as \uHHHH (lower-case
// hexadecimal digits, two and four of them), and every backslash doubled, so a device text can
// neither act on a terminal, span lines nor reorder what is shown, and the shown form reads back to
// exactly one text.
QString EscapeControlCharacters(const QString& text);

// The text as a JSON string literal, quotes included, in UTF-8. Qt's JSON writer escapes C0; DEL,
// C1 and the layout controls are escaped here as well (\u007f, \u009b, \u202e), since a terminal
// acts on them too. A JSON reader reads the same text back either way.
QByteArray JsonString(const QString& text);
// One JSON object and a line end: a JSON line, its members in the order given (morvctl's output
// and the window's export list devices with the same keys in the same order).
QByteArray JsonObjectLine(std::initializer_list<std::pair<const char*, QString>> members);

// One CSV cell in UTF-8 (RFC 4180): quoted when it holds a comma, a quote or a line break, quotes
// doubled. A spreadsheet reads a cell that begins with =, +, -, @, a tab or a carriage return as a
// formula, and device texts are the device's to choose: such a cell gets a leading ' first, so it
// is read as the text it is.
QByteArray CsvCell(const QString& text);
// One CSV line: the cells separated by commas, ended by CR LF.
QByteArray CsvRecord(const QStringList& cells);

} // namespace morv
