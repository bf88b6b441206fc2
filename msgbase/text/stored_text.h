// A message text as utiimprt stores it: read in the charset it was written in, converted to
// the conference's charset and cleaned of what could pass for control lines. All of it in
// pieces, never whole in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "msgbase/config.h"
#include "msgbase/make_message.h"
#include "msgbase/text/charset.h"
#include "msgbase/text/clean_text.h"
#include "msgbase/text/import_file.h"

namespace msgbase {

/// The charsets of a conference: the one it stores and the one that reads a text that is
/// neither valid UTF-8 nor UTF-16.
struct Charsets {
  const Charset* stored = nullptr;
  const Charset* text = nullptr;
};

/// The charsets `conf` uses: its own settings, else the global ones; `charset` defaults to
/// UTF-8, `textcharset` to the conference's charset, or CP437 when that is UTF-8.
Charsets charsetsof(const Config& config, const Conference& conf);

/// How one import file is to be stored, and what storing it will change.
struct TextPlan {
  Conversion conversion;
  AreaKind area = AreaKind::kLocal;
  std::string tearline, origin;     // an echo area's, in the stored charset
  ImportHeader header;              // with the three names in the stored charset
  std::uint64_t namesreplaced = 0;  // characters of the names that the charset lacks
  bool eightbit = false;  // whether the text, a name or the two lines store a byte of 0x80 or above
  std::uint64_t digest = 0;  // of every byte of the import file, made by the survey's pass
};

/// Plans storing the import file at `path`, whose header is `h`. Its text is read once to
/// learn its encoding (a UTF-16 byte order mark, else valid UTF-8, else `charsets.text`) and
/// the file's digest, and
/// once more when only converting it tells whether an 8-bit byte is stored. Each name is read as
/// UTF-8 when it is valid UTF-8, else in `charsets.text`, and cut to kMaxName bytes, a character
/// that would be cut apart dropped whole.
Status plantext(const std::string& path, const ImportHeader& h, const Charsets& charsets,
                AreaKind area, const std::string& tearline, const std::string& origin,
                TextPlan* plan);
/// The same for the import file `file` opened already, whose every pass over the text reads
/// it from memory where open() read it whole.
Status plantext(const ImportFile& file, const ImportHeader& h, const Charsets& charsets,
                AreaKind area, const std::string& tearline, const std::string& origin,
                TextPlan* plan);

/// Gives `m` what the plan decided: the tearline and origin line in the stored charset, and
/// the CHRS kludge of that charset when the plan stores an 8-bit byte.
void applyplan(const TextPlan& plan, Message* m);

/// The text of an import file as `plan` stores it, piece by piece.
class StoredText : public TextSource {
 public:
  explicit StoredText(const TextPlan& plan);
  Status open(const std::string& path);
  /// Reads the text of `from`, which is open, from its start (ImportFile::openagain()).
  Status open(const ImportFile& from);
  Status next(const char** data, std::size_t* n) override;

  /// What the text has shown so far: characters the charset lacks and NUL bytes replaced.
  std::uint64_t replaced() const { return encoder_.replaced(); }
  std::uint64_t nuls() const { return clean_.nuls(); }
  /// The import file the text is read from, which knows its identity but for the digest, and
  /// the plan, which holds that.
  const ImportFile& file() const { return file_; }
  const TextPlan& plan() const { return plan_; }

 private:
  // The converting step, between the import file and the cleaning.
  class Converted : public TextSource {
   public:
    Converted(StoredText* owner) : owner_(owner) {}
    Status next(const char** data, std::size_t* n) override;

   private:
    StoredText* owner_;
    std::u32string chars_;
    std::string out_;
    bool done_ = false, started_ = false;
  };

  const TextPlan& plan_;
  ImportFile file_;
  Decoder decoder_;
  Encoder encoder_;
  Converted converted_;
  CleanText clean_;
};

/// What storing the names and `text` changed, as the lines utiimprt prints for `file`; ""
/// for nothing.
std::string changes(const TextPlan& plan, const StoredText& text, const std::string& file);

}  // namespace msgbase
