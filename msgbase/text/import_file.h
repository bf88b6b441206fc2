// The import file that the posting program hands to utiimprt: eleven header lines ending in
// CR LF, the message text, and a last line of the single byte 0xFF. The header is parsed
// strictly and the whole file checked before any of its text is used; the text is then read
// in large pieces, so a text of any size passes in constant memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "msgbase/digest.h"
#include "msgbase/text_source.h"
#include "platform/file.h"

namespace msgbase {

using platform::Status;

constexpr std::size_t kMaxName = 25;  // lines 1 to 3

struct ImportHeader {
  std::string to, from, subject;
  std::int64_t number = 0;
  int year = 0;  // four digits: 00-79 are read as 2000-2079, 80-99 as 1980-1999
  int month = 0, day = 0, hour = 0, minute = 0;
  bool priv = false;
  bool echo = false;
  std::size_t textstart = 0;  // where the text begins, just past "TEXT:" CR LF
};

/// Parses the header lines at the start of `bytes` (`n` of them, the whole file or its
/// head). A failure names the line, e.g. "line 8: expected PRIVATE or PUBLIC".
Status parseheader(const char* bytes, std::size_t n, ImportHeader* h);

/// Turns every CR LF of a text into CR and keeps every other byte (a lone CR or LF, NUL,
/// 0xFF), also when a CR LF is split between two pieces.
class CrLfToCr {
 public:
  /// Converts `n` bytes at `p` in place and returns how many remain.
  std::size_t convert(char* p, std::size_t n);

 private:
  bool lastcr_ = false;
};

/// An import file on disk, checked whole by open(); then the source of its converted text.
class ImportFile : public TextSource {
 public:
  enum class LineEnds { kToCr, kKept };
  /// Whether the reader makes the file's digest: a pass that only looks at the text, such
  /// as the survey of its charset, leaves it to the pass that stores it.
  enum class Digesting { kMade, kSkipped };

  /// The text is read in pieces of at most `buffersize` bytes, its CR LF pairs turned into CR
  /// unless `ends` keeps them (for a text that is not in an ASCII-based charset).
  explicit ImportFile(std::size_t buffersize = std::size_t{1} << 20,
                      LineEnds ends = LineEnds::kToCr, Digesting digesting = Digesting::kMade)
      : buffersize_(buffersize), ends_(ends), digesting_(digesting) {}

  /// Opens `path`, parses its header and checks that it ends with 0xFF CR LF. Failures name
  /// the file and the line. A file of at most kWholeMost bytes is read whole, in one read.
  Status open(const std::string& path);
  /// Makes this a new reader of the text of `from`, which open() opened: the same file, through
  /// the same handle, from its first byte, its header known. A file that `from` read whole is
  /// not read again.
  Status openagain(const ImportFile& from);
  static constexpr std::uint64_t kWholeMost = std::uint64_t{1} << 20;
  const ImportHeader& header() const { return header_; }
  /// The file itself, as platform::File::durableidentity() names it, its birth time (-1 where
  /// the host keeps none) and its size in bytes.
  const std::string& fileid() const { return fileid_; }
  std::int64_t born() const { return born_; }
  std::uint64_t size() const { return size_; }
  /// The digest of every byte of the file; valid once next() has given the end, where the
  /// reader makes it.
  std::uint64_t digest() const;

  Status next(const char** data, std::size_t* n) override;

 private:
  // The file, shared with the readers openagain() makes, so that every pass reads the file
  // that open() checked, whatever has its name since.
  std::shared_ptr<platform::File> file_;
  std::string path_;
  // The whole file, where open() read it so, else its header lines; shared likewise.
  std::shared_ptr<const std::string> whole_;
  std::string head_;
  ImportHeader header_;
  std::string fileid_;
  std::int64_t born_ = -1;
  std::uint64_t size_ = 0;
  Digest digest_;
  Status checkblocks(std::uint64_t at, const char* bytes, std::size_t n);
  Status checkandstart(const char* head);

  static constexpr std::uint64_t kBlock = 4096, kNoBlock = ~std::uint64_t{0};
  std::uint64_t at_ = 0, end_ = 0;
  std::uint64_t zerofrom_ = kNoBlock;
  // Sized by open() to the text when that is shorter, and left uninitialised: mapping and
  // zero-filling a megabyte would cost more than importing a short message.
  std::unique_ptr<char[]> buffer_;
  std::size_t buffersize_;
  LineEnds ends_;
  Digesting digesting_;
  CrLfToCr convert_;
};

}  // namespace msgbase
