/*
 * Builds byte-to-Unicode tables with iconv and works out the terminal's code page from the
 * locale's charset name. Both directions go through a small table of names: bytetable() turns a
 * number into an iconv name, terminalcodepage() turns a charset name into a number. They share no
 * state, so a caller can pass the number from one to the other, once it has dealt with 0.
 */
#include <errno.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cctype>
#include <string>

#include "platform/charset.h"

namespace platform {

namespace {

// iconv's names for the code pages that are not spelt CPnnn.
std::string iconvname(unsigned codepage) {
  struct Name {
    unsigned codepage;
    const char* name;
  };
  static const Name kNames[] = {
      {20866, "KOI8-R"},     {21866, "KOI8-U"},     {28591, "ISO-8859-1"},
      {28592, "ISO-8859-2"}, {28599, "ISO-8859-9"}, {28605, "ISO-8859-15"},
  };
  for (const Name& n : kNames)
    if (n.codepage == codepage) return n.name;
  return "CP" + std::to_string(codepage);
}

}  // namespace

Status bytetable(unsigned codepage, ByteTable* table) {
  const std::string name = iconvname(codepage);
  // The byte order is named so that iconv puts no byte order mark in front, which would upset the
  // four-byte test below.
  iconv_t cd = iconv_open("UTF-32LE", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return errnofailure("iconv_open " + name);
  for (unsigned b = 0; b < 256; ++b) {
    char in = static_cast<char>(b);
    unsigned char out[8] = {};
    char* inp = &in;
    char* outp = reinterpret_cast<char*>(out);
    std::size_t inleft = 1, outleft = sizeof out;
    // Each byte is converted alone, from the initial state: these code pages have no shifts.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    const std::size_t r = iconv(cd, &inp, &inleft, &outp, &outleft);
    // Exactly one UTF-32 unit counts: an invalid or incomplete byte returns -1, and one that
    // yields two characters leaves outleft at 0, so both become kNoChar.
    const bool one = r != static_cast<std::size_t>(-1) && inleft == 0 && outleft == 4;
    (*table)[b] = one ? static_cast<char32_t>(out[0] | out[1] << 8 | out[2] << 16 |
                                              static_cast<char32_t>(out[3]) << 24)
                      : kNoChar;
  }
  iconv_close(cd);
  return Status();
}

unsigned terminalcodepage() {
  // A locale of its own: the program's own stays the C locale, which the rest relies on.
  locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (locale == static_cast<locale_t>(0)) return 0;
  std::string set;
  // Spellings differ between hosts, so case, hyphens and underscores are dropped: "iso_8859-1" and
  // "ISO-8859-1" both become "ISO88591".
  for (const char* c = nl_langinfo_l(CODESET, locale); *c; ++c)
    if (*c != '-' && *c != '_')
      set += static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
  // The name may live only as long as the locale, so it is copied into set before this.
  freelocale(locale);
  struct Name {
    const char* set;
    unsigned codepage;
  };
  static const Name kSets[] = {
      {"ISO88591", 28591}, {"ISO88592", 28592}, {"ISO88599", 28599}, {"ISO885915", 28605},
      {"KOI8R", 20866},    {"KOI8U", 21866},    {"CP1250", 1250},    {"CP1251", 1251},
      {"CP1252", 1252},    {"CP437", 437},      {"IBM437", 437},     {"CP850", 850},
      {"IBM850", 850},     {"CP852", 852},      {"IBM852", 852},     {"CP866", 866},
      {"IBM866", 866},
  };
  for (const Name& n : kSets)
    if (set == n.set) return n.codepage;
  return 0;
}

}  // namespace platform
