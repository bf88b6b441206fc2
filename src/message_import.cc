#include "src/message_import.h"

#include "platform/file.h"
#include "src/import_file.h"
#include "src/launcher.h"

namespace tavro {

bool importmessage(const std::string& confid) {
  // TAVRO.MSG goes to disk only when it stays behind for a retry. On success UTIIMPRT has
  // read it from memory and put the message on disk itself, so flushing it first would only
  // wait for a disk write of a file that is deleted next. A file that a power failure cuts
  // short before this point lacks its last line, and UTIIMPRT refuses it.
  if (launch("UTIIMPRT", confid, kImportFile) != 0) {
    platform::File kept;
    if (kept.open(kImportFile, platform::File::Mode::kRead).ok()) kept.sync();
    return false;
  }
  platform::removefile(kImportFile);
  return true;
}

}  // namespace tavro
