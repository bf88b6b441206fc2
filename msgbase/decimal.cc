/*
 * Turns leading decimal digits into a number and refuses one past the caller's limit before
 * storing it; the 32-bit reader also refuses trailing text.
 */
#include "msgbase/decimal.h"

namespace msgbase {

bool decimal(std::string_view text, std::uint64_t limit, std::uint64_t* value,
             std::size_t* digits) {
  std::uint64_t v = 0;
  std::size_t n = 0;
  for (; n < text.size() && text[n] >= '0' && text[n] <= '9'; ++n) {
    const unsigned d = static_cast<unsigned>(text[n] - '0');
    // v * 10 + d > limit, asked without overflow for any limit.
    if (d > limit || v > (limit - d) / 10) return false;
    v = v * 10 + d;
  }
  *value = v;
  *digits = n;
  return true;
}

bool number32(std::string_view text, std::uint32_t* value) {
  std::uint64_t v = 0;
  std::size_t digits = 0;
  // Eleven characters fail even as ten zeros and a 1; 42x fails because digits is 2 and the size
  // 3.
  if (text.empty() || text.size() > 10 || !decimal(text, 0xffffffffu, &v, &digits) ||
      digits != text.size())
    return false;
  *value = static_cast<std::uint32_t>(v);
  return true;
}

}  // namespace msgbase
