#include "msgbase/one_step_file.h"

#include "platform/directory.h"
#include "platform/file.h"

namespace msgbase {

using platform::File;
using platform::Status;

Status write_in_one_step(const std::string& name, const void* bytes, std::size_t n) {
  const std::string temp = name + ".new";
  File f;
  Status s = f.open(temp, File::Mode::kCreate);
  if (s.ok()) s = f.writewhole(bytes, n);
  if (s.ok()) s = f.sync();
  // A failure to close shows in the rename or in the next open.
  (void)f.close();
  if (s.ok()) s = platform::replacefile(temp, name);
  if (s.ok()) s = platform::syncdirectory(platform::parentdirectory(name));
  // A leftover is harmless: the next writer writes the same name over from the start.
  if (!s.ok()) (void)platform::removefile(temp);
  return s;
}

}  // namespace msgbase
