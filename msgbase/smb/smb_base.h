// A Synchronet message base on disk: its header, data, index, allocation and hash files,
// read with every offset checked, and the one way this project writes to it, appending a
// message under the base's lock as Synchronet's own programs do, in whichever of its three
// ways of allocating blocks the base uses.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "msgbase/access.h"
#include "msgbase/smb/smb_codec.h"
#include "msgbase/text_source.h"
#include "platform/file.h"

namespace smb {

struct Message {
  IndexRecord index;
  MessageHeader header;
  std::string text;  // the body and tail fields as stored, each without its translation word
  std::string body;  // the body fields alone, as the hash records take them
  // The text is stored LZH-compressed, as Synchronet may store a long one; it is not read
  // here, and text and body are left empty.
  bool compressed = false;
};

/// What a base holds besides the messages its index counts: a header record that no index
/// record points at (the leftover of a writer killed before its commit), or a header block
/// marked used that holds no header.
struct Stray {
  std::uint64_t at = 0;      // offset in the .shd
  std::uint64_t blocks = 1;  // header blocks it takes
  bool header = false;
  std::uint32_t number = 0;  // of the header
};

/// Creates an empty base at `path` (the name without extension) unless its .shd holds a base
/// header already: a .shd, .sdt and .sid, and BASE.ini with the time of creation. Creators
/// take turns through the status lock, as Synchronet's do.
Status create(const std::string& path, std::uint32_t now, int timeout_ms);

class Base {
 public:
  using Access = msgbase::Access;

  /// Opens the .shd, .sdt and .sid of the base `path` (without extension) and reads the
  /// base header.
  Status open(const std::string& path, Access access);

  const std::string& path() const { return path_; }
  const BaseHeader& header() const { return header_; }
  /// The number of the last message ever added: numbers are not reused, and deleting
  /// messages leaves gaps.
  std::uint32_t highest() const { return header_.last_msg; }

  /// Takes the status lock, bytes 0 to 31 of the .shd, as Synchronet does, waiting at most
  /// `timeout_ms` for it and for BASE.lock, the mark of a maintenance program's whole-base
  /// use, to go away; the maps and hash file that an append takes are waited for as long. The host
  /// drops the lock when this process closes any handle of the .shd, so nothing else in the process
  /// may open that file while the lock is held.
  Status lock(int timeout_ms);
  /// Reads the base header again under the lock, as another writer may have appended since
  /// open(), and cuts off what a killed append of ours left past what the base counts.
  Status reread_and_recover();

  /// After lock() and reread_and_recover(): sets the status header's last_msg and puts it on
  /// disk.
  Status setlastmsg(std::uint32_t last);

  /// The `i`th index record (0 to header().total_msgs - 1), in number order.
  Status readindex(std::uint32_t i, IndexRecord* r) const;
  /// The message of index record `r`: its header and text, every length checked. A text
  /// stored compressed is refused, and marks `m` so.
  Status readmessage(const IndexRecord& r, Message* m) const;
  /// The same without the text, which is left empty: what a look at a message costs does not
  /// grow with its text.
  Status readheader(const IndexRecord& r, Message* m) const;
  /// The index record of message `number`, if the index has one.
  Status find(std::uint32_t number, IndexRecord* r, bool* found) const;

  /// The strays among the header blocks from offset `from` on, in file order. `counted` tells
  /// whether the index has a record for what would otherwise be the stray `st`; `sha` is
  /// the header allocation map (empty for a hyper-allocated base).
  Status strays(std::uint64_t from, const std::string& sha,
                const std::function<bool(const Stray& st)>& counted, std::vector<Stray>* out) const;
  /// The header allocation map, "" for a hyper-allocated base or one without the file.
  Status readheadermap(std::string* sha) const;
  /// Every hash record of the .hash, none if there is no such file.
  Status readhashes(std::vector<HashRecord>* out) const;
  /// Of the hash records a message with header `h` and body `body` must have, the sources
  /// (kMessageIdHash ...) that `stored`, its number's records, lacks.
  static std::vector<std::uint8_t> missinghashes(const MessageHeader& h, const std::string& body,
                                                 const std::vector<HashRecord>& stored);

  /// Appends a message with header `h` and the text of `text` (CR line ends, no NUL) as
  /// number highest() + 1, after lock() and reread_and_recover(). Fills in the number, the
  /// data fields, the Message-ID (naming `idhost`) and, when `identity` is given and not
  /// empty once the text has ended, a field that readers pass by holding it. A base that keeps body
  /// checksums refuses a text it holds already. Once the message is committed, `announce` runs with
  /// its number while the lock is still held; if anything fails before, every file is put back as
  /// it was. `alongside` and `record`, when open, are put on disk with the message, before
  /// the commit.
  Status append(MessageHeader h, msgbase::TextSource* text, const std::string& idhost,
                const std::function<Status(std::uint32_t number)>& announce,
                const std::string* identity = nullptr, platform::File* alongside = nullptr,
                platform::File* importrecord = nullptr);

  /// Of the latest `most` messages, the identity field of each that has one, with its number;
  /// their texts are not read.
  Status latestidentities(std::uint32_t most,
                          std::vector<std::pair<std::uint32_t, std::string>>* found) const;

 private:
  Status readstate();
  Status recover();
  Status sweep();
  Status readheaderat(std::uint64_t at, MessageHeader* h, std::uint64_t* length) const;
  Status readbody(Message* m) const;
  Status dropstray(const Stray& st, platform::File* sha);
  Status drophashes(const MessageHeader& h);
  Status refuseduplicate(const std::vector<HashRecord>& hashes, std::uint32_t bodycrc) const;
  Status allocate(std::uint32_t headerblocks, std::uint32_t datablocks, std::uint32_t* at,
                  std::uint32_t* dataat);
  Status addhistory(std::uint32_t bodycrc);
  Status undo();

  std::string path_;
  platform::File shd_, sdt_, sid_;
  platform::File sha_, sda_, hash_;  // open only during an append
  BaseHeader header_;
  std::uint64_t shdsize_ = 0, sdtsize_ = 0, sidsize_ = 0;
  std::uint64_t shasize_ = 0, sdasize_ = 0, hashsize_ = 0;  // as found by an append
  // How long the files besides the .shd are waited for: the wait given to lock().
  int waitms_ = 10000;
};

/// The identity field's type: one that Synchronet leaves unused and every reader passes by.
constexpr std::uint16_t kIdentityField = kUnused;

}  // namespace smb
