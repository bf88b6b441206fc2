// The small pieces of text handling that the readers of configurations share, ours and the
// tossers'.
#pragma once

#include <string>
#include <vector>

namespace msgbase::boardconf {

/// The lines of `text`, each without its LF or CR LF; a last line end starts no empty line.
std::vector<std::string> textlines(const std::string& text);

/// `s` without the blanks (spaces and tabs) at either end.
std::string trim(const std::string& s);

/// `s` in lower case, ASCII letters only.
std::string lowercase(const std::string& s);

/// Splits off the first blank-separated word of `rest`, leaving the rest trimmed.
std::string firstword(std::string* rest);

/// A text that starts with a double quote, up to the next one (or the end); any other as it
/// stands.
std::string unquoted(const std::string& s);

/// The words of `s`, split at blanks; a word that starts with a double quote runs to the next
/// one, blanks and all, and loses both quotes.
std::vector<std::string> words(const std::string& s);

/// Whether `text` matches `pattern`, where "*" stands for any run of characters and "?" for
/// any one.
bool globmatch(const std::string& pattern, const std::string& text);

}  // namespace msgbase::boardconf
