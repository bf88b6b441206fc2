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
std::string valueof(const std::string& arg, std::string_view name, std::size_t limit) {
  std::size_t from = name.size() + 1;
  if (arg.size() <= from) return std::string();
  return arg.substr(from, limit);
}

// A header text is one line of the import file: a CR or LF in it would split that line,
// and UTIIMPRT could never read the file, so the value ends there.
std::string headertext(const std::string& value) {
  return value.substr(0, value.find_first_of("\r\n"));
}

// Runs one option's pass: `apply` gets the value of each matching argument, in order.
template <typename Apply>
void pass(const std::vector<std::string>& args, std::string_view name, std::size_t limit,
          Apply apply) {
  for (const std::string& arg : args)
    if (matches(arg, name)) apply(valueof(arg, name, limit));
}

constexpr std::size_t kWhole = std::string::npos;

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
  pass(args, "/ID", kWhole, [&](const std::string& value) {
    options->confid = std::to_string(readnumber(value));
    options->confset = true;
    std::fprintf(console, "Conference ID: %s\n\n", options->confid.c_str());
  });
  // The whole path: a cut one could name another file, which would then be posted.
  pass(args, "/FILE", kWhole, [&](const std::string& value) {
    options->msgfile = value;
    options->fileid = true;
  });
  pass(args, "/PARM", 0, [&](const std::string&) { options->parmfile = true; });
  // With /PARM the header keeps its defaults.
  if (options->parmfile) return;
  pass(args, "/TO", kTextLimit, [&](const std::string& value) { options->to = headertext(value); });
  pass(args, "/FROM", kTextLimit,
       [&](const std::string& value) { options->from = headertext(value); });
  pass(args, "/SUB", kTextLimit,
       [&](const std::string& value) { options->subject = headertext(value); });
  pass(args, "/PUB", 0, [&](const std::string&) { options->priv = false; });
  pass(args, "/PRIV", 0, [&](const std::string&) { options->priv = true; });
  pass(args, "/ECHO", kWhole, [&](const std::string& value) {
    if (matches(value, "ON")) options->echo = true;
    if (matches(value, "OFF")) options->echo = false;
  });
}

}  // namespace tavro
