/*
 * Turns message fields into the text that views show, and builds the closing lines stored after a
 * message's text. The flag and date formatters that return a string wrap the ones that overwrite a
 * caller's string, so a listing can reuse its buffers. No state is kept between calls.
 */
#include "msgbase/message.h"

#include <cstdio>
#include <cstring>

namespace msgbase {

std::string trailer(const Message& m) {
  if (m.tearline.empty() && m.origin.empty()) return "";
  return m.tearline + "\r" + m.origin + "\r";
}

std::string flagnames(std::uint32_t attribute, const FlagName* names, std::size_t n) {
  std::string out;
  flagnames(attribute, names, n, &out);
  return out;
}

void flagnames(std::uint32_t attribute, const FlagName* names, std::size_t n, std::string* out) {
  out->clear();
  std::uint32_t rest = attribute;
  for (std::size_t i = 0; i < n; ++i) {
    // Tests `attribute`, not `rest`, so two entries that share a bit are both named.
    if (!(attribute & names[i].bit)) continue;
    if (!out->empty()) *out += ' ';
    *out += names[i].name;
    rest &= ~names[i].bit;
  }
  // Bits without a name still show: 0x105 with only bit 0x1 named gives that name, then
  // "00000104".
  if (rest) {
    if (!out->empty()) *out += ' ';
    *out += hex8(rest);
  }
}

std::string datetime(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                     unsigned second) {
  std::string out;
  datetime(year, month, day, hour, minute, second, &out);
  return out;
}

void datetime(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
              unsigned second, std::string* out) {
  // A listing shows a date on every line, so the digits are set by hand rather than through
  // printf, which took a third of the listing's time, two at a time from a table of them.
  static const char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  char buf[19];
  // The remainder keeps the index inside the table; 2024 is written as 20, then 24.
  const auto two = [&buf](int at, unsigned v) { std::memcpy(buf + at, kPairs + v % 100 * 2, 2); };
  two(0, year / 100);
  two(2, year % 100);
  buf[4] = buf[7] = '-';
  buf[10] = ' ';
  buf[13] = buf[16] = ':';
  two(5, month);
  two(8, day);
  two(11, hour);
  two(14, minute);
  two(17, second);
  out->assign(buf, sizeof buf);
}

void clear(Shown* m) {
  m->deleted = false;
  for (std::string* s : {&m->date, &m->from, &m->to, &m->subject, &m->head, &m->text}) s->clear();
  // With `flagsof` set, `flags` still names that attribute and can be reused; without it the text
  // would be stale.
  if (!m->flagsof) m->flags.clear();
  m->kludges.clear();
}

std::string hex8(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", v);
  return buf;
}

}  // namespace msgbase
