/*
 * Checks a message's strings before they are stored and turns a wall clock time into the two date
 * forms, a packed DOS stamp and FTS text.
 */
#include "msgbase/stored_message.h"

#include <cstdio>

namespace stored {

namespace {

Status checkfield(const char* what, const std::string& value, std::size_t most) {
  if (value.size() > most)
    return Status::failure(what, "longer than " + std::to_string(most) + " bytes");
  if (value.find('\0') != std::string::npos) return Status::failure(what, "holds a NUL byte");
  return Status();
}

}  // namespace

Status checkmessage(const Message& m) {
  Status s = checkfield("sender name", m.from, 35);
  if (s.ok()) s = checkfield("receiver name", m.to, 35);
  if (s.ok()) s = checkfield("subject", m.subject, 71);
  for (const std::string& k : m.kludges) {
    if (!s.ok()) break;
    // The set needs its explicit length of 4, since it begins with a NUL and would otherwise be
    // empty. A ^A inside a kludge would split it in two when read back.
    if (k.empty() || k.find_first_of(std::string("\0\x01\r\n", 4)) != std::string::npos)
      s = Status::failure("kludge \"" + k + "\"", "empty, or holds a NUL, ^A, CR or LF");
  }
  return s;
}

std::uint32_t dosstamp(const platform::WallClock& c) {
  // The year has seven bits, 0 to 127 counted from 1980.
  if (c.year < 1980 || c.year > 2107) return 0;
  const std::uint32_t date =
      static_cast<std::uint32_t>((c.year - 1980) << 9 | c.month << 5 | c.day);
  const std::uint32_t time =
      static_cast<std::uint32_t>(c.hour << 11 | c.minute << 5 | c.second / 2);
  // The date is the low half. 15 March 1995, 12:34:56 gives date 0x1e6f and time 0x645c, so
  // 0x645c1e6f; seconds are halved, so an odd one is lost.
  return date | time << 16;
}

std::string ftsdate(const platform::WallClock& c) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const char* month = c.month >= 1 && c.month <= 12 ? kMonths[c.month - 1] : "???";
  char out[32];
  std::snprintf(out, sizeof out, "%02d %s %02d  %02d:%02d:%02d", c.day % 100, month, c.year % 100,
                c.hour % 100, c.minute % 100, c.second % 100);
  return out;
}

}  // namespace stored
