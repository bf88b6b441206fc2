/*
 * Has UTIIMPRT post the import file, and deletes that file only when launch() returns 0.
 */
#include "tavro/message_import.h"

#include "platform/file.h"
#include "tavro/import_file.h"
#include "tavro/launcher.h"

namespace tavro {

bool importmessage(const std::string& confid) {
  if (launch("UTIIMPRT", confid, kImportFile) != 0) return false;
  platform::removefile(kImportFile);
  return true;
}

}  // namespace tavro
