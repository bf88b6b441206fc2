// utiimprt CONF FILE: adds the message in the import file FILE (current directory) to the
// base of conference CONF, in its format and under its lock, with the next free message number.
#include <ctime>
#include <memory>
#include <string>

#include "msgbase/conference_base.h"
#include "msgbase/echo_files.h"
#include "msgbase/fault_point.h"
#include "msgbase/import_identity.h"
#include "msgbase/jam/jam_date.h"
#include "msgbase/latest_serial.h"
#include "msgbase/make_message.h"
#include "msgbase/seq_dir.h"
#include "msgbase/text/import_file.h"
#include "msgbase/text/stored_text.h"
#include "msgbase/unsent.h"
#include "platform/clock.h"
#include "platform/dirlock.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "programs/utilities.h"
#include "programs/utility_common.h"

using namespace msgbase;

namespace {

const Usage kAbout = {
    "utiimprt", "CONF FILE",
    "Adds the message in the import file FILE, in the current directory, to conference CONF."};

// The TZUTC tells the offset in force when the message was written, which a change to or
// from summer time since then does not alter. DateWritten is local wall-clock time: the
// moment it names is found by taking off the offset, once more to settle across a change.
Clock readclock(const ImportHeader& h) {
  Clock c;
  const std::time_t now = std::time(nullptr);
  c.now = static_cast<std::uint32_t>(now);
  c.utcoffset = platform::utcoffset(now);
  const std::time_t wall = jamdate(h.year, h.month, h.day, h.hour, h.minute, 0);
  c.writtenoffset =
      platform::utcoffset(wall - platform::utcoffset(wall - platform::utcoffset(wall)));
  return c;
}

// Point 2 of the list in msgbase/conference_base.h.
// Only a message in an echo area carries a MSGID, so only it takes a serial. The serial file
// is left open in `written`, to go to disk with the message's own writes.
Status takeserial(const Config& config, const Conference& conf, const Clock& clock,
                  std::uint32_t* serial, platform::File* written) {
  *serial = 0;
  if (!conf.echo) return Status();
  auto rebuild = [&](std::uint32_t* last) { return latestserial(config, last); };
  // One address has one source of serials: with a SeqDir it alone, shared with Husky's
  // programs; its claim is on disk before it returns.
  if (!config.seqdir.empty()) return takeseqserial(config.seqdir, clock.now, rebuild, serial);
  if (config.serial.empty()) return Status::failure("no place for the MSGID serial file");
  Status s = platform::makeparent(config.serial);
  if (s.ok())
    s = nextserial(config.serial, clock.now, config.lockwait_ms, rebuild, serial, written);
  return s;
}

// The toss log comes first: a tag left there by a failed posting only makes the tosser scan
// an area in vain, and a tag is never logged twice.
Status logarea(const Config& config, const Conference& conf) {
  if (config.echotoss.empty()) return Status();
  Status s = platform::makeparent(config.echotoss);
  if (s.ok()) s = logtoss(config.echotoss, conf.tag, config.lockwait_ms);
  return s;
}

// A committed message that is to leave the board goes into the list of our unsent messages
// before its area's tag goes into the toss log: a tosser that deletes the log while it scans
// may take the tag with it before it has seen the message, and the list is how a later import
// learns to tag it again.
// The list only lets a later import announce again what a tosser took away unseen, so a list
// that cannot be written keeps back neither the tag nor the line: the first such failure of
// the run is kept here and told once the message is in and announced.
Status unlisted;

void listunsent(const Config& config, const Conference& conf, std::uint32_t number,
                std::uint32_t now, platform::File* unsynced = nullptr) {
  Status s = keepunsent(config, conf, number, now, unsynced);
  if (!s.ok() && unlisted.ok()) unlisted = s;
}

Status tagposted(const Config& config, const Conference& conf, std::uint32_t number,
                 std::uint32_t now, platform::File* unsynced = nullptr) {
  listunsent(config, conf, number, now, unsynced);
  faultpoint("listed");
  return logarea(config, conf);
}

// A format whose tosser finds new messages by itself is told to look at once by the touch of
// its semaphore, where the sysop names one; the touch comes after the commit, as the poster's
// own board software does it.
Status touchsemaphore(const Config& config) {
  if (config.echosemaphore.empty()) return Status();
  platform::File f;
  Status s = platform::makeparent(config.echosemaphore);
  if (s.ok()) s = platform::openregular(config.echosemaphore, platform::File::Mode::kCreate, &f);
  if (s.ok()) s = f.setmodifiednow();
  if (s.ok()) s = f.close();
  return s;
}

// A committed message that is to leave the board, in a format announced through
// echomail.jam, gets one line there, and its area's tag a line in the toss log where one is
// kept. The base's note of the append marks where the echomail.jam line begins, so that a run
// killed around the line, and recovered by the next import, leaves it exactly once. With
// `unsynced` the caller puts the line and the message's entry among the unsent on disk, with
// its commit: a power loss that keeps the commit and loses either leaves the base's note,
// by which the next import finishes the message, listing and line alike.
Status announceline(const Config& config, const Conference& conf, std::uint32_t number,
                    std::uint32_t now, ConferenceBase* base, const std::uint64_t* tried,
                    Told* unsynced = nullptr) {
  if (config.echomail.empty()) return Status::failure("no place for echomail.jam");
  Status s = tagposted(config, conf, number, now, unsynced ? &unsynced->listed : nullptr);
  if (s.ok()) s = platform::makeparent(config.echomail);
  if (s.ok())
    s = announce(
        config.echomail, conf.base, number, config.lockwait_ms, tried,
        [base](std::uint64_t at) { base->marknote(at); }, unsynced ? &unsynced->line : nullptr);
  return s;
}

// Point 6 of the list in msgbase/conference_base.h.
// A message that a run cut short had committed gets what that run did not finish after the
// commit, whatever this run goes on to do; one that a power loss took back before its commit
// was on disk is gone, and so goes the echomail.jam line that may name it. Formats announced
// by the toss log alone need nothing here: their messages are tagged before and after the
// commit, and a retry tags them again.
Status finishrecovered(const Config& config, const Conference& conf, std::uint32_t now,
                       ConferenceBase* base) {
  Unfinished u;
  Status s = base->unfinished(&u);
  if (s.ok() && u.takenback != 0 && conf.echo && !config.echomail.empty())
    s = unannounce(config.echomail, conf.base, u.takenback, config.lockwait_ms);
  if (!s.ok() || u.number == 0) return s;
  // Without a mark that survived, the line is looked for in the whole file.
  const std::uint64_t anywhere = ~std::uint64_t{0};
  if (conf.echo && u.outgoing)
    s = announceline(config, conf, u.number, now, base, u.marked ? &u.mark : &anywhere);
  if (s.ok()) s = base->endrecovery();
  return s;
}

// What became of an echo area message that stays on this board.
void tellkept(const Message& m, std::uint32_t number) {
  if (!m.echo || m.outgoing) return;
  print("utiimprt: message " + std::to_string(number) +
        (m.priv ? " is private" : " is not to be echoed") +
        ": it stays on this board, stored as sent\n");
}

// What a retry cannot find in the base is said plainly, with what the run makes of it.
void tellearlier(const std::string& file, const Earlier& earlier) {
  const std::string number = std::to_string(earlier.number);
  if (earlier.kind == Earlier::Kind::kGone)
    print("utiimprt: " + file + " was posted as number " + number +
          ", which the base no longer holds (a packer took it out); it is not posted again\n");
  if (earlier.kind == Earlier::Kind::kUnknown)
    print("utiimprt: " + file + " was being posted as number " + number +
          " when its run ended, and the base has no such message now; nothing tells whether "
          "it was posted and taken out since, so it is taken as not posted, and posted\n");
}

// The text is read in its own charset and stored in the conference's, with the names and an
// echo area's tearline and origin line.
Status planimport(const Config& config, const Conference& conf, const ImportFile& file,
                  const ImportHeader& h, TextPlan* plan) {
  std::string tearline, origin;
  if (conf.echo) echolines(config, &tearline, &origin);
  return plantext(file, h, charsetsof(config, conf), conf.echo ? AreaKind::kEcho : AreaKind::kLocal,
                  tearline, origin, plan);
}

// Points 6 and 7 of the list in msgbase/conference_base.h.
// A message that is to leave the board is announced as its format is: in echomail.jam once it
// is committed; or in the toss log before it is appended, so that a kill anywhere after that
// leaves its area's tag there, and again once it is in the base, since a tosser that took the
// log while the text was being written found nothing new then. A tag stands in the log once
// whatever the retries. The import file's identity goes where tossers do not look (see
// findimport()).
Status appendmessage(const Config& config, const Conference& conf, const ImportFile& file,
                     std::uint32_t now, Message* m, StoredText* stored, platform::File* serialfile,
                     ConferenceBase* base, ImportRecord* looked, std::uint32_t* number) {
  Status s = stored->open(file);
  ImportRecord& record = *looked;
  if (s.ok()) s = record.open(base->recordpath());
  if (!s.ok()) return s;
  const Announcement how = base->format().announcement;
  if (m->outgoing && how == Announcement::kTossLog) s = logarea(config, conf);
  if (!s.ok()) return s;
  // The record's first line for the posting is written once the text is in, and
  // goes to disk with the message; its second is left for the next posting's flush.
  const std::uint32_t next = static_cast<std::uint32_t>(base->highest() + 1);
  EndedText text(stored, [&] {
    m->identity = identityof(stored->file(), stored->plan().digest);
    return record.add(postingof(stored->file(), stored->plan().digest, *m, next, now));
  });
  Hooks hooks;
  hooks.alongside = serialfile;
  hooks.record = record.file();
  if (m->outgoing && how == Announcement::kEchomail)
    hooks.committed = [&](std::uint32_t n, Told* unsynced) {
      return announceline(config, conf, n, now, base, nullptr, unsynced);
    };
  if (m->outgoing && how == Announcement::kNone)
    hooks.committed = [&](std::uint32_t, Told*) { return touchsemaphore(config); };
  if (m->outgoing && how == Announcement::kTossLog)
    hooks.committed = [&](std::uint32_t n, Told*) {
      return tagposted(config, conf, n, now);
    };
  s = base->append(m, &text, hooks, number);
  // The mark only tells a message that a packer took out from one never committed, so a
  // failure to write it leaves the posting reported as what it is: posted.
  if (s.ok()) {
    Posting done = postingof(stored->file(), stored->plan().digest, *m, *number, now);
    done.committed = true;
    (void)record.add(done);
    faultpoint("recorded");
  }
  return s;
}

// Once the message is in, whatever its conference: our earlier messages whose tag or line a
// tosser deleted before it saw them are announced again. The base is let go first, as the
// pass may open it, and closing any descriptor of a file drops this process's lock on it.
Failure announceagain(const Config& config, std::uint32_t now,
                      std::unique_ptr<ConferenceBase>* base) {
  base->reset();
  Status s = retag(config, now);
  if (s.ok()) s = unlisted;
  if (s.ok()) return {};
  return {kWrite,
          Status::failure(s.what(), s.why() + "; the message is in the base, and the next "
                                              "import announces again what this one could not")};
}

// The base that utihigh opened in this posting, where its format can append to it as it is
// (its state is read again under the lock by takebase()), or else the base opened now.
Status openforwriting(const Config& config, const Conference& conf,
                      std::unique_ptr<ConferenceBase>* base) {
  Shared* from = shared();
  std::unique_ptr<ConferenceBase> opened = from ? std::move(from->base) : nullptr;
  if (opened && opened->path() == conf.base && &opened->format() == conf.format &&
      opened->keepforwriting()) {
    *base = std::move(opened);
    return Status();
  }
  // Its handles close before the lock is taken: closing one later would drop it.
  opened.reset();
  return openbase(config, conf, Access::kWrite, Creation::kOnFirstUse, base);
}

// Each step's failure carries the exit status it ends the run with.
Failure postmessage(int argc, char** argv) {
  Args args;
  Config config;
  Conference conf;
  if (Failure f = readcommandline(argc, argv, &args, &config, &conf); f.code) return f;
  // The import file's directory is locked by the tavro run that wrote it for as long as its
  // import runs, even when the run was killed and left the import orphaned. A retry by hand
  // waits there for that import to end, and then finds its message in; an import that such a
  // run starts, or runs in its own process, holds the lock already.
  platform::DirectoryLock lock;
  const std::string dir = platform::parentdirectory(args.file);
  if (!platform::DirectoryLock::held(dir))
    if (Status s = lock.acquire(dir, config.lockwait_ms); !s.ok()) return {kLocked, s};
  faultpoint("directory");
  ImportFile in;
  if (Status s = in.open(args.file); !s.ok()) return {kFile, s};

  TextPlan text;
  if (Status s = planimport(config, conf, in, in.header(), &text); !s.ok()) return {kFile, s};
  const ImportHeader& h = text.header;

  const Clock clock = readclock(h);
  std::uint32_t serial = 0;
  platform::File serialfile;
  Message m;
  // The serial is taken before the base is locked: rebuilding a lost serial opens and closes
  // the echo areas' bases, and closing any descriptor of a file drops this process's lock on
  // it. A retry that turns out to be posted already has spent a serial, which costs nothing.
  if (Status s = takeserial(config, conf, clock, &serial, &serialfile); !s.ok()) return {kWrite, s};
  if (Status s = makemessage(h, conf, config, clock, serial, &m); !s.ok()) return {kConfig, s};
  applyplan(text, &m);

  std::unique_ptr<ConferenceBase> base;
  if (Status s = openforwriting(config, conf, &base); !s.ok()) return {kBase, s};
  Refusal refused = Refusal::kNone;
  if (Status s = takebase(config.lockwait_ms, base.get(), &refused); !s.ok())
    return {refused == Refusal::kDamaged ? kBase : kLocked, s};
  Earlier earlier;
  ImportRecord record;
  if (Status s = record.look(base->recordpath()); !s.ok()) return {kBase, s};
  if (Status s = findimport(*base, record, in, text.digest, &earlier); !s.ok()) return {kBase, s};
  const std::uint32_t already = earlier.kind == Earlier::Kind::kIn ? earlier.number : 0;
  // A retry learns that its message is in before what is left of the announcing, which may
  // fail again as it failed the first time.
  if (already != 0)
    print("utiimprt: " + args.file + " is in the base already, as number " +
          std::to_string(already) + "\n");
  tellearlier(args.file, earlier);
  if (Status s = finishrecovered(config, conf, clock.now, base.get()); !s.ok()) return {kWrite, s};
  // A message that a packer took out was posted all the same, and it is not posted again.
  if (earlier.kind == Earlier::Kind::kGone) return announceagain(config, clock.now, &base);
  if (already != 0) {
    // The run that posted it may have ended before its tag went out after the commit, or a
    // tosser may have taken the log while it wrote; a tag already there is not written twice,
    // nor is the message listed twice among the unsent.
    const Announcement how = base->format().announcement;
    Status s;
    if (m.outgoing && how == Announcement::kTossLog)
      s = tagposted(config, conf, already, clock.now);
    if (m.outgoing && how == Announcement::kEchomail) listunsent(config, conf, already, clock.now);
    if (!s.ok()) return {kWrite, s};
    return announceagain(config, clock.now, &base);
  }
  StoredText stored(text);
  std::uint32_t number = 0;
  if (Status s =
          appendmessage(config, conf, in, clock.now, &m, &stored, &serialfile, base.get(), &record,
                        &number);
      !s.ok())
    return {kWrite, s};

  print(changes(text, stored, args.file));
  tellkept(m, number);
  if (number != h.number)
    print("utiimprt: " + args.file + " asked for number " + std::to_string(h.number) +
          "; the message got number " + std::to_string(number) + "\n");
  return announceagain(config, clock.now, &base);
}

}  // namespace

int msgbase::utiimprtmain(int argc, char** argv) {
  if (int status = 0; helporversion(kAbout, argc, argv, &status)) return status;
  return finish(kAbout, postmessage(argc, argv));
}
