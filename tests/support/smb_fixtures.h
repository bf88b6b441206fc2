// What the tests of the SMB writer share: one sample posting.
#pragma once

#include "msgbase/message.h"

namespace e2e {

/// From Joe to All, "Hi", written 2024-03-02 12:34:56 at UTC+1 and put into the base at
/// 12:35:00 UTC, by the system 2:5020/1, in a local area.
inline msgbase::Message smbsample() {
  msgbase::Message m;
  m.from = "Joe";
  m.to = "All";
  m.subject = "Hi";
  m.written = {2024, 3, 2, 12, 34, 56};
  m.arrived = 0x65e31cf4;
  m.arrivedoffset = 3600;
  m.address = "2:5020/1";
  m.kludges = {"TZUTC: 0100"};
  return m;
}

}  // namespace e2e
