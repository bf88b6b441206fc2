/*
 * Parses a FidoNet address into its numbers and rewrites it in one plain form, so spellings that
 * differ in leading zeros or a zero point come out the same. readaddress() cuts the text at its
 * punctuation, has field() judge each number, and stores its results after the last check has
 * passed, so a failure leaves the outputs untouched.
 */
#include "msgbase/address.h"

#include <string_view>

#include "msgbase/decimal.h"

namespace msgbase {

namespace {

// The decimal number in text[from, to): -2 when there is none, -1 when it passes 65535.
long field(const std::string& text, std::size_t from, std::size_t to) {
  // An `to` of npos means the separator that should end the number was not found.
  if (from >= to || to == std::string::npos) return -2;
  const std::string_view span = std::string_view(text).substr(from, to - from);
  std::uint64_t n = 0;
  std::size_t digits = 0;
  if (!decimal(span, 65535, &n, &digits)) return -1;
  // Characters left over make it malformed: in "12a" two digits are read out of a span of three.
  return digits == span.size() ? static_cast<long>(n) : -2;
}

}  // namespace

Status readaddress(const std::string& text, std::string* address, stored::Address* parts) {
  const Status malformed = Status::failure("expected an address Z:N/N[.P][@domain]");
  const std::size_t at = text.find('@');
  const std::string node = text.substr(0, at);
  const std::string domain = at == std::string::npos ? "" : text.substr(at);
  // The MSGID is the address, a blank and the serial: a blank inside would split it.
  if (domain == "@" || text.find_first_of(" \t") != std::string::npos) return malformed;
  // With no colon, colon + 1 wraps to 0 and the slash is sought from the front; the zone's field()
  // still gives -2, its end being npos.
  const std::size_t colon = node.find(':'), slash = node.find('/', colon + 1);
  const std::size_t dot = slash == std::string::npos ? slash : node.find('.', slash);
  const long zone = field(node, 0, colon), net = field(node, colon + 1, slash);
  const long number = field(node, slash + 1, dot == std::string::npos ? node.size() : dot);
  const long point = dot == std::string::npos ? 0 : field(node, dot + 1, node.size());
  // Shape is judged before range, so 70000:x/1 is reported as malformed.
  if (zone == -2 || net == -2 || number == -2 || point == -2) return malformed;
  if (zone == -1 || net == -1 || number == -1 || point == -1)
    return Status::failure("an address's zone, net, node and point are at most 65535");
  if (zone == 0) return Status::failure("an address's zone is 1 or more");
  *address = std::to_string(zone) + ":" + std::to_string(net) + "/" + std::to_string(number);
  // For example, 02:0280/5.0@net becomes 2:280/5@net.
  if (point) {
    *address += '.';
    *address += std::to_string(point);
  }
  *address += domain;
  if (parts)
    *parts = {static_cast<std::uint16_t>(zone), static_cast<std::uint16_t>(net),
              static_cast<std::uint16_t>(number), static_cast<std::uint16_t>(point)};
  return Status();
}

std::string fourd(const std::string& address) {
  return address.substr(0, address.find('@'));
}

}  // namespace msgbase
