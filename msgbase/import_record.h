// The record beside a base of which import file became which message, in what a tosser or a
// packer leaves of a message: kept apart from the base, since hpt's rewrite of a header, a
// link of replies or a pack that renumbers the base keeps nothing of ours inside it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/status.h"

namespace msgbase {

/// One line of the record. A posting writes one before its commit, flushed with the message,
/// and a second, marked committed, once the message is in, flushed with the next posting's.
struct Posting {
  bool committed = false;
  std::uint64_t file = 0;     // digest of the import file's durable identity and size
  std::uint64_t content = 0;  // digest of the import file's bytes
  std::uint32_t number = 0;   // the number it took, or was to take before its commit
  std::uint64_t msgid = 0;    // digest of its MSGID, 0 without one
  std::uint64_t names = 0;    // digest of its sender's and receiver's names and its subject
  std::int64_t at = 0;        // when it was written, seconds since 1970
};

/// The most lines that a look through the record reads back, newest first, two for each
/// posting: at least the latest 16384 postings, well over the busiest area's in the time a
/// retry may take, in 4 MiB at most.
constexpr std::size_t kRecordWindow = 32768;

/// The bytes of each line of the record.
constexpr std::size_t kRecordLine = 128;

/// A record that has grown to this size is cut back to its latest kRecordWindow lines, which
/// are all that a look reads: it stays within 16 MiB.
constexpr std::uint64_t kRecordTrimmed = 4 * kRecordWindow * kRecordLine;

/// A look stops at postings written this long before the import file was born: none of them
/// can be of that file, and this much slack allows for a clock set back meanwhile.
constexpr std::int64_t kClockSlack = 3600;

class ImportRecord;

/// The postings of import file `file` in `record`, newest first, among its latest
/// kRecordWindow lines, read back in batches until one holds only postings written more than
/// kClockSlack before `born` (when `born` >= 0). A missing record holds none. The record is
/// read from its end in bounded reads; a line that a power loss left torn or zero-filled is
/// passed by.
platform::Status findpostings(const ImportRecord& record, std::uint64_t file, std::int64_t born,
                              std::vector<Posting>* found);

/// Whether a line newer than `p` in `record`, of another import file, names the number that
/// `p` names: a posting that took the number after `p`'s, so that `p`'s never reached its
/// commit.
platform::Status takenafter(const ImportRecord& record, const Posting& p, bool* taken);

/// The record beside a base, looked through and appended to under the base's lock.
class ImportRecord {
 public:
  /// Opens the record at `path` for findpostings() and takenafter(), where it is there; a
  /// missing record is left missing. It is opened for writing where it may be, so that open()
  /// need not open it again.
  platform::Status look(const std::string& path);
  /// Opens the record at `path` for appending, made empty when missing; a new record's
  /// directory is flushed at once, so that a line flushed into it is not lost with its name. A
  /// record of kRecordTrimmed bytes or more is cut back first.
  platform::Status open(const std::string& path);
  /// Writes `p` after the last whole line, over a torn one; unflushed.
  platform::Status add(const Posting& p);
  platform::File* file() { return &file_; }
  const platform::File& file() const { return file_; }

 private:
  platform::Status trim(const std::string& path, std::uint64_t size);
  platform::File file_;
  bool writable_ = false;
};

}  // namespace msgbase
