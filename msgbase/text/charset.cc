#include "msgbase/text/charset.h"

#include <map>

#include "msgbase/text/byte_scan.h"

namespace msgbase {

namespace {

// FTS-5003's identifiers and levels, with the code page the host knows each by.
const Charset kCharsets[] = {
    {"UTF-8", 4, 0},       {"CP437", 2, 437},     {"CP850", 2, 850},     {"CP852", 2, 852},
    {"CP866", 2, 866},     {"CP1250", 2, 1250},   {"CP1251", 2, 1251},   {"CP1252", 2, 1252},
    {"LATIN-1", 2, 28591}, {"LATIN-2", 2, 28592}, {"LATIN-5", 2, 28599}, {"LATIN-9", 2, 28605},
    {"KOI8-R", 2, 20866},  {"KOI8-U", 2, 21866},
};

constexpr char32_t kBom = 0xfeff;

// The start of a UTF-8 sequence: how many continuation bytes follow and the least value the
// whole may have (shorter forms are invalid); -1 for a byte that cannot start one.
int leadbyte(unsigned char b, char32_t* cp, char32_t* min) {
  if (b < 0x80) return *cp = b, *min = 0, 0;
  if (b >= 0xc2 && b <= 0xdf) return *cp = b & 0x1f, *min = 0x80, 1;
  if (b >= 0xe0 && b <= 0xef) return *cp = b & 0x0f, *min = 0x800, 2;
  if (b >= 0xf0 && b <= 0xf4) return *cp = b & 0x07, *min = 0x10000, 3;
  return -1;
}

bool scalar(char32_t c) {
  return c <= 0x10ffff && (c < 0xd800 || c > 0xdfff);
}

void utf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xc0 | c >> 6));
    out->push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xe0 | c >> 12));
    out->push_back(static_cast<char>(0x80 | (c >> 6 & 0x3f)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else {
    out->push_back(static_cast<char>(0xf0 | c >> 18));
    out->push_back(static_cast<char>(0x80 | (c >> 12 & 0x3f)));
    out->push_back(static_cast<char>(0x80 | (c >> 6 & 0x3f)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3f)));
  }
}

// The host's table of a code page. An upper byte that it gives a C1 control character is
// taken as one without a character: Windows fills the gaps of its code pages so (0x98 of
// CP1251 is U+0098 there, and undefined for iconv), and no text means such a control. The
// host is asked once a process: the text and each of the names go through the same one or
// two tables, and asking costs a conversion call for each of the 256 bytes.
Status loadtable(unsigned codepage, platform::ByteTable* table) {
  static std::map<unsigned, platform::ByteTable> loaded;
  if (auto it = loaded.find(codepage); it != loaded.end()) {
    *table = it->second;
    return Status();
  }
  Status s = platform::bytetable(codepage, table);
  if (!s.ok()) return s;
  for (unsigned b = 0x80; b < 0x100; ++b)
    if ((*table)[b] >= 0x80 && (*table)[b] <= 0x9f) (*table)[b] = platform::kNoChar;
  loaded.emplace(codepage, *table);
  return s;
}

}  // namespace

const Charset* findcharset(const std::string& name) {
  for (const Charset& c : kCharsets)
    if (name == c.name) return &c;
  return nullptr;
}

const Charset* findcodepage(unsigned codepage) {
  for (const Charset& c : kCharsets)
    if (c.codepage == codepage) return &c;
  return nullptr;
}

std::string charsetnames() {
  std::string names;
  for (const Charset& c : kCharsets) names += (names.empty() ? "" : ", ") + std::string(c.name);
  return names;
}

bool eightbit(const char* p, std::size_t n) {
  return asciiprefix(p, n) != n;
}

void Utf8Check::feed(const char* p, std::size_t n) {
  for (std::size_t i = 0; i < n && valid_;) {
    // Between sequences an ASCII byte is valid alone, and a run of them is passed over whole.
    if (need_ == 0 && (i += asciiprefix(p + i, n - i)) == n) break;
    const unsigned char b = static_cast<unsigned char>(p[i++]);
    if (need_ == 0) {
      eightbit_ = true;  // past the ASCII run, so b is 0x80 or above
      need_ = leadbyte(b, &cp_, &min_);
      valid_ = need_ >= 0;
    } else if ((b & 0xc0) != 0x80) {
      valid_ = false;
    } else {
      cp_ = cp_ << 6 | (b & 0x3f);
      if (--need_ == 0) valid_ = cp_ >= min_ && scalar(cp_);
    }
  }
}

void Decoder::decode(const char* p, std::size_t n, std::u32string* out) {
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char b = static_cast<unsigned char>(p[i]);
    switch (encoding_) {
      case Encoding::kTable:
        put((*table_)[b], out);
        break;
      case Encoding::kUtf8:
        if (need_ > 0 && (b & 0xc0) == 0x80) {
          cp_ = cp_ << 6 | (b & 0x3f);
          if (--need_ == 0) put(cp_ >= min_ && scalar(cp_) ? cp_ : platform::kNoChar, out);
          break;
        }
        if (need_ > 0) put(platform::kNoChar, out);  // a sequence broken off
        need_ = leadbyte(b, &cp_, &min_);
        if (need_ < 0) {
          need_ = 0;
          put(platform::kNoChar, out);
        } else if (need_ == 0) {
          put(b, out);
        }
        break;
      case Encoding::kUtf16Le:
      case Encoding::kUtf16Be:
        if (heldcr_) {
          heldcr_ = false;
          // Before an LF byte the CR was tavro's; before anything else it is the text's own.
          if (b != '\n') half16('\r', out);
        } else if (b == '\r' && havehalf_ == (encoding_ == Encoding::kUtf16Be)) {
          heldcr_ = true;  // in the low byte's place: see what follows
          break;
        }
        half16(b, out);
        break;
    }
  }
}

void Decoder::finish(std::u32string* out) {
  if (heldcr_) half16('\r', out);
  heldcr_ = false;
  if (high_ != 0) put(platform::kNoChar, out);  // a high surrogate with nothing after it
  high_ = 0;
}

void Decoder::half16(unsigned char b, std::u32string* out) {
  if (!havehalf_) {
    half_ = b;
    havehalf_ = true;
    return;
  }
  havehalf_ = false;
  unit(encoding_ == Encoding::kUtf16Le ? half_ | b << 8 : half_ << 8 | b, out);
}

void Decoder::unit(char32_t u, std::u32string* out) {
  if (high_ != 0) {
    const char32_t high = high_;
    high_ = 0;
    if (u >= 0xdc00 && u <= 0xdfff)
      return put(0x10000 + ((high - 0xd800) << 10) + (u - 0xdc00), out);
    put(platform::kNoChar, out);  // a high surrogate alone
  }
  if (u >= 0xd800 && u <= 0xdbff) {
    high_ = u;
    return;
  }
  put(u >= 0xdc00 && u <= 0xdfff ? platform::kNoChar : u, out);
}

void Decoder::put(char32_t c, std::u32string* out) {
  const bool first = !started_;
  started_ = true;
  if (first && c == kBom && encoding_ != Encoding::kTable) return;
  if (encoding_ == Encoding::kUtf16Le || encoding_ == Encoding::kUtf16Be) {
    const bool lf = c == '\n', afterc = lastcr_;
    lastcr_ = c == '\r';
    if (lf && afterc) return;
    if (lf) c = '\r';
  }
  out->push_back(c);
}

Encoder::Encoder(const platform::ByteTable* table) : table_(table) {
  if (!table_) return;
  upper_.assign(0x10000, 0);
  // Where two bytes stand for one character, the first one is written.
  for (unsigned b = 0xff; b >= 0x80; --b)
    if ((*table_)[b] < 0x10000) upper_[(*table_)[b]] = static_cast<unsigned char>(b);
}

void Encoder::encode(const std::u32string& in, std::string* out) {
  for (char32_t c : in) {
    if (c == platform::kNoChar) {
      out->push_back('?');
      ++replaced_;
    } else if (!table_) {
      utf8(c, out);
    } else if (c < 0x80 && (*table_)[c] == c) {
      out->push_back(static_cast<char>(c));
    } else if (c < 0x10000 && upper_[c] != 0) {
      out->push_back(static_cast<char>(upper_[c]));
    } else {
      out->push_back('?');
      ++replaced_;
    }
  }
}

Status prepare(Encoding encoding, const Charset* from, const Charset* to, Conversion* c) {
  c->encoding = encoding;
  c->from = encoding == Encoding::kTable ? from : nullptr;
  c->to = to;
  Status s;
  if (c->from && !c->same()) s = loadtable(from->codepage, &c->fromtable);
  if (s.ok() && to->codepage != 0 && !c->same()) s = loadtable(to->codepage, &c->totable);
  for (char32_t b = 0; b < 0x80; ++b)
    c->ascii =
        c->ascii && (!c->from || c->fromtable[b] == b) && (!to->codepage || c->totable[b] == b);
  if (!s.ok()) return Status::failure("charset " + std::string(to->name), s.message());
  return s;
}

Status convertfield(const std::string& text, const Charset* textcharset, const Charset* to,
                    std::size_t max, std::string* out, std::uint64_t* replaced) {
  Utf8Check check;
  check.feed(text.data(), text.size());
  Conversion c;
  const bool utf8 = text.size() == max ? check.validcut() : check.valid();
  Status s = prepare(utf8 ? Encoding::kUtf8 : Encoding::kTable, textcharset, to, &c);
  if (!s.ok()) return s;
  if (c.same()) {
    *out = text.substr(0, max);
    return s;
  }
  std::u32string chars;
  Decoder(c.encoding, &c.fromtable).decode(text.data(), text.size(), &chars);
  Encoder e(to->codepage ? &c.totable : nullptr);
  out->clear();
  for (char32_t ch : chars) {
    std::string one;
    e.encode(std::u32string(1, ch), &one);
    if (out->size() + one.size() > max) break;
    *out += one;
  }
  *replaced += e.replaced();
  return s;
}

}  // namespace msgbase
