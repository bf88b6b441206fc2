// FidoNet addresses as the configuration gives them and as messages carry them.
#pragma once

#include <string>

#include "msgbase/stored_message.h"
#include "platform/status.h"

namespace msgbase {

using platform::Status;

/// Reads `text` as Z:N/N[.P][@domain]: the zone at least 1, zone, net, node and point at most
/// 65535 (their 16-bit fields in packets). `address` gets it written plainly: decimal numbers
/// without leading zeros, and no point when the point is 0, the node itself; `parts`, when
/// given, gets its numbers.
Status readaddress(const std::string& text, std::string* address, stored::Address* parts = nullptr);

/// The address without its "@domain", as the origin line carries it.
std::string fourd(const std::string& address);

}  // namespace msgbase
