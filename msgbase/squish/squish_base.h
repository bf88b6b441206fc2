// A Squish message base on disk: its data and index files, read with every offset checked,
// and the one way this project writes to it, appending a message under the base's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "msgbase/access.h"
#include "msgbase/read_window.h"
#include "msgbase/squish/squish_codec.h"
#include "msgbase/stored_message.h"
#include "msgbase/text_source.h"
#include "platform/file.h"

namespace squish {

struct Message {
  FrameHeader frame;
  Xmsg xmsg;
  std::vector<std::string> kludges;
  std::string text;  // up to the first NUL
};

/// Creates an empty base at `path` (the name without extension) unless its .sqd is there
/// already. Creators take turns through a lock on the first byte of the .sqi, and the .sqd
/// appears in one step, complete.
Status create(const std::string& path, int timeout_ms);

class Base {
 public:
  using Access = msgbase::Access;

  /// Opens the .sqd and .sqi of the base `path` (without extension) and reads the header.
  Status open(const std::string& path, Access access);

  const std::string& path() const { return path_; }
  const BaseHeader& header() const { return header_; }
  /// The highest message number, which is also the number of messages: Squish numbers have
  /// no gaps.
  std::uint32_t highest() const { return header_.num_msg; }

  /// Takes the base's lock, the first byte of the .sqd, waiting at most `timeout_ms`. The
  /// host drops it when this process closes any handle of the .sqd, so nothing else in the
  /// process may open that file while the lock is held. Where another program replaced the
  /// base's files meanwhile, the base is opened again by name first (msgbase::lockbyname()).
  Status lock(int timeout_ms);
  /// After a failed lock(): whether the base's files, replaced meanwhile, could not be opened
  /// again, so that the base is refused as one that cannot be opened.
  bool basefailed() const { return basefailed_; }
  void unlock() { sqd_.unlockfirstbyte(); }
  /// Takes the same byte's lock for reading, shared with other readers and held off by a
  /// writer, and reads the base's state again under it: a reader then sees no append half
  /// done. The base may be open for reading only.
  Status lockshared(int timeout_ms);
  /// Reads the header again under the lock, as another writer may have appended since
  /// open(); puts right what a killed append left (which writes to the base); then checks the
  /// last message before anything is added. A last message that another program is half-way
  /// through adding is refused before anything is written, and busy() tells so.
  Status reread_and_recover();
  /// After a failed reread_and_recover(): whether another program is between the two steps in
  /// which smapi adds a message, releasing the lock between them. Its first step counts the
  /// message in the base header with an index record of frame offset 0 and hash 0xffffffff;
  /// its second writes the frame and the offset. That state ends by itself and is no damage,
  /// unlike a record that is all zero bytes.
  bool busy() const { return busy_; }

  /// The index record of message `number` (1 to highest()).
  Status readindex(std::uint32_t number, IndexRecord* r) const;
  /// Message `number` through its index record, every length checked against the files.
  Status readmessage(std::uint32_t number, Message* m) const;
  /// The same without the text, which is left empty; every length is checked alike.
  Status readhead(std::uint32_t number, Message* m) const;
  /// Of message `number` only what a listing's line shows (see decodeline()), in the room
  /// that `m` has; every length is checked as readhead() checks it.
  Status readline(std::uint32_t number, Message* m) const;
  /// Whether readhead() of message `number` would succeed, and its failure if not, at the cost
  /// of the reads alone: nothing is decoded or kept.
  Status checkhead(std::uint32_t number) const;
  /// With `on`, readindex() and readmessage() read the files through windows of them, for a
  /// walk from the first message to the last: a read a window instead of three a message.
  /// Only while this process writes nothing to the base.
  void readahead(bool on) const;

  /// Appends `m` with the text from `text` (CR line ends, no NUL) as number highest() + 1,
  /// after lock() and reread_and_recover(). Once the message is committed, `announce` runs with
  /// its number while the lock is still held; if anything fails, `announce` included, both
  /// files are put back as they were. It reads and writes only the header, the last frame
  /// and the end of each file: its cost does not grow with the base.
  /// `unexported`, when given, is read once `text` has ended and kept in the frame after the
  /// message (past msg_length, where readers and tossers take nothing). `alongside` and
  /// `record`, when open, are put on disk with the frame and index record, before the commit.
  Status append(const stored::Message& m, msgbase::TextSource* text,
                const std::function<Status(std::uint32_t number)>& announce,
                const std::string* unexported = nullptr, platform::File* alongside = nullptr,
                platform::File* importrecord = nullptr);

  /// One of the base header's counts of its frames and messages: as stored, and as a walk of
  /// the base gives it.
  struct Count {
    const char* name;
    std::uint32_t stored, counted;
  };
  /// Walks the message chain from begin_frame and the free chain from free_frame, within the
  /// file rather than within end_frame, and checks that index record i points at the i-th frame
  /// of the message chain; gives num_msg, high_msg, last_frame, last_free_frame, end_frame and
  /// uid as stored and as walked. Fails where the chains or the index do not hold: what they
  /// say cannot be recounted. Nothing is renumbered.
  Status recount(std::vector<Count>* counts) const;
  /// After lock(): reads the header again and, unless another program is half-way through an
  /// append (busy()), recounts and writes the header with every count as walked, on disk.
  Status repair(std::vector<Count>* counts);

  /// Of the latest `most` messages, the bytes each keeps past its msg_length (at most `limit`
  /// of them), with its number; messages without such bytes or unreadable are passed by.
  Status latest_unexported(std::uint32_t most, std::size_t limit,
                           std::vector<std::pair<std::uint32_t, std::string>>* found) const;

 private:
  Status readstate();
  Status readframe(std::uint32_t at, FrameHeader* f) const;
  Status recover();
  Status check_half_written();
  Status checklast() const;
  enum class Part { kCheck, kLine, kHead, kWhole };
  Status readparts(std::uint32_t number, Part part, Message* m) const;
  Status writebody(const stored::Message& m, msgbase::TextSource* text,
                   const std::string* unexported, FrameHeader* f);
  Status writeframe(std::uint32_t at, const FrameHeader& f);
  Status sync(platform::File* alongside = nullptr, platform::File* importrecord = nullptr);
  Status undo();
  Status unlinkend(FrameHeader* last, bool* cut);

  std::string path_;
  Access access_ = Access::kRead;
  bool basefailed_ = false;  // the last lock() failed on the base, not on another's lock
  platform::File sqd_, sqi_;
  BaseHeader header_;
  std::uint64_t sqdsize_ = 0, sqisize_ = 0;
  mutable msgbase::ReadWindow sqdwindow_, sqiwindow_;
  mutable std::string head_;  // a message's XMSG and control information, kept for the next
  bool busy_ = false;
  bool repairing_ = false;  // opened with kRepair: the counts are not held to the files
};

}  // namespace squish
