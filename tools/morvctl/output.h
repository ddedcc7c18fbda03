#pragma once
// What morvctl prints: one line per device or address, in columns or as JSON. Device texts are
// bytes of no declared encoding; they are shown as the window shows them (DeviceTextToQString).
// In columns every control character (C0, DEL, C1) is escaped as \xHH, the line and paragraph
// separators and the bidirectional controls as \uHHHH, and a backslash as \\ (EscapeControlCharacters,
// the window's rule too); JSON lines escape them as \uHHHH and stay valid whatever the bytes. Either
// way one device is one line, and nothing a device sends can act on the terminal or reorder it.
#include "platform/links.h"
#include "protocol/attributes.h"

#include <QByteArray>

#include <string>
#include <vector>

namespace morvctl {

// One line, ending with a newline: `MAC  MODULE  IP  NETMASK  LINK` in columns (LINK "-" when not
// known, that is empty), or a JSON object with the keys "mac", "module", "ip", "netmask" and "link",
// and "conflict" (an array of MAC texts) when other devices hold the same IP address.
QByteArray FormatDevice(const morv::DiscoveredDevice& device, bool json,
                        const std::vector<std::string>& conflict = {});

// One line, ending with a newline: `NAME  ADDRESS/PREFIX  BROADCAST` in columns, or a JSON object
// with the keys "name", "address", "prefix" (a number) and "broadcast".
QByteArray FormatLink(const morv::NetworkLink& link, bool json);

// One line, ending with a newline: `IP  NETMASK`, or a JSON object with the keys "ip" and "netmask".
QByteArray FormatAddress(const std::string& ip, const std::string& netmask, bool json);

} // namespace morvctl
