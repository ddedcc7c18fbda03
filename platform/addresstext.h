/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// The texts of addresses that operators type and programs print: a dotted-quad IPv4 address and a
// MAC address, each with one reader, one writer and the words that refuse a text. Every front end
// (the window, morvctl, morv-sim, morv-snmp) and the device protocol's codec and checks read them
// here. Pure C++: no Qt, no sockets.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace morv {

// ---- Dotted quad ----------------------------------------------------------------------------

// How the four numbers of a dotted quad may be written.
enum class DottedQuadForm {
    // Exactly what inet_pton accepts for AF_INET: four numbers 0-255 of one to three digits
    // without a leading zero (but 0 itself), separated by single dots, nothing before or after.
    // What the codec sends and every command line takes.
    Plain,
    // The same with leading zeros allowed ("10.0.0.010"), still at most three digits: the list
    // sorts such a text as the address it reads as.
    LeadingZeros,
};

// The address as a number (192.168.1.2 -> 0xC0A80102); nothing for any other text, a zero byte
// or any byte outside ASCII included.
std::optional<uint32_t> ParseDottedQuad(std::string_view text, DottedQuadForm form = DottedQuadForm::Plain);

// The longest dotted quad: four numbers of three digits and three dots.
inline constexpr size_t DottedQuadMaxChars = 15;
// The four address bytes at `bytes` (first byte first) as dotted decimal (as inet_ntoa renders
// it) into `text`; returns the number of characters written (7 to 15). No allocation: every
// discovery answer carries two addresses.
size_t DottedQuadChars(const uint8_t* bytes, std::array<char, DottedQuadMaxChars>& text);
// 0xC0A80102 -> "192.168.1.2".
std::string DottedQuad(uint32_t address);

// What a refused dotted quad was to be.
enum class DottedQuadRole { Address, Netmask };
// "<named> is not a dotted-decimal IPv4 address (four numbers 0-255, as 192.168.1.20)", or for a
// netmask "<named> is not a dotted-decimal IPv4 netmask (as 255.255.255.0)". `named` names the
// field and the text as the caller quotes it.
std::string DottedQuadRefusal(std::string_view named, DottedQuadRole role);

// ---- MAC address ----------------------------------------------------------------------------

// A MAC address as an operator types it: 12 hexadecimal digits, or six pairs separated by colons
// or by dashes (02:00:00:00:00:01, 02-00-00-00-00-01, as `ip link` prints them), in either case.
// Returns the 12 upper-case digits the protocol and every output use; nothing for any other text.
std::optional<std::string> NormalizeMacText(std::string_view text);

// Exactly 12 hexadecimal digits (either case, no separators) as the six bytes they write.
std::optional<std::array<uint8_t, 6>> ParseMacDigits(std::string_view text);
// Six bytes as the 12 upper-case digits (ParseMacDigits' converse).
std::string MacDigits(std::span<const uint8_t, 6> bytes);

// The forms NormalizeMacText takes, as the refusals name them.
inline constexpr std::string_view MacTextForms =
    "12 hexadecimal digits, or six pairs of them separated by colons or dashes";
// "<named> is neither 12 hexadecimal digits nor six pairs of them separated by colons or dashes".
std::string MacTextRefusal(std::string_view named);

} // namespace morv
