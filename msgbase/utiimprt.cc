// utiimprt CONF FILE: adds the message in the import file FILE (current directory) to the
// base of conference CONF, under the base's lock, with the next free message number.
#include <ctime>
#include <string>

#include "msgbase/echo_files.h"
#include "msgbase/import_file.h"
#include "msgbase/jam_date.h"
#include "msgbase/latest_serial.h"
#include "msgbase/make_message.h"
#include "msgbase/same_message.h"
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

// An echo area message that is to leave the board gets a line in echomail.jam, and its
// area's tag a line in the toss log where one is kept. The toss log comes first: a tag left
// there by a failed posting only makes the tosser scan an area in vain.
Status tellmessage(const Config& config, const Conference& conf, const ImportHeader& h,
                   std::uint32_t number) {
  if (!echoed(conf, h)) return Status();
  if (config.echomail.empty()) return Status::failure("no place for echomail.jam");
  Status s;
  if (!config.echotoss.empty()) s = makeparent(config.echotoss);
  if (s.ok() && !config.echotoss.empty())
    s = logtoss(config.echotoss, conf.tag, config.lockwait_ms);
  if (s.ok()) s = makeparent(config.echomail);
  if (s.ok()) s = announce(config.echomail, conf.base, number, config.lockwait_ms);
  return s;
}

// What became of an echo area message that stays on this board.
void telllocal(const Conference& conf, const ImportHeader& h, std::uint32_t number) {
  if (!conf.echo || echoed(conf, h)) return;
  print("utiimprt: message " + std::to_string(number) +
        (h.priv ? " is private" : " is not to be echoed") +
        ": it stays on this board, stored as sent\n");
}

Status appendmessage(const Config& config, const Conference& conf, const ImportHeader& h,
                     jam::Message* m, ImportFile* in, jam::Base* base) {
  TrailedText text(in, conf.echo ? echotrailer(config) : "");
  return base->append(m, &text,
                      [&](std::uint32_t number) { return tellmessage(config, conf, h, number); });
}

// A run killed after its message was in the base ended with a failure, and the same import
// file (tavro keeps it then) may come again. When it holds the message that rereadandrecover()
// found committed, that message is not posted a second time.
Status alreadyin(const Config& config, const Conference& conf, const std::string& file,
                 const jam::Message& m, const jam::Base& base, bool* same) {
  *same = false;
  if (base.recovered() == 0) return Status();
  ImportFile again;
  Status s = again.open(file);
  if (!s.ok()) return s;
  TrailedText text(&again, conf.echo ? echotrailer(config) : "");
  return samemessage(base, base.recovered(), m, &text, same);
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

  const Clock clock = readclock(in.header());
  std::uint32_t serial = 0;
  jam::Message m;
  if (Status s = takeserial(config, conf, clock, &serial); !s.ok()) return fail(kProg, s, kWrite);
  if (Status s = makemessage(in.header(), conf, config, clock, serial, &m); !s.ok())
    return fail(kProg, s, kConfig);

  jam::Base base;
  if (Status s = openbase(config, conf, jam::Base::Access::kWrite, Creation::kOnFirstUse, &base);
      !s.ok())
    return fail(kProg, s, kBase);
  if (Status s = base.lock(config.lockwait_ms); !s.ok()) return fail(kProg, s, kLocked);
  if (Status s = base.rereadandrecover(); !s.ok()) return fail(kProg, s, kBase);
  bool same = false;
  if (Status s = alreadyin(config, conf, args.file, m, base, &same); !s.ok())
    return fail(kProg, s, kBase);
  if (same) {
    if (Status s = tellmessage(config, conf, in.header(), base.recovered()); !s.ok())
      return fail(kProg, s, kWrite);
    print("utiimprt: " + args.file + " is in the base already, as number " +
          std::to_string(base.recovered()) + "\n");
    return kOk;
  }
  if (Status s = appendmessage(config, conf, in.header(), &m, &in, &base); !s.ok())
    return fail(kProg, s, kWrite);

  telllocal(conf, in.header(), m.header.messagenumber);
  if (m.header.messagenumber != in.header().number)
    print("utiimprt: " + args.file + " asked for number " + std::to_string(in.header().number) +
          "; the message got number " + std::to_string(m.header.messagenumber) + "\n");
  return kOk;
}
