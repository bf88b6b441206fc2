#include "tavro/options.h"

#include <limits>

namespace tavro {

namespace {

char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Whether `arg` begins with `name`, letters in either case. Nothing after the name is
// looked at, so /TOWN=X is a /TO.
bool matches(const std::string& arg, std::string_view name) {
  if (arg.size() < name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (upper(arg[i]) != name[i]) return false;
  return true;
}

// The value starts one character past the name, whatever that character is; an argument
// that ends at the name (or at that character) has the empty value.
std::string valueof(const std::string& arg, std::string_view name) {
  std::size_t from = name.size() + 1;
  if (arg.size() <= from) return std::string();
  return arg.substr(from);
}

// Whether `text` is valid UTF-8: each character in as many bytes as its first byte says and
// as few as its value needs, none a surrogate or past U+10FFFF.
bool isutf8(std::string_view text) {
  static const char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    const int more = b < 0x80 ? 0 : b < 0xC0 ? -1 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : b < 0xF8 ? 3 : -1;
    if (more < 0 || text.size() - i <= static_cast<std::size_t>(more)) return false;
    char32_t c = b & (0x7F >> (more ? more + 1 : 0));
    for (int k = 1; k <= more; ++k) {
      const unsigned char t = static_cast<unsigned char>(text[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      c = c << 6 | (t & 0x3F);
    }
    if (c < kLeast[more] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    i += more + 1;
  }
  return true;
}

// A header text is one line of the import file: a CR or LF in it would split that line,
// and UTIIMPRT could never read the file, so the value ends there. It is then cut to its
// limit in bytes, and a UTF-8 text where a character begins, so that no half of one is
// stored or shown; in any other text each byte is a character.
std::string headertext(const std::string& value) {
  const std::string line = value.substr(0, value.find_first_of("\r\n"));
  if (line.size() <= kTextLimit) return line;
  std::size_t end = kTextLimit;
  if (isutf8(line))
    while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
  return line.substr(0, end);
}

// Runs one option's pass: `apply` gets the value of each matching argument, in order.
template <typename Apply>
void pass(const std::vector<std::string>& args, std::string_view name, Apply apply) {
  for (const std::string& arg : args)
    if (matches(arg, name)) apply(valueof(arg, name));
}

}  // namespace

std::int64_t readnumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Accumulating towards the sign's own limit keeps INT64_MIN reachable.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t n = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    int digit = text[i] - '0';
    if (negative) {
      n = n < (kMin + digit) / 10 ? kMin : n * 10 - digit;
    } else {
      n = n > (kMax - digit) / 10 ? kMax : n * 10 + digit;
    }
  }
  return n;
}

void readoptions(const std::vector<std::string>& args, Options* options, std::FILE* console) {
  pass(args, "/ID", [&](const std::string& value) {
    options->confid = std::to_string(readnumber(value));
    options->confset = true;
    std::fprintf(console, "Conference ID: %s\n\n", options->confid.c_str());
  });
  // The whole path: a cut one could name another file, which would then be posted.
  pass(args, "/FILE", [&](const std::string& value) {
    options->msgfile = value;
    options->fileid = true;
  });
  pass(args, "/PARM", [&](const std::string&) { options->parmfile = true; });
  // With /PARM the header keeps its defaults.
  if (options->parmfile) return;
  pass(args, "/TO", [&](const std::string& value) { options->to = headertext(value); });
  pass(args, "/FROM", [&](const std::string& value) { options->from = headertext(value); });
  pass(args, "/SUB", [&](const std::string& value) { options->subject = headertext(value); });
  pass(args, "/PUB", [&](const std::string&) { options->priv = false; });
  pass(args, "/PRIV", [&](const std::string&) { options->priv = true; });
  pass(args, "/ECHO", [&](const std::string& value) {
    if (matches(value, "ON")) options->echo = true;
    if (matches(value, "OFF")) options->echo = false;
  });
}

}  // namespace tavro
