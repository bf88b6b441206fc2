// A *.MSG area on disk: a directory with one file per message, "N.msg". Read with every
// length checked; written the one way this project writes to it, appending a message under
// the next free number.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "msgbase/access.h"
#include "msgbase/msgdir/msg_codec.h"
#include "msgbase/stored_message.h"
#include "msgbase/text_source.h"
#include "platform/file.h"

namespace msgdir {

struct Message {
  Header header;
  std::vector<std::string> kludges;
  std::string text;  // after the kludges, up to the first NUL
};

/// The start of the names of the files an append writes before it gives them a number; no
/// reader of the format takes them for messages.
extern const char kTemporaryPrefix[];
/// The name of the file in the area that keeps what appends were given as `unexported`.
extern const char kNotesName[];

class Area {
 public:
  using Access = msgbase::Access;

  /// Opens the area `dir`, which must exist, and lists it for the highest number; both
  /// kinds of access open it alike, as no file stays open between the calls. The
  /// listing reads every name in the directory once and opens none of the files: it costs
  /// what the directory's size does, and the format keeps its numbers nowhere else.
  Status open(const std::string& dir, Access access);
  /// Takes the area `dir` without listing it, for a writer whose reread_and_recover() comes
  /// next: that listing is the one its append needs, and a directory that is not there fails
  /// it as it would fail open().
  void attach(const std::string& dir) {
    dir_ = dir;
    highest_ = 0;
    temporaries_.clear();
    kept_ = false;
  }

  const std::string& dir() const { return dir_; }
  /// The highest N of the N.msg files; 0 when there are none.
  std::uint32_t highest() const { return highest_; }

  /// Takes the area's lock, waiting at most `timeout_ms`: the first byte of the notes file,
  /// made when missing. Every utiimprt of the area holds it from before it looks for its
  /// import file among the latest messages until its message has a number; tossers and other
  /// writers do not know it, which the naming of the files in one step allows.
  Status lock(int timeout_ms);

  /// Lists the directory again, as another writer may have added since open(), and removes
  /// what killed appends left: temporary files that no running append holds.
  Status reread_and_recover();

  /// Makes the next reread_and_recover() build on the listing that open() made a moment ago,
  /// in the same posting, instead of listing again: it then looks only for the numbers that
  /// other writers gave since, upwards from highest(). Writers of the format take the highest
  /// number + 1, which is what this finds; a file given a number above a free one in between
  /// (a sysop's copy) is missed, as it is by a listing that a writer makes just before it.
  void keeplisting() { kept_ = true; }

  /// The message in N.msg (or N.MSG), every length checked.
  Status readmessage(std::uint32_t number, Message* m) const;

  /// Appends `m` with the text from `text` (CR line ends, no NUL) under the lowest free
  /// number above highest() and 1: 1.msg is where tossers keep their high-water mark. The
  /// format has no lock of its own: the number is taken by giving the finished file its name
  /// in one step that fails when the name exists, and the next number is tried then. Once the
  /// message is there, `announce` runs with its number; if anything fails, `announce`
  /// included, the area is left as it was. Beyond the listing, the cost does not grow with
  /// the area. Before `announce`, the file under the number is checked to be still the one
  /// written: a tosser that writes its own N.msg over it fails the append, and the message,
  /// lost, is neither reported posted nor announced.
  ///
  /// `unexported`, when given, is read once `text` has ended and kept in the area's notes
  /// (kNotesName), a file that no tosser reads, before the message gets its number. It holds
  /// no tab or line end. `alongside` and `record`, when open, are put on disk with the
  /// message's file and its note, in one wait, before it gets its number.
  Status append(const stored::Message& m, msgbase::TextSource* text,
                const std::function<Status(std::uint32_t number)>& announce,
                const std::string* unexported = nullptr, platform::File* alongside = nullptr,
                platform::File* record = nullptr);

  /// Of the latest `most` messages, what each keeps in the notes, with its number; messages
  /// without a note are passed by. It reads the notes, which stay small, and the headers of at
  /// most `most` files.
  Status latest_unexported(std::uint32_t most,
                           std::vector<std::pair<std::uint32_t, std::string>>* found) const;

 private:
  Status list();
  void topup();
  Status opennotes(platform::File* own, platform::File** notes);
  Status note(const platform::File& message, const std::string& head,
              const std::string& unexported, platform::File* own, platform::File** notes);
  /// `head` gets the header and kludges written, `size` the file's size.
  Status writetemporary(const stored::Message& m, msgbase::TextSource* text, platform::File* f,
                        std::string* head, std::uint64_t* size);
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
  std::uint32_t highest_ = 0;
  // The temporary files that open() found, and whether reread_and_recover() keeps that
  // listing (keeplisting()).
  std::vector<std::string> temporaries_;
  bool kept_ = false;
  platform::File notes_;  // open, and locked, from lock() on
};

}  // namespace msgdir
