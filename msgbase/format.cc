#include "msgbase/format.h"

#include "msgbase/jam/jam_conference.h"
#include "msgbase/msgdir/msg_conference.h"
#include "msgbase/smb/smb_conference.h"
#include "msgbase/squish/squish_conference.h"

namespace msgbase {

// The table of formats. A new format is a folder of its own and one row here.
const std::vector<const Format*>& formats() {
  static const std::vector<const Format*> kAll = {&jam::kFormat, &squish::kFormat, &msgdir::kFormat,
                                                  &smb::kFormat};
  return kAll;
}

const Format* findformat(const std::string& name) {
  for (const Format* f : formats())
    if (name == f->name) return f;
  return nullptr;
}

const Format* defaultformat() {
  return formats().front();
}

}  // namespace msgbase
