/*
 * Takes configuration text apart in plain scans over std::string, handing back copies and keeping
 * no state between calls. Only spaces and tabs count as blanks, so a CR in the middle of a line
 * stays part of its word. Quotes matter to unquoted() and words() alone; firstword() splits inside
 * them too.
 */
#include "msgbase/boardconf/words.h"

namespace msgbase::boardconf {

std::vector<std::string> textlines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    if (!lines.back().empty() && lines.back().back() == '\r') lines.back().pop_back();
    // Steps past the LF. After a last LF this equals text.size() and ends the loop, so "a\n\nb\n"
    // gives "a", "" and "b".
    at = end + 1;
  }
  return lines;
}

std::string trim(const std::string& s) {
  const std::size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

std::string lowercase(const std::string& s) {
  std::string out = s;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string firstword(std::string* rest) {
  *rest = trim(*rest);
  const std::size_t end = rest->find_first_of(" \t");
  // Copied out before *rest is overwritten; when no blank follows, end is npos and the word is all
  // of it.
  std::string w = rest->substr(0, end);
  *rest = end == std::string::npos ? "" : trim(rest->substr(end));
  return w;
}

std::string unquoted(const std::string& s) {
  if (s.empty() || s[0] != '"') return s;
  // Without a closing quote find() gives npos, and npos - 1 is still longer than what is left, so
  // substr() takes it all.
  return s.substr(1, s.find('"', 1) - 1);
}

std::vector<std::string> words(const std::string& s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while ((i = s.find_first_not_of(" \t", i)) != std::string::npos) {
    std::size_t end;
    if (s[i] == '"') {
      end = s.find('"', i + 1);
      out.push_back(s.substr(i + 1, end == std::string::npos ? end : end - i - 1));
      // Text right behind the closing quote starts a new word: "a b"c gives a b and then c.
      if (end != std::string::npos) ++end;
    } else {
      end = s.find_first_of(" \t", i);
      out.push_back(s.substr(i, end == std::string::npos ? end : end - i));
    }
    if (end == std::string::npos) break;
    i = end;
  }
  return out;
}

bool globmatch(const std::string& pattern, const std::string& text) {
  // The latest star and where in the text it began to match, to go back to on a mismatch.
  std::size_t p = 0, t = 0, star = std::string::npos, from = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      from = t;
    } else if (star != std::string::npos) {
      // Lets the latest star take one character more and tries again: with "*ab" on "aab" the b
      // meets the second a, and the retry from index 1 matches.
      p = star + 1;
      t = ++from;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace msgbase::boardconf
