// Import files written by hand, as tavro would write them, for the tests of the programs
// that write or read them.
#pragma once

#include <string>

namespace e2e {

/// Lines 1 to 11 of an import file, each without its line end. The defaults are a posting
/// with tavro's own defaults as message number 1, made on 1 March 1994 at 09:05.
struct ImportLines {
  std::string to = "ALL";
  std::string from = "Zefton Automessage";
  std::string subject = "Automessage";
  std::string number = "1";
  std::string reference = "0";
  std::string date = "03/01/94";
  std::string time = "09:05";
  std::string security = "PUBLIC";
  std::string received = "N";
  std::string echo = "Y";
  std::string marker = "TEXT:";
};

/// The bytes of an import file: each of `lines` and CR LF, `text` as it is, then the line
/// of the byte 0xFF.
inline std::string importfile(const ImportLines& lines, const std::string& text) {
  std::string out;
  for (const std::string* line :
       {&lines.to, &lines.from, &lines.subject, &lines.number, &lines.reference, &lines.date,
        &lines.time, &lines.security, &lines.received, &lines.echo, &lines.marker})
    out += *line + "\r\n";
  return out + text + "\xff\r\n";
}

}  // namespace e2e
