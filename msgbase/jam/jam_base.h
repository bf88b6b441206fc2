// A JAM message base on disk: its four files, read with every offset checked, and the one
// way this project writes to it, appending a message under the base's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "msgbase/access.h"
#include "msgbase/echo_files.h"
#include "msgbase/jam/jam_codec.h"
#include "msgbase/read_window.h"
#include "msgbase/text_source.h"
#include "platform/file.h"

namespace jam {

using msgbase::TextSource;

struct Message {
  MessageHeader header;
  std::vector<Subfield> subfields;
};

/// Creates an empty base at `path` (the name without extension) unless its .jhr is there
/// already. Creators take turns through a lock on the .jlr, and the .jhr appears in one
/// step, complete, so a reader never meets a half-made base.
Status create(const std::string& path, std::uint32_t datecreated, int timeout_ms);

class Base {
 public:
  using Access = msgbase::Access;

  /// Opens the .jhr, .jdt and .jdx of the base `path` (without extension) and reads the
  /// fixed header. The lastread file is left alone: nothing here reads it, and a base that
  /// another program made may have none.
  Status open(const std::string& path, Access access);

  const std::string& path() const { return path_; }
  const FixedHeader& fixed() const { return fixed_; }
  /// The number of index records, deleted slots included.
  std::uint32_t count() const { return static_cast<std::uint32_t>(jdxsize_ / kIndexRecordSize); }
  /// The highest message number; BaseMsgNum - 1 when the base holds none.
  std::int64_t highest() const { return std::int64_t{fixed_.basemsgnum} + count() - 1; }

  /// Takes the base's lock (the first byte of the .jhr), waiting at most `timeout_ms`. Where
  /// another program replaced the base's files meanwhile, the base is opened again by name
  /// first (msgbase::lockbyname()).
  Status lock(int timeout_ms);
  /// After a failed lock(): whether the base's files, replaced meanwhile, could not be opened
  /// again, so that the base is refused as one that cannot be opened.
  bool basefailed() const { return basefailed_; }
  /// Takes the same byte's lock for reading, shared with other readers and held off by a
  /// writer, and reads the base's state again under it: a reader then sees no append half
  /// done. The base may be open for reading only.
  Status lockshared(int timeout_ms);
  /// Reads the fixed header and file sizes again under the lock, as another writer may have
  /// appended since open(); finishes or takes back an append that was killed, which writes
  /// to the base; then checks the last index record before anything is added.
  Status reread_and_recover();

  /// The index record of message `number`; a number outside the base is refused.
  Status readindex(std::uint32_t number, IndexRecord* r) const;
  /// The header and subfields that `r` points at, every length checked against the files.
  Status readmessage(const IndexRecord& r, Message* m) const;
  /// As readmessage(), with the same checks, but the subfields are left where they were read:
  /// `*fields` points at SubfieldLen bytes of them, there until the next read of the base.
  Status readheader(const IndexRecord& r, MessageHeader* h, const std::uint8_t** fields) const;
  Status readtext(const MessageHeader& h, std::string* text) const;
  /// Reads `n` bytes of the text of `h`, from byte `at` of that text.
  Status readtextpart(const MessageHeader& h, std::uint64_t at, char* out, std::size_t n) const;
  /// With `on`, readindex(), readmessage() and readheader() read the index and the headers
  /// through windows of those files, for a walk from the first message to the last: a read a
  /// window instead of three a message. Only while this process writes nothing to the base.
  void readahead(bool on) const;

  /// Of the latest messages, at most `most` of them, whose headers lie within the last
  /// `window` bytes of the .jhr, the data of the first subfield `loid` of each that has one,
  /// with its number: two reads whatever the size of the base. Deleted slots and headers
  /// outside the window or unreadable are passed by.
  Status latestsubfields(std::uint32_t most, std::size_t window, std::uint16_t loid,
                         std::vector<std::pair<std::uint32_t, std::string>>* found) const;

  /// After reread_and_recover(): the number of a message that a killed append had committed
  /// (its counters are now right), or 0. Its note stays until endrecovery(), so that what
  /// the caller does for it after the commit (announcing it) can be done exactly once too.
  std::uint32_t recovered() const { return recovered_; }
  /// After rereadandrecover(): the number that an append cut short by a power loss had taken
  /// before its index record reached the disk, now taken back with the rest of it, or 0. A
  /// line of the tosser's that names it names a message that is not there.
  std::uint32_t takenback() const { return takenback_; }
  /// What the killed append's caller had put in the note with marknote(), if anything.
  bool recoveredmark(std::uint64_t* mark) const {
    *mark = recoveredmark_;
    return hasrecoveredmark_;
  }
  /// Puts `mark` in the note of the append in progress (from inside `announce`) or of the
  /// recovered one, for a later recovery to find: where a step after the commit began.
  void marknote(std::uint64_t mark);
  /// Empties the note of the recovered message once the caller is done with it.
  Status endrecovery();

  /// After lock() and reread_and_recover(): sets ActiveMsgs to `active`, counting the change in
  /// ModCounter, and puts the fixed header on disk.
  Status setactive(std::uint32_t active);

  /// Appends `m` with the text from `text`, after lock() and reread_and_recover(). Fills in the
  /// number, SubfieldLen, text offset and length of `m`. The subfields are encoded only once
  /// `text` has ended, so a source may complete them then. `alongside` and `record`, when
  /// open, are put on disk with the text and header, before the commit. Once the message is
  /// committed, `announce` runs with its number while the lock is still held (it may tell a
  /// tosser); the files it leaves open in its second argument are put on disk together with
  /// the index record. A failure before the commit puts every file back as it was; one after it (the flush of
  /// the index record, the counters, `announce`) leaves the committed message and the note, so
  /// that the next import into the base finishes it, and says so.
  using Announce = std::function<Status(std::uint32_t number, msgbase::Told* unsynced)>;
  Status append(Message* m, TextSource* text, const Announce& announce,
                platform::File* alongside = nullptr, platform::File* record = nullptr);

 private:
  Status readstate();
  // The fixed header, read and checked against the sizes already taken.
  Status readheader();
  std::string notepath() const;
  Status writenote(bool* made);
  Status clearnote();
  Status recover();
  Status checklast() const;
  bool committedat(std::uint64_t jdx, std::uint64_t jhr, std::uint64_t jdt) const;
  // Whether the index holds a record of zeros at byte `jdx`, whatever follows it.
  // How many active messages the index holds after the record at byte `jdx`, where they are
  // few enough to read and the base is numbered as in `before`.
  bool activeafter(const FixedHeader& before, std::uint64_t jdx, std::uint64_t* active) const;
  bool zeroindexedat(std::uint64_t jdx) const;
  bool nothingindexedat(std::uint64_t jdx) const;
  bool uncounted(const FixedHeader& before, std::uint64_t jdx) const;
  Status writetext(TextSource* text, MessageHeader* h);
  Status writeheader(Message* m);
  static FixedHeader countedone(FixedHeader h);
  Status writeindex(const Message& m);
  Status writecounters();
  Status undo();

  std::string path_;
  Access access_ = Access::kRead;
  bool basefailed_ = false;  // the last lock() failed on the base, not on another's lock
  platform::File jhr_, jdt_, jdx_;
  FixedHeader fixed_;
  std::uint8_t fixedbytes_[kFixedHeaderSize] = {};  // as read, for putting back
  std::uint64_t jhrsize_ = 0, jdtsize_ = 0, jdxsize_ = 0;
  std::uint64_t headerat_ = 0;
  platform::File note_;
  std::uint32_t recovered_ = 0, takenback_ = 0;
  std::uint64_t recoveredmark_ = 0;
  bool hasrecoveredmark_ = false;
  mutable msgbase::ReadWindow jdxwindow_, jhrwindow_;
};

}  // namespace jam
