#include "msgbase/message.h"

#include <cstdio>

namespace msgbase {

std::string trailer(const Message& m) {
  if (m.tearline.empty() && m.origin.empty()) return "";
  return m.tearline + "\r" + m.origin + "\r";
}

std::string flagnames(std::uint32_t attribute, const FlagName* names, std::size_t n) {
  std::string out;
  std::uint32_t rest = attribute;
  for (std::size_t i = 0; i < n; ++i) {
    if (!(attribute & names[i].bit)) continue;
    out += out.empty() ? "" : " ";
    out += names[i].name;
    rest &= ~names[i].bit;
  }
  if (rest) {
    if (!out.empty()) out += ' ';
    out += hex8(rest);
  }
  return out;
}

std::string hex8(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", v);
  return buf;
}

}  // namespace msgbase
