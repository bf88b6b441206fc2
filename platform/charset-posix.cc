#include <errno.h>
#include <iconv.h>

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
    const bool one = r != static_cast<std::size_t>(-1) && inleft == 0 && outleft == 4;
    (*table)[b] = one ? static_cast<char32_t>(out[0] | out[1] << 8 | out[2] << 16 |
                                              static_cast<char32_t>(out[3]) << 24)
                      : kNoChar;
  }
  iconv_close(cd);
  return Status();
}

}  // namespace platform
