#include "msgbase/text/stored_text.h"

#include <cstring>

namespace msgbase {

namespace {

Encoding encodingof(const char* p, std::size_t n) {
  if (n >= 2 && p[0] == '\xff' && p[1] == '\xfe') return Encoding::kUtf16Le;
  if (n >= 2 && p[0] == '\xfe' && p[1] == '\xff') return Encoding::kUtf16Be;
  return Encoding::kTable;
}

// The length of the UTF-8 byte order mark that `n` bytes at `p` begin with, or 0.
std::size_t utf8bom(const char* p, std::size_t n) {
  return n >= 3 && std::memcmp(p, "\xef\xbb\xbf", 3) == 0 ? 3 : 0;
}

bool utf16(Encoding e) {
  return e == Encoding::kUtf16Le || e == Encoding::kUtf16Be;
}

// Reads the whole text, so that whether it stores an 8-bit byte is known before it is stored.
Status survey(StoredText* text, bool* high) {
  const char* p = nullptr;
  std::size_t n = 0;
  Status s;
  do {
    s = text->next(&p, &n);
    *high = *high || (s.ok() && eightbit(p, n));
  } while (s.ok() && n > 0);
  return s;
}

Status planencoding(const ImportFile& file, const Charsets& charsets, TextPlan* plan, bool* high) {
  ImportFile in(std::size_t{1} << 20, ImportFile::LineEnds::kKept);
  Status s = in.openagain(file);
  Encoding encoding = Encoding::kTable;
  Utf8Check check;
  for (bool first = true; s.ok(); first = false) {
    const char* p = nullptr;
    std::size_t n = 0;
    s = in.next(&p, &n);
    if (!s.ok() || n == 0) break;
    if (first) encoding = encodingof(p, n);
    // A UTF-16 text is read on for the digest alone.
    if (utf16(encoding)) continue;
    // A byte order mark is valid UTF-8 whole, so the check passes it by: it tells nothing of
    // the text's validity, and is not stored as the text's 8-bit byte. Every byte that makes
    // a text invalid is one of 0x80 or above, so the check's answer serves as the 8-bit scan.
    const std::size_t bom = first ? utf8bom(p, n) : 0;
    check.feed(p + bom, n - bom);
  }
  *high = check.eightbit();
  if (!s.ok()) return s;
  plan->digest = in.digest();
  if (encoding == Encoding::kTable && check.valid()) encoding = Encoding::kUtf8;
  return prepare(encoding, charsets.text, charsets.stored, &plan->conversion);
}

}  // namespace

Charsets charsetsof(const Config& config, const Conference& conf) {
  Charsets c;
  const std::string& stored = !conf.charset.empty() ? conf.charset : config.charset;
  const std::string& text = !conf.textcharset.empty() ? conf.textcharset : config.textcharset;
  c.stored = findcharset(stored.empty() ? "UTF-8" : stored);
  c.text = !text.empty() ? findcharset(text) : c.stored->codepage ? c.stored : findcharset("CP437");
  return c;
}

Status plantext(const std::string& path, const ImportHeader& h, const Charsets& charsets,
                AreaKind area, const std::string& tearline, const std::string& origin,
                TextPlan* plan) {
  ImportFile file;
  Status s = file.open(path);
  if (!s.ok()) return s;
  return plantext(file, h, charsets, area, tearline, origin, plan);
}

Status plantext(const ImportFile& file, const ImportHeader& h, const Charsets& charsets,
                AreaKind area, const std::string& tearline, const std::string& origin,
                TextPlan* plan) {
  plan->area = area;
  plan->header = h;
  bool high = false;
  Status s = planencoding(file, charsets, plan, &high);
  for (std::string* name : {&plan->header.to, &plan->header.from, &plan->header.subject}) {
    if (s.ok())
      s = convertfield(*name, charsets.text, charsets.stored, kMaxName, name, &plan->namesreplaced);
    plan->eightbit = plan->eightbit || eightbit(name->data(), name->size());
  }
  // The configured origin text is stored in the conference's charset as well; it is the
  // sysop's own, so what it loses is not counted against the message.
  std::uint64_t lost = 0;
  const std::pair<const std::string*, std::string*> lines[] = {{&tearline, &plan->tearline},
                                                               {&origin, &plan->origin}};
  for (const auto& [from, to] : lines) {
    if (s.ok())
      s = convertfield(*from, charsets.text, charsets.stored, 4 * from->size(), to, &lost);
    plan->eightbit = plan->eightbit || eightbit(to->data(), to->size());
  }
  if (!s.ok()) return s;
  // An ASCII text stays ASCII, and a text kept in its own charset keeps its 8-bit bytes.
  // Converted, its 8-bit characters may all become '?': only a dry run tells.
  const Conversion& c = plan->conversion;
  const bool kept = c.same() || (c.encoding == Encoding::kUtf8 && c.to->codepage == 0);
  if (plan->eightbit || (!utf16(c.encoding) && (!high || kept))) {
    plan->eightbit = plan->eightbit || high;
    return s;
  }
  StoredText dry(*plan);
  s = dry.open(file);
  if (s.ok()) s = survey(&dry, &plan->eightbit);
  return s;
}

void applyplan(const TextPlan& plan, Message* m) {
  m->tearline = plan.tearline;
  m->origin = plan.origin;
  if (!plan.eightbit) return;
  m->kludges.push_back("CHRS: " + std::string(plan.conversion.to->name) + " " +
                       std::to_string(plan.conversion.to->level));
}

std::string changes(const TextPlan& plan, const StoredText& text, const std::string& file) {
  std::string lines;
  const std::string prog = "utiimprt: " + file + ": ";
  const std::uint64_t replaced = plan.namesreplaced + text.replaced(), nuls = text.nuls();
  if (replaced > 0)
    lines += prog + std::to_string(replaced) + (replaced == 1 ? " character" : " characters") +
             " could not be stored in " + plan.conversion.to->name + " and became ?\n";
  if (nuls > 0)
    lines += prog + std::to_string(nuls) + (nuls == 1 ? " NUL byte" : " NUL bytes") +
             " in the text became ?\n";
  return lines;
}

StoredText::StoredText(const TextPlan& plan)
    : plan_(plan),
      // The survey made the file's digest; the passes that store the text need not.
      file_(std::size_t{1} << 20,
            utf16(plan.conversion.encoding) ? ImportFile::LineEnds::kKept
                                            : ImportFile::LineEnds::kToCr,
            ImportFile::Digesting::kSkipped),
      decoder_(plan.conversion.encoding, &plan.conversion.fromtable),
      encoder_(plan.conversion.to->codepage ? &plan.conversion.totable : nullptr),
      converted_(this),
      clean_(&converted_, plan.area) {}

Status StoredText::open(const std::string& path) {
  return file_.open(path);
}

Status StoredText::open(const ImportFile& from) {
  return file_.openagain(from);
}

Status StoredText::next(const char** data, std::size_t* n) {
  return clean_.next(data, n);
}

Status StoredText::Converted::next(const char** data, std::size_t* n) {
  StoredText& o = *owner_;
  out_.clear();
  while (out_.empty() && !done_) {
    const char* p = nullptr;
    std::size_t got = 0;
    Status s = o.file_.next(&p, &got);
    if (!s.ok()) return s;
    const Conversion& c = o.plan_.conversion;
    const bool first = !started_;
    started_ = true;
    // Valid UTF-8 stored as UTF-8 passes as it is but for a leading byte order mark, and
    // so does a piece of ASCII between characters when both sides keep ASCII. The first
    // piece goes through the decoder, which drops a byte order mark only there.
    const bool utf8 = c.encoding == Encoding::kUtf8;
    if ((utf8 && c.to->codepage == 0) || c.same() ||
        (!first && got > 0 && c.ascii && !utf16(c.encoding) && o.decoder_.idle() &&
         !msgbase::eightbit(p, got))) {
      const std::size_t bom = first && utf8 ? utf8bom(p, got) : 0;
      p += bom;
      got -= bom;
      *data = p;
      *n = got;
      return s;
    }
    chars_.clear();
    o.decoder_.decode(p, got, &chars_);
    if (got == 0) {
      o.decoder_.finish(&chars_);
      done_ = true;
    }
    o.encoder_.encode(chars_, &out_);
  }
  *data = out_.data();
  *n = out_.size();
  return Status();
}

}  // namespace msgbase
