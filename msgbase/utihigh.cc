// utihigh CONF FILE: writes the highest message number of conference CONF, followed by
// CR LF, as the whole content of FILE in the current directory.
#include <string>

#include "msgbase/utility_common.h"
#include "platform/file.h"

using namespace msgbase;

namespace {

const char kProg[] = "utihigh";

Status writehigh(const std::string& name, std::int64_t highest) {
  const std::string text = std::to_string(highest) + "\r\n";
  platform::File f;
  Status s = f.open(name, platform::File::Mode::kCreate);
  if (s.ok() && !f.isregular()) s = Status::failure(name + ": not a regular file");
  if (s.ok()) s = f.writewhole(text.data(), text.size());
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  if (Status s = readargs(argc, argv, &args); !s.ok()) return fail(kProg, s, kUsage);
  Config config;
  Conference conf;
  if (Status s = loadconference(args.conf, &config, &conf); !s.ok()) return fail(kProg, s, kConfig);
  jam::Base base;
  if (Status s = openbase(config, conf, jam::Base::Access::kRead, Creation::kOnFirstUse, &base);
      !s.ok())
    return fail(kProg, s, kBase);
  if (Status s = writehigh(args.file, base.highest()); !s.ok()) return fail(kProg, s, kFile);
  return kOk;
}
