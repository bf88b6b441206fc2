/*
 * Runs UTIIMPRT on the import file and removes that file only after a zero result, so a failed
 * import leaves it in place.
 */
#include "src/message_import.h"

#include "platform/file.h"
#include "src/import_file.h"
#include "src/launcher.h"

namespace tavro {

bool importmessage(const std::string& confid) {
  if (launch("UTIIMPRT", confid, kImportFile) != 0) return false;
  platform::removefile(kImportFile);
  return true;
}

}  // namespace tavro
