// Converting and cleaning a text on any bytes, read as UTF-8, UTF-16 or CP437 and stored as
// UTF-8 or CP437: fed whole or in two pieces cut anywhere, the stored bytes are the same,
// hold no NUL, begin no line with ^A, and in an echo area imitate no tearline, origin line
// or SEEN-BY line; stored as UTF-8 they are valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "msgbase/text/charset.h"
#include "msgbase/text/clean_text.h"
#include "msgbase/text/text_pieces.h"

namespace {

using namespace msgbase;

std::string store(const Conversion& c, AreaKind area, const std::string& text, std::size_t cut) {
  Decoder d(c.encoding, &c.fromtable);
  Encoder e(c.to->codepage ? &c.totable : nullptr);
  std::vector<std::string> converted;
  for (const std::string& piece : {text.substr(0, cut), text.substr(cut)}) {
    std::u32string chars;
    d.decode(piece.data(), piece.size(), &chars);
    converted.emplace_back();
    e.encode(chars, &converted.back());
  }
  std::u32string last;
  d.finish(&last);
  converted.emplace_back();
  e.encode(last, &converted.back());
  TextPieces in(converted);
  CleanText clean(&in, area);
  std::string out;
  const char* p = nullptr;
  std::size_t n = 0;
  while (clean.next(&p, &n).ok() && n > 0) out.append(p, n);
  return out;
}

bool begins(const std::string& s, std::size_t at, const char* start) {
  return s.compare(at, std::string(start).size(), start) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static const Encoding kEncodings[] = {Encoding::kUtf8, Encoding::kUtf16Le, Encoding::kUtf16Be,
                                        Encoding::kTable};
  static Conversion conversions[4][2];
  static bool prepared = false;
  if (!prepared) {
    for (int e = 0; e < 4; ++e)
      for (int t = 0; t < 2; ++t)
        if (!prepare(kEncodings[e], findcharset("CP437"), findcharset(t ? "CP437" : "UTF-8"),
                     &conversions[e][t])
                 .ok())
          std::abort();
    prepared = true;
  }
  const Conversion& c = conversions[data[0] % 4][data[0] / 4 % 2];
  const AreaKind area = data[0] / 8 % 2 ? AreaKind::kEcho : AreaKind::kLocal;
  const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::string whole = store(c, area, text, text.size());
  if (store(c, area, text, data[1] % (text.size() + 1)) != whole) std::abort();
  if (whole.find('\0') != std::string::npos) std::abort();
  for (std::size_t at = 0; at < whole.size(); ++at) {
    if (at > 0 && whole[at - 1] != '\r' && whole[at - 1] != '\n') continue;
    if (whole[at] == '\x01') std::abort();
    if (area == AreaKind::kEcho &&
        (begins(whole, at, "SEEN-BY:") || begins(whole, at, " * Origin:") ||
         whole.compare(at, std::string::npos, "---") == 0 || begins(whole, at, "--- ") ||
         begins(whole, at, "---\r") || begins(whole, at, "---\n")))
      std::abort();
  }
  if (!c.to->codepage) {
    Utf8Check check;
    check.feed(whole.data(), whole.size());
    if (!c.same() && !check.valid()) std::abort();
  }
  return 0;
}
