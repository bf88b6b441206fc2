// utihigh CONF FILE: writes the highest message number of conference CONF, followed by
// CR LF, as the whole content of FILE in the current directory.
#include <memory>
#include <string>

#include "msgbase/conference_base.h"
#include "platform/file.h"
#include "programs/utilities.h"
#include "programs/utility_common.h"

using namespace msgbase;

namespace {

const Usage kAbout = {
    "utihigh", "CONF FILE",
    "Writes the highest message number of conference CONF into FILE in the current directory."};

// An existing FILE is replaced only when it is a regular file; what it is otherwise (a
// link, a directory, a device) is left alone and named in the failure.
Status checkreplaceable(const std::string& name) {
  if (!platform::pathexists(name)) return Status();
  platform::File f;
  return platform::openregular(name, platform::File::Mode::kReadWrite, &f);
}

// FILE appears complete, in one rename, or not at all: a reader never meets a part of the
// number. No flush: FILE is read and deleted by the caller a moment later, and a crash of
// the machine in between ends that posting anyway.
Status writehigh(const std::string& name, std::int64_t highest) {
  const std::string text = std::to_string(highest) + "\r\n";
  Status s = checkreplaceable(name);
  if (!s.ok()) return s;
  platform::File f;
  std::string temp;
  s = platform::createtemporary(name, &f, &temp);
  if (!s.ok()) return s;
  s = f.writeat(0, text.data(), text.size());
  if (s.ok()) s = f.close();
  if (s.ok()) s = platform::replacefile(temp, name);
  if (!s.ok()) {
    // The failure is what is reported; these clean-ups are all that can still be done.
    (void)f.close();
    (void)platform::removefile(temp);
    // An older FILE would hand the caller a number from before; no FILE tells it plainly.
    (void)platform::removefile(name);
  }
  return s;
}

Failure reporthighest(int argc, char** argv) {
  Args args;
  Config config;
  Conference conf;
  if (Failure f = readcommandline(argc, argv, &args, &config, &conf); f.code) return f;
  std::unique_ptr<ConferenceBase> base;
  // In tavro's process the import follows, and may append to the base as opened here.
  const Access access = shared() ? Access::kReadBeforeWrite : Access::kRead;
  if (Status s = openbase(config, conf, access, Creation::kOnFirstUse, &base); !s.ok())
    return {kBase, s};
  Status s = writehigh(args.file, base->highest());
  // The import that follows in this posting takes the base on, as it stands.
  if (Shared* to = shared(); s.ok() && to) to->base = std::move(base);
  return failure(kFile, s);
}

}  // namespace

int msgbase::utihighmain(int argc, char** argv) {
  if (int status = 0; helporversion(kAbout, argc, argv, &status)) return status;
  return finish(kAbout, reporthighest(argc, argv));
}
