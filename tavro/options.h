// The command-line options: one pass over the arguments per option, in a fixed order.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tavro {

constexpr std::size_t kTextLimit = 25;  // to, from, subject

struct Options {
  std::string confid;  // decimal; empty when no /ID was given
  bool confset = false;
  std::string msgfile;  // empty when no /FILE was given
  bool fileid = false;
  bool parmfile = false;
  std::string to = "ALL";
  std::string from = "Zefton Automessage";
  std::string subject = "Automessage";
  bool priv = false;
  bool echo = true;
};

/// Reads `args` (the arguments after the program name) into `options`, which holds the
/// defaults. Every /ID argument prints its "Conference ID" line to `console`.
void readoptions(const std::vector<std::string>& args, Options* options, std::FILE* console);

/// Reads a number the way /ID and TAVRO.HI are read: blanks and tabs skipped, one sign,
/// decimal digits up to the first other character; no digits gives 0. Values beyond the
/// 64-bit range stay at its limit.
std::int64_t readnumber(std::string_view text);

}  // namespace tavro
