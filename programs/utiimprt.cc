// utiimprt CONF FILE: adds the message in the import file FILE (current directory) to the
// base of conference CONF, in its format and under its lock, with the next free message number.
#include <ctime>
#include <string>

#include "msgbase/conference_base.h"
#include "msgbase/echo_files.h"
#include "msgbase/text/import_file.h"
#include "msgbase/import_identity.h"
#include "msgbase/jam/jam_date.h"
#include "msgbase/latest_serial.h"
#include "msgbase/make_message.h"
#include "msgbase/text/stored_text.h"
#include "programs/utilities.h"
#include "programs/utility_common.h"
#include "platform/clock.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "platform/startup.h"

using namespace msgbase;

namespace {

const char kProg[] = "utiimprt";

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

// Only a message in an echo area carries a MSGID, so only it takes a serial. The serial file
// is left open in `written`, to go to disk with the message's own writes.
Status takeserial(const Config& config, const Conference& conf, const Clock& clock,
                  std::uint32_t* serial, platform::File* written) {
  *serial = 0;
  if (!conf.echo) return Status();
  if (config.serial.empty()) return Status::failure("no place for the MSGID serial file");
  Status s = platform::makeparent(config.serial);
  if (s.ok())
    s = nextserial(
        config.serial, clock.now, config.lockwait_ms,
        [&](std::uint32_t* last) { return latestserial(config, last); }, serial, written);
  return s;
}

// Whether the message is to leave the board: a tosser exports the unsent messages of an echo
// area.
bool outgoing(const Conference& conf, const jam::MessageHeader& h) {
  return conf.echo && (h.attribute & jam::kTypeEcho) && !(h.attribute & jam::kSent);
}

// The toss log comes first: a tag left there by a failed posting only makes the tosser scan
// an area in vain, and a tag is never logged twice.
Status logarea(const Config& config, const Conference& conf) {
  if (config.echotoss.empty()) return Status();
  Status s = platform::makeparent(config.echotoss);
  if (s.ok()) s = logtoss(config.echotoss, conf.tag, config.lockwait_ms);
  return s;
}

// A JAM echo area message that is to leave the board gets one line in echomail.jam, and its
// area's tag a line in the toss log where one is kept. The note of the append marks where the
// echomail.jam line begins, so that a run killed around the line, and recovered by the next
// import, leaves it exactly once. With `unsynced` the caller puts the line on disk.
Status tellmessage(const Config& config, const Conference& conf, const jam::MessageHeader& h,
                   jam::Base* base, const std::uint64_t* tried,
                   platform::File* unsynced = nullptr) {
  if (!outgoing(conf, h)) return Status();
  if (config.echomail.empty()) return Status::failure("no place for echomail.jam");
  Status s = logarea(config, conf);
  if (s.ok()) s = platform::makeparent(config.echomail);
  if (s.ok())
    s = announce(
        config.echomail, conf.base, h.messagenumber, config.lockwait_ms, tried,
        [base](std::uint64_t at) { base->marknote(at); }, unsynced);
  return s;
}

// A message that a killed run had committed into a JAM base gets what that run did not finish
// after the commit, whatever this run goes on to do. The other formats need nothing here: their
// messages are announced by the toss log alone, before the commit.
Status finishrecovered(const Config& config, const Conference& conf, ConferenceBase* any) {
  if (any->format != Format::kJam || any->jam.recovered() == 0) return Status();
  jam::Base* base = &any->jam;
  jam::IndexRecord r;
  jam::Message m;
  std::uint64_t mark = 0;
  const bool marked = base->recoveredmark(&mark);
  Status s = base->readindex(base->recovered(), &r);
  if (s.ok()) s = base->readmessage(r, &m);
  if (s.ok()) s = tellmessage(config, conf, m.header, base, marked ? &mark : nullptr);
  if (s.ok()) s = base->endrecovery();
  return s;
}

// What became of an echo area message that stays on this board.
void telllocal(const Conference& conf, const ImportHeader& h, std::uint32_t number) {
  if (!conf.echo || echoed(conf, h)) return;
  print("utiimprt: message " + std::to_string(number) +
        (h.priv ? " is private" : " is not to be echoed") +
        ": it stays on this board, stored as sent\n");
}

// The text is read in its own charset and stored in the conference's, with the names.
Status planimport(const Config& config, const Conference& conf, const std::string& file,
                  const ImportHeader& h, TextPlan* plan) {
  return plantext(file, h, charsetsof(config, conf), conf.echo ? Area::kEcho : Area::kLocal,
                  conf.echo ? echotrailer(config) : "", plan);
}

// What the message is made of, for every format: the JAM form that makemessage() builds, and
// the same message as the Squish and *.MSG writers take it.
struct Posting {
  jam::Message jam;
  stored::Message stored;
  std::uint32_t number = 0;  // once appended
};

// A Squish or *.MSG echo message is announced in the toss log before it is appended: a kill
// anywhere after that leaves its area's tag there, and the tag is logged once whatever the
// retries. The import file's identity goes where tossers do not look (see findimport()).
Status appendmessage(const Config& config, const Conference& conf, const std::string& file,
                     Posting* p, StoredText* stored, platform::File* serialfile,
                     ConferenceBase* base) {
  Status s = stored->open(file);
  if (!s.ok()) return s;
  if (base->format == Format::kJam) {
    jam::Message* m = &p->jam;
    IdentifiedText text(stored, &stored->file(), [m](const std::string& identity) {
      m->subfields.push_back(jam::Subfield{kImportIdentity, 0, identity});
    });
    s = base->jam.append(
        m, &text,
        [&](std::uint32_t, platform::File* unsynced) {
          return tellmessage(config, conf, m->header, &base->jam, nullptr, unsynced);
        },
        serialfile);
    p->number = m->header.messagenumber;
    return s;
  }
  if (outgoing(conf, p->jam.header)) s = logarea(config, conf);
  if (!s.ok()) return s;
  std::string identity;
  IdentifiedText text(stored, &stored->file(),
                      [&identity](const std::string& id) { identity = id; });
  auto numbered = [p](std::uint32_t number) {
    p->number = number;
    return Status();
  };
  if (base->format == Format::kSquish)
    return base->squish.append(p->stored, &text, numbered, &identity, serialfile);
  return base->msg.append(p->stored, &text, numbered, &identity, serialfile);
}

// Each step's failure carries the exit status it ends the run with.
Failure work(int argc, char** argv) {
  Args args;
  Config config;
  Conference conf;
  if (Failure f = readconference(argc, argv, &args, &config, &conf); f.code) return f;
  ImportFile in;
  if (Status s = in.open(args.file); !s.ok()) return {kFile, s};

  TextPlan text;
  if (Status s = planimport(config, conf, args.file, in.header(), &text); !s.ok())
    return {kFile, s};
  const ImportHeader& h = text.header;

  const Clock clock = readclock(h);
  std::uint32_t serial = 0;
  platform::File serialfile;
  Posting p;
  // The serial is taken before the base is locked: rebuilding a lost serial opens and closes
  // the echo areas' bases, and closing any descriptor of a file drops this process's lock on
  // it. A retry that turns out to be posted already has spent a serial, which costs nothing.
  if (Status s = takeserial(config, conf, clock, &serial, &serialfile); !s.ok()) return {kWrite, s};
  if (Status s = makemessage(h, conf, config, clock, serial, &p.jam); !s.ok()) return {kConfig, s};
  labelcharset(text, &p.jam);
  p.stored = storedmessage(p.jam, h, clock, config);

  ConferenceBase base;
  if (Status s = openbase(config, conf, Access::kWrite, Creation::kOnFirstUse, &base); !s.ok())
    return {kBase, s};
  if (Status s = lockbase(config.lockwait_ms, &base); !s.ok()) return {kLocked, s};
  if (Status s = recoverbase(&base); !s.ok()) return {kBase, s};
  if (Status s = finishrecovered(config, conf, &base); !s.ok()) return {kWrite, s};
  std::uint32_t already = 0;
  if (Status s = findimport(base, in, args.file, &already); !s.ok()) return {kBase, s};
  if (already != 0) {
    print("utiimprt: " + args.file + " is in the base already, as number " +
          std::to_string(already) + "\n");
    return {};
  }
  StoredText stored(text);
  if (Status s = appendmessage(config, conf, args.file, &p, &stored, &serialfile, &base); !s.ok())
    return {kWrite, s};

  print(changes(text, stored, args.file));
  telllocal(conf, h, p.number);
  if (p.number != h.number)
    print("utiimprt: " + args.file + " asked for number " + std::to_string(h.number) +
          "; the message got number " + std::to_string(p.number) + "\n");
  return {};
}

}  // namespace

int msgbase::utiimprtmain(int argc, char** argv) {
  platform::startup();
  return finish(kProg, work(argc, argv));
}
