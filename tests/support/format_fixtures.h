// What the tests of the Squish and *.MSG writers share: one sample message, and ways of
// writing expected bytes by hand.
#pragma once

#include <string>

#include "msgbase/stored_message.h"

namespace e2e {

/// Little-endian bytes of `v`, `n` of them, for writing expected file bytes by hand.
inline std::string le(unsigned long long v, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  return out;
}

/// `s` and NULs up to `n` bytes.
inline std::string padded(const std::string& s, std::size_t n) {
  return s + std::string(n - s.size(), '\0');
}

/// From Joe at 2:5020/1 to All at 2:5020/2, "Hi", written 2024-03-02 12:34:56 and put into
/// the base four seconds later, Local, with one kludge "PID: t 1".
inline stored::Message sample() {
  stored::Message m;
  m.from = "Joe";
  m.to = "All";
  m.subject = "Hi";
  m.written = {2024, 3, 2, 12, 34, 56};
  m.arrived = {2024, 3, 2, 12, 35, 0};
  m.attributes = stored::kLocal;
  m.orig = {2, 5020, 1, 0};
  m.dest = {2, 5020, 2, 0};
  m.kludges = {"PID: t 1"};
  return m;
}

}  // namespace e2e
