// The base of a conference, whatever its format: one interface that every format implements,
// and the one way the utilities open a conference's base through the table of formats.
//
// What keeps a posting safe when utiimprt is killed at any point, or the machine fails.
// The functions named enforce each point; their comments give the details.
//
//  1. One writer at a time. A JAM or Squish base is written only under its lock, the first
//     byte of the .jhr or .sqd, taken by lock() before recover() and held to the end of the
//     append. A *.MSG area has no lock that tossers know: msgdir::Area::append() takes a
//     number by giving the finished file a name that must be new. Our own appends to it take
//     the first byte of its notes file (msgdir::Area::lock()) for the look for a retried import
//     file and the number, so a retry never races the run it retries. A posting in tavro's
//     process lists the area once, in utihigh; under the lock utiimprt looks only above that
//     listing for what other writers numbered since (msgdir::Area::keeplisting()).
//  2. The MSGID serial first. It is taken before the lock (nextserial(), from utiimprt's
//     takeserial()), since rebuilding it opens and closes bases, which would drop a lock, and
//     is put on disk with the message's own data before the commit (Hooks::alongside), so no
//     message can carry a serial that the disk forgets.
//  3. One commit point. A message exists exactly when JAM's index record for it is written,
//     when the Squish base header counts it, or when its N.msg has its name
//     (jam::Base::append(), squish::Base::append(), msgdir::Area::append()). What comes
//     before is written where nothing refers to it yet, or, as Squish's link from the previous
//     frame, points where no reader looks until the commit, and is on disk before the commit.
//  4. Before the commit a failure is undone: the base is put back as it was (jam::Base::undo(),
//     squish::Base::undo(), the *.MSG temporary file removed).
//  5. After the commit nothing is taken back. What a killed run left unfinished (JAM's counters
//     and announcement, leftover temporary files) is finished by the next append's recover()
//     under the same lock; JAM finds it by the note (.jnl) that append() writes first.
//  6. The tosser hears of every outgoing message at least once, twice only where it may have
//     taken the first news. A toss log format logs the area's tag before the append and again
//     after the commit (utiimprt's appendmessage(); logtoss() never logs a tag twice): a kill
//     before the commit costs only a scan in vain, and a tosser that took the log during the
//     append finds the second tag. echomail.jam gets its line after the commit, under the
//     lock, flushed with the index record; its start is marked in the note (marknote()), and
//     finishrecovered() and announce() look for a cut-short run's line there, or in the whole
//     file, so that it is written once. A message that is to leave is also listed among the
//     unsent (keepunsent(), before its tag and line), and the end of each import writes the
//     tag or line again for a listed message still unsent whose tag or line a tosser's deleting
//     its file took away (retag(), which leaves a base that another writer holds to a later
//     pass, as that writer may be between listing its message and writing its line, and so
//     one that cannot be read for the moment: only a base that was read drops a message).
//  7. A retry posts nothing twice. Each posting writes a line naming its import file and its
//     message into the record beside the base (recordpath(), msgbase/import_record.h) once the
//     text is read, and that line goes to disk in the first flush, with the message's data
//     (Hooks::record, from utiimprt's appendmessage()); a second line, marking it committed,
//     follows the commit and goes to disk with the next posting's first flush. findimport()
//     reads the record from its end, over at most its latest kRecordWindow lines, before
//     anything is appended, and looks for the message by what tossers and packers keep of it.
//     A retry by hand also takes the lock of the import file's directory, which tavro's run
//     shares with the import it starts (platform::DirectoryLock::held()), so it waits for an
//     import of the same file that a killed tavro left running before it looks.
//  8. A power loss at any moment leaves what recover() puts right. Between two flushes the file
//     system may keep any subset of the writes, an append as its size with zeros, and drop a
//     name whose directory was not flushed. So a posting waits twice: once for everything
//     before the commit (JAM's note and the import record among it, Squish's link from the
//     previous frame to the new one, and the directory of a note, record, serial file,
//     echomail.jam or toss log made new), once for the commit and what goes with it (JAM's index
//     record, counters, echomail.jam line and entry in the unsent list together; Squish's base
//     header alone). JAM's note is kept, emptied, between postings and written over whole, so
//     that only the posting that makes it waits for its directory; an empty note is no note,
//     and one that a power loss kept after its posting was whole only makes recover() look at a
//     message that needs nothing. The unsent list's entry need not reach the disk before the
//     line it guards: while any of the second group is not on disk, the note is, and the next
//     import lists the message again as it finishes it (finishrecovered()). JAM's recover()
//     tells from the note which of the second group reached the disk and finishes the message
//     or takes it back whole, its line too (Unfinished::takenback); Squish's takes back a link
//     to a frame the header never counted, so another writer appending before our next run
//     finds the chain whole; echomail.jam and the toss log lose a zero-filled tail before a
//     line is added, and a serial file of NULs is rebuilt.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "msgbase/access.h"
#include "msgbase/config.h"
#include "msgbase/echo_files.h"
#include "msgbase/format.h"
#include "msgbase/message.h"
#include "msgbase/text_source.h"
#include "platform/file.h"

namespace msgbase {

enum class Creation { kOnFirstUse, kNever };

/// What an append does beside writing the message.
struct Hooks {
  /// Runs with the message's number once it is committed, the base's lock still held. The
  /// files it leaves open in `unsynced` (offered only by formats announced through
  /// echomail.jam, nullptr otherwise) are put on disk together with the base's last write.
  std::function<Status(std::uint32_t number, Told* unsynced)> committed;
  /// When open, put on disk with the message, before the commit: the MSGID serial.
  platform::File* alongside = nullptr;
  /// The same for the base's import record (see msgbase/import_record.h).
  platform::File* record = nullptr;
};

/// A message that a killed append had committed, found by recover(), whose announcement that
/// run may not have finished.
struct Unfinished {
  std::uint32_t number = 0;  // 0: none
  bool outgoing = false;     // whether it is to leave the board, as stored
  bool marked = false;       // whether the killed run had begun its echomail.jam line, at `mark`
  std::uint64_t mark = 0;
  /// The number that an append cut short by a power loss had taken before its commit reached
  /// the disk, taken back with the rest of it by recover(); 0 when none. Its number is the next
  /// posting's, so a line that names it must go.
  std::uint32_t takenback = 0;
};

/// A count that a base keeps of its messages, beside them: the value stored, and the value
/// that a recount of the whole base gives.
struct Counter {
  std::string where;  // the part of the base that holds it: "fixed header"
  std::string name;   // as the format calls it: "ActiveMsgs"
  std::uint64_t stored = 0, counted = 0;
};

/// The numbers and identities of the latest messages: what findimport() looks through.
using Identities = std::vector<std::pair<std::uint32_t, std::string>>;

class ConferenceBase {
 public:
  virtual ~ConferenceBase() = default;

  virtual const Format& format() const = 0;
  /// Opens the base at `path`, which exists.
  virtual Status open(const std::string& path, Access access) = 0;
  /// Opens the base at `path`, which exists, to be read now and passed on to an append in the
  /// same posting: a format whose keepforwriting() keeps the files it opened opens them for
  /// writing where the host lets it, and for reading where it does not, so that a base that
  /// cannot be written reads as it would for open(kRead).
  virtual Status openbeforewriting(const std::string& path) { return open(path, Access::kRead); }
  /// After open() for reading, a moment before in the same posting: makes the base ready to be
  /// appended to without opening it again, and says so, where the format can keep what it
  /// read safely; the utilities run in tavro's process pass one base on so.
  virtual bool keepforwriting() { return false; }
  /// The base as its messages' paths are told: the path the configuration gives, the name of
  /// its files without extension, or a directory format's directory.
  virtual const std::string& path() const = 0;

  /// The number a posting asks for is highest() + 1.
  virtual std::int64_t highest() const = 0;
  /// The lowest number a message of the base can have.
  virtual std::int64_t lowest() const = 0;
  /// Visits the number of every message, in order.
  virtual Status numbers(const std::function<Status(std::uint32_t number)>& each) const = 0;
  /// Reads message `number`; its text only with Detail::kWhole.
  virtual Status read(std::uint32_t number, Detail detail, Shown* m) const = 0;
  /// Reads every message as a reader would, and gives one line for each fault: "message N:
  /// what is wrong". `messages` gets how many the base holds. A format that counts its messages
  /// on the way gives `counters` as recount() would, once no fault was found; the others leave
  /// it empty for the caller to recount.
  virtual Status check(std::vector<std::string>* faults, std::size_t* messages,
                       std::vector<Counter>* counters) const = 0;

  /// Whether the format keeps counters of its messages beside them, which other software may
  /// leave out of step.
  virtual bool keepscounters() const { return false; }
  /// Reads every message and gives each counter the base keeps, with what it should hold. A
  /// base damaged beyond its counters (a message that cannot be read, links that do not hold)
  /// fails: its counters cannot be told.
  virtual Status recount(std::vector<Counter>* counters) const {
    counters->clear();
    return Status();
  }
  /// After lock(): reads the base's state again, recounts it as recount() does, and writes each
  /// counter that is out of step and puts it on disk; `counters` gets them all, as recount()
  /// gives them. Where the base is damaged beyond its counters nothing is written.
  virtual Status repair(std::vector<Counter>* counters) { return recount(counters); }

  /// Takes the base's lock, waiting at most `timeout_ms`; a format without one takes its
  /// numbers by other means.
  virtual Status lock(int timeout_ms) = 0;
  virtual void unlock() {}
  /// After a failed lock(): whether it failed on the base, not on another program's lock: a
  /// format that opens the base again when its files were replaced during the wait found them
  /// missing or damaged. Such a base is refused as one that cannot be opened.
  virtual bool lockfailedonbase() const { return false; }
  /// For a reader that must see no append half done: takes the base's lock shared with other
  /// readers, where the format has one that allows it, waiting at most `timeout_ms`, and reads
  /// the base's state again under it. A format without one leaves the base as open() read it.
  virtual Status lockforreading(int) { return Status(); }
  /// After lock(): reads the base's state again and puts right what a killed append left.
  virtual Status recover() = 0;
  /// After a failed recover(): whether it failed because another program is in the middle of
  /// a write that it finishes after letting go of the lock, so that the base is busy, not
  /// damaged (smapi adds a Squish message so).
  virtual bool busy() const { return false; }
  /// After recover(): the message a killed append had committed but maybe not announced.
  virtual Status unfinished(Unfinished* u) const {
    *u = Unfinished();
    return Status();
  }
  /// Keeps `mark` with the append in progress, or with the unfinished one, for a later
  /// recover() to find: where its echomail.jam line began.
  virtual void marknote(std::uint64_t) {}
  /// Forgets the unfinished message once its announcement is done.
  virtual Status endrecovery() { return Status(); }

  /// The file beside the base that records which import file became which message: the
  /// base's path with ".tid" added, or a file of its own in a directory format's directory.
  virtual std::string recordpath() const { return path() + ".tid"; }

  /// Of at most the `most` latest messages, the import file identity each keeps, with its
  /// number; in two or so reads, whatever the size of the base.
  virtual Status latestidentities(std::uint32_t most, Identities* found) const = 0;

  /// Appends `m` with the text from `text`, after lock() and recover(), and gives its number.
  /// `m->identity` is read once the text has ended. A failure before the commit leaves the
  /// base as it was.
  virtual Status append(Message* m, TextSource* text, const Hooks& hooks,
                        std::uint32_t* number) = 0;
};

/// How takebase() failed.
enum class Refusal { kNone, kLocked, kBusy, kDamaged };

/// lock() and recover() within `timeout_ms`, the lock wait: a base that another program is in
/// the middle of (busy()) is let go and tried again until the same wait is over; a stop
/// request ends the wait.
Status takebase(int timeout_ms, ConferenceBase* base, Refusal* refusal);

/// Whether the base of conference `c` is there: its marker file holds something. A marker
/// left empty is a base whose making was cut short, and the next posting makes it.
bool baseexists(const Conference& c);

/// Opens the base of conference `c`. With kOnFirstUse a missing base is created where its
/// format can create one, and for the default place of conference 0 its directories too.
Status openbase(const Config& config, const Conference& c, Access access, Creation creation,
                std::unique_ptr<ConferenceBase>* base);

/// check() for a format whose every message is either readable or damaged: reads each, with
/// `readone` where the format has a cheaper way to tell than read().
Status checkreadable(const ConferenceBase& base, std::vector<std::string>* faults,
                     std::size_t* messages,
                     const std::function<Status(std::uint32_t)>& readone = nullptr);

}  // namespace msgbase
