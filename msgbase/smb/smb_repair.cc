// The sysop's repair of a status header that other software left behind its index.
#include "msgbase/smb/smb_base.h"

namespace smb {

Status Base::setlastmsg(std::uint32_t last) {
  BaseHeader h = header_;
  h.last_msg = last;
  std::uint8_t bytes[kBaseHeaderSize];
  encode(h, bytes);
  Status s = shd_.writeat(0, bytes, sizeof bytes);
  if (s.ok()) s = shd_.sync();
  if (s.ok()) header_ = h;
  return s;
}

}  // namespace smb
