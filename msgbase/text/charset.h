// The character sets a conference can store, named as in the CHRS kludge, and converting
// texts between them piece by piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/charset.h"
#include "platform/status.h"

namespace msgbase {

using platform::Status;

struct Charset {
  const char* name;   // the CHRS identifier, also the setting's value
  int level;          // the CHRS level
  unsigned codepage;  // the host's code page, 0 for UTF-8
};

/// The charset called `name` (case as in the table: "UTF-8", "CP437", "LATIN-1", ...), or
/// nullptr.
const Charset* findcharset(const std::string& name);

/// The charset of the host's code page `codepage` (0 for UTF-8), or nullptr.
const Charset* findcodepage(unsigned codepage);

/// The names findcharset() knows, for an error message: "UTF-8, CP437, ...".
std::string charsetnames();

/// Whether `n` bytes at `p` hold a byte of 0x80 or above.
bool eightbit(const char* p, std::size_t n);

/// Tells whether a text fed in pieces is valid UTF-8.
class Utf8Check {
 public:
  void feed(const char* p, std::size_t n);
  bool valid() const { return valid_ && need_ == 0; }
  /// Valid but for a last sequence that the end cuts short, as a name cut at a byte limit
  /// may end.
  bool validcut() const { return valid_; }
  /// Whether a byte of 0x80 or above was fed: always so once the text is found invalid.
  bool eightbit() const { return eightbit_; }

 private:
  bool valid_ = true, eightbit_ = false;
  int need_ = 0;               // continuation bytes still to come
  char32_t min_ = 0, cp_ = 0;  // the least value the sequence may have, its value so far
};

/// How a text's bytes are read.
enum class Encoding { kUtf8, kUtf16Le, kUtf16Be, kTable };

/// Reads bytes of one encoding as characters, keeping what a piece ends inside for the next.
/// UTF-16 arrives as tavro writes a text: with a CR byte put before every LF byte. That CR
/// stands where a low byte belongs and is taken out again; the line ends CR LF, LF and CR are
/// all read as CR, as for every other text. A leading byte order mark is dropped.
class Decoder {
 public:
  Decoder(Encoding e, const platform::ByteTable* table) : encoding_(e), table_(table) {}
  /// Appends the characters of `n` bytes at `p` to `out`; an invalid sequence gives kNoChar.
  void decode(const char* p, std::size_t n, std::u32string* out);
  /// Appends what the end of the text completes.
  void finish(std::u32string* out);
  /// Whether no character is begun, so that ASCII bytes next stand for themselves.
  bool idle() const { return need_ == 0 && !havehalf_ && !heldcr_ && high_ == 0; }

 private:
  void half16(unsigned char b, std::u32string* out);
  void unit(char32_t u, std::u32string* out);
  void put(char32_t c, std::u32string* out);

  Encoding encoding_;
  const platform::ByteTable* table_;
  bool started_ = false;
  // UTF-8
  int need_ = 0;
  char32_t min_ = 0, cp_ = 0;
  // UTF-16
  unsigned char half_ = 0;
  bool havehalf_ = false, heldcr_ = false, lastcr_ = false;
  char32_t high_ = 0;  // a high surrogate waiting for its low one
};

/// Writes characters in one charset; a character it lacks becomes '?', and is counted.
class Encoder {
 public:
  /// `table` is the target's byte table, nullptr for UTF-8.
  explicit Encoder(const platform::ByteTable* table);
  void encode(const std::u32string& in, std::string* out);
  std::uint64_t replaced() const { return replaced_; }

 private:
  const platform::ByteTable* table_;
  // The byte 0x80 to 0xff of each character of the Basic Multilingual Plane, or 0: the 8-bit
  // charsets have none beyond it.
  std::vector<unsigned char> upper_;
  std::uint64_t replaced_ = 0;
};

/// Both tables a conversion needs, loaded from the host.
struct Conversion {
  const Charset* from = nullptr;  // nullptr: UTF-8 or UTF-16, by `encoding`
  const Charset* to = nullptr;
  Encoding encoding = Encoding::kUtf8;
  platform::ByteTable fromtable{}, totable{};
  bool ascii = true;  // whether both sides keep the ASCII bytes as they are
  /// Whether bytes pass unchanged: the same 8-bit charset on both sides.
  bool same() const { return encoding == Encoding::kTable && from == to; }
};

/// Loads the tables for reading `encoding` (`from` when that is kTable) and storing `to`.
Status prepare(Encoding encoding, const Charset* from, const Charset* to, Conversion* c);

/// `text` as it is stored: read as UTF-8 when it is valid UTF-8 (when it is `max` bytes long,
/// it may end in a character cut short), else as `textcharset`, and written in `to`, at
/// most `max` bytes, a character that does not fit dropped whole.
Status convertfield(const std::string& text, const Charset* textcharset, const Charset* to,
                    std::size_t max, std::string* out, std::uint64_t* replaced);

}  // namespace msgbase
