#include "msgbase/text/terminal_text.h"

#include "msgbase/text/byte_scan.h"
#include "platform/charset.h"

namespace msgbase {

std::size_t columns(char32_t c) {
  struct Range {
    char32_t first, last;
  };
  static const Range kNone[] = {{0x0300, 0x036f}, {0x0483, 0x0489}, {0x0591, 0x05bd},
                                {0x0610, 0x061a}, {0x064b, 0x065f}, {0x1ab0, 0x1aff},
                                {0x1dc0, 0x1dff}, {0x200b, 0x200f}, {0x20d0, 0x20ff},
                                {0xfe00, 0xfe0f}, {0xfe20, 0xfe2f}};
  static const Range kTwo[] = {{0x1100, 0x115f},   {0x2e80, 0x303e},   {0x3041, 0x33ff},
                               {0x3400, 0x4dbf},   {0x4e00, 0x9fff},   {0xa000, 0xa4cf},
                               {0xac00, 0xd7a3},   {0xf900, 0xfaff},   {0xfe30, 0xfe4f},
                               {0xff00, 0xff60},   {0xffe0, 0xffe6},   {0x1f300, 0x1f64f},
                               {0x1f900, 0x1f9ff}, {0x20000, 0x2fffd}, {0x30000, 0x3fffd}};
  for (const Range& r : kNone)
    if (c >= r.first && c <= r.last) return 0;
  for (const Range& r : kTwo)
    if (c >= r.first && c <= r.last) return 2;
  return 1;
}

const Charset* terminalcharset() {
  const Charset* c = findcodepage(platform::terminalcodepage());
  return c ? c : findcodepage(0);
}

Status TerminalText::prepare(const Charset* stored, const Charset* terminal) {
  Status s = msgbase::prepare(stored->codepage ? Encoding::kTable : Encoding::kUtf8, stored,
                              terminal, &conversion_);
  if (!s.ok()) return s;
  encoder_ = std::make_unique<Encoder>(terminal->codepage ? &conversion_.totable : nullptr);
  // Most names and subjects are plain ASCII; whether the charsets pass it through unchanged is
  // learnt once here, from the conversion itself, rather than assumed for every charset.
  std::string printable;
  for (char c = ' '; c <= '~'; ++c) printable += c;
  std::size_t width = 0;
  plainascii_ = false;
  plainascii_ = convert(printable, &width) == printable && width == printable.size();
  return s;
}

namespace {

bool printableascii(const std::string& text) {
  return printablerun(text.data(), text.size()) == text.size();
}

}  // namespace

// Whether `text` is shown as it is, one column a byte. With the same 8-bit charset on both
// sides, the bytes are what the terminal shows.
bool TerminalText::passes(const std::string& text) const {
  return conversion_.same() || (plainascii_ && printableascii(text));
}

std::string TerminalText::convert(const std::string& text, std::size_t* width) const {
  if (passes(text)) {
    *width = text.size();
    return text;
  }
  std::u32string chars;
  // A name cut at a byte limit may end in part of a character, which is left out.
  Decoder(conversion_.encoding, &conversion_.fromtable).decode(text.data(), text.size(), &chars);
  std::string out;
  encoder_->encode(chars, &out);
  *width = 0;
  // A character the terminal's charset lacks shows as '?', one column.
  if (conversion_.to->codepage != 0) {
    *width = out.size();
  } else {
    for (char32_t c : chars) *width += c == platform::kNoChar ? 1 : columns(c);
  }
  return out;
}

std::string TerminalText::show(const std::string& text) const {
  std::size_t width = 0;
  return convert(text, &width);
}

std::string TerminalText::padded(const std::string& text, std::size_t width) const {
  std::string out;
  appendpadded(text, width, &out);
  return out;
}

void TerminalText::appendpadded(const std::string& text, std::size_t width,
                                std::string* out) const {
  std::size_t shown = text.size();
  if (passes(text))
    *out += text;
  else
    *out += convert(text, &shown);
  if (shown < width) out->append(width - shown, ' ');
}

}  // namespace msgbase
