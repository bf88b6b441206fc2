// utiimprt CONF FILE: adds the message in the import file FILE (current directory) to the
// base of conference CONF, under the base's lock, with the next free message number.
#include <ctime>
#include <string>

#include "msgbase/echo_files.h"
#include "msgbase/import_file.h"
#include "msgbase/import_identity.h"
#include "msgbase/jam_date.h"
#include "msgbase/latest_serial.h"
#include "msgbase/make_message.h"
#include "msgbase/stored_text.h"
#include "msgbase/utilities.h"
#include "msgbase/utility_common.h"
#include "platform/clock.h"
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

// Only a message in an echo area carries a MSGID, so only it takes a serial.
Status takeserial(const Config& config, const Conference& conf, const Clock& clock,
                  std::uint32_t* serial) {
  *serial = 0;
  if (!conf.echo) return Status();
  if (config.serial.empty()) return Status::failure("no place for the MSGID serial file");
  Status s = makeparent(config.serial);
  if (s.ok())
    s = nextserial(
        config.serial, clock.now, config.lockwait_ms,
        [&](std::uint32_t* last) { return latestserial(config, last); }, serial);
  return s;
}

// An echo area message that is to leave the board gets one line in echomail.jam, and its
// area's tag a line in the toss log where one is kept. The toss log comes first: a tag left
// there by a failed posting only makes the tosser scan an area in vain, and a tag is never
// logged twice. The note of the append marks where the echomail.jam line begins, so that a
// run killed around the line, and recovered by the next import, leaves it exactly once.
Status tellmessage(const Config& config, const Conference& conf, const jam::MessageHeader& h,
                   jam::Base* base, const std::uint64_t* tried) {
  if (!conf.echo || !(h.attribute & jam::kTypeEcho) || (h.attribute & jam::kSent)) return Status();
  if (config.echomail.empty()) return Status::failure("no place for echomail.jam");
  Status s;
  if (!config.echotoss.empty()) s = makeparent(config.echotoss);
  if (s.ok() && !config.echotoss.empty())
    s = logtoss(config.echotoss, conf.tag, config.lockwait_ms);
  if (s.ok()) s = makeparent(config.echomail);
  if (s.ok())
    s = announce(config.echomail, conf.base, h.messagenumber, config.lockwait_ms, tried,
                 [base](std::uint64_t at) { base->marknote(at); });
  return s;
}

// A message that a killed run had committed gets what that run did not finish after the
// commit, whatever this run goes on to do.
Status finishrecovered(const Config& config, const Conference& conf, jam::Base* base) {
  if (base->recovered() == 0) return Status();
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

Status appendmessage(const Config& config, const Conference& conf, const std::string& file,
                     jam::Message* m, StoredText* stored, jam::Base* base) {
  Status s = stored->open(file);
  if (!s.ok()) return s;
  IdentifiedText text(stored, &stored->file(), m);
  return base->append(
      m, &text, [&](std::uint32_t) { return tellmessage(config, conf, m->header, base, nullptr); });
}

}  // namespace

int msgbase::utiimprtmain(int argc, char** argv) {
  platform::startup();
  Args args;
  if (Status s = readargs(argc, argv, &args); !s.ok()) return fail(kProg, s, kUsage);
  Config config;
  Conference conf;
  if (Status s = loadconference(args.conf, &config, &conf); !s.ok()) return fail(kProg, s, kConfig);
  ImportFile in;
  if (Status s = in.open(args.file); !s.ok()) return fail(kProg, s, kFile);

  TextPlan text;
  if (Status s = planimport(config, conf, args.file, in.header(), &text); !s.ok())
    return fail(kProg, s, kFile);
  const ImportHeader& h = text.header;

  const Clock clock = readclock(h);
  std::uint32_t serial = 0;
  jam::Message m;
  // The serial is taken before the base is locked: rebuilding a lost serial opens and closes
  // the echo areas' bases, and closing any descriptor of a file drops this process's lock on
  // it. A retry that turns out to be posted already has spent a serial, which costs nothing.
  if (Status s = takeserial(config, conf, clock, &serial); !s.ok()) return fail(kProg, s, kWrite);
  if (Status s = makemessage(h, conf, config, clock, serial, &m); !s.ok())
    return fail(kProg, s, kConfig);
  labelcharset(text, &m);

  jam::Base base;
  if (Status s = openbase(config, conf, jam::Base::Access::kWrite, Creation::kOnFirstUse, &base);
      !s.ok())
    return fail(kProg, s, kBase);
  if (Status s = base.lock(config.lockwait_ms); !s.ok()) return fail(kProg, s, kLocked);
  if (Status s = base.rereadandrecover(); !s.ok()) return fail(kProg, s, kBase);
  if (Status s = finishrecovered(config, conf, &base); !s.ok()) return fail(kProg, s, kWrite);
  std::uint32_t already = 0;
  if (Status s = findimport(base, in, args.file, &already); !s.ok()) return fail(kProg, s, kBase);
  if (already != 0) {
    print("utiimprt: " + args.file + " is in the base already, as number " +
          std::to_string(already) + "\n");
    return kOk;
  }
  StoredText stored(text);
  if (Status s = appendmessage(config, conf, args.file, &m, &stored, &base); !s.ok())
    return fail(kProg, s, kWrite);

  print(changes(text, stored, args.file));
  telllocal(conf, h, m.header.messagenumber);
  if (m.header.messagenumber != h.number)
    print("utiimprt: " + args.file + " asked for number " + std::to_string(h.number) +
          "; the message got number " + std::to_string(m.header.messagenumber) + "\n");
  return kOk;
}
