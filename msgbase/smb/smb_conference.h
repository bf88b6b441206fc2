// A Synchronet message base behind the format seam: its row in the table of formats, and a
// posting in Synchronet's own terms.
#pragma once

#include <string>
#include <vector>

#include "msgbase/format.h"
#include "msgbase/message.h"
#include "msgbase/smb/smb_codec.h"

namespace smb {

extern const msgbase::Format kFormat;

/// `m` as a Synchronet base keeps it: the names and subject; the MSGID, PID and other
/// kludges as their own header fields, never in the text, where a ^A is a colour code; the
/// TZUTC as the zone of the date written, which is stored as a moment, the form every
/// Synchronet version reads; the private flag; an echo area's message that stays here
/// marked as sent and as from this system's FidoNet node, which Synchronet's tosser does not
/// export.
MessageHeader smbheader(const msgbase::Message& m);

/// The FidoNet kludges that the header fields of `h` keep, in the order the other formats
/// keep them: MSGID, PID, the TZUTC of the date written, then the rest as stored.
std::vector<std::string> kludgesof(const MessageHeader& h);

/// The host part of the Message-ID of a message posted by a system of `address`: the
/// address without its domain, or "localhost" for a system without one.
std::string idhost(const std::string& address);

}  // namespace smb
