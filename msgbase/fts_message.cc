/*
 * Converts between a posting and the FTS-style fields that are stored and shown. On the way in,
 * ftsmessage() builds the stored header and kludges; on the way out, ftsline() fills the summary
 * fields and ftsshown() adds the kludges and, for full detail, the printed head and text.
 */
#include "msgbase/fts_message.h"

#include <cstdio>
#include <ctime>

namespace msgbase {

namespace {

// A DOS date stamp as "YYYY-MM-DD HH:MM:SS", in the room `out` has; "-" for none.
void dosdate(std::uint32_t stamp, std::string* out) {
  if (stamp == 0) {
    out->assign(1, '-');
    return;
  }
  // The date is in the low 16 bits and the time in the high 16, with seconds halved: 0x60005821 is
  // 2024-01-01 12:00:00.
  const unsigned d = stamp & 0xffff, t = stamp >> 16;
  datetime(1980 + (d >> 9), (d >> 5) & 15, d & 31, t >> 11, (t >> 5) & 63, (t & 31) * 2, out);
}

std::string dosdate(std::uint32_t stamp) {
  std::string out;
  dosdate(stamp, &out);
  return out;
}

}  // namespace

stored::Message ftsmessage(const Message& m) {
  stored::Message out;
  out.from = m.from;
  out.to = m.to;
  out.subject = m.subject;
  if (!m.msgid.empty()) out.kludges.push_back("MSGID: " + m.msgid);
  if (!m.pid.empty()) out.kludges.push_back("PID: " + m.pid);
  out.kludges.insert(out.kludges.end(), m.kludges.begin(), m.kludges.end());
  out.written = m.written;
  out.arrived = platform::localclock(static_cast<std::time_t>(m.arrived));
  // An echo message that is not outgoing is stored as already sent; an outgoing one carries no
  // sent mark.
  out.attributes = static_cast<std::uint16_t>(stored::kLocal | (m.priv ? stored::kPrivate : 0) |
                                              (m.echo && !m.outgoing ? stored::kSent : 0));
  out.orig = m.node;
  return out;
}

// The returned function keeps a reference to hooks and the pointer number, so both must outlive
// it.
std::function<Status(std::uint32_t)> numbered(const Hooks& hooks, std::uint32_t* number) {
  return [&hooks, number](std::uint32_t n) {
    *number = n;
    // The number is set before the hook runs, so the caller has it even if the hook fails. Without
    // a hook the commit counts as a success.
    return hooks.committed ? hooks.committed(n, nullptr) : Status();
  };
}

void ftsline(std::uint32_t attribute, std::uint32_t written, const std::string& from,
             const std::string& to, const std::string& subject, Shown* out) {
  clear(out);
  dosdate(written, &out->date);
  out->from = from;
  out->to = to;
  out->subject = subject;
  static const FlagName kFlags[] = {{stored::kLocal, "LOCAL"}, {stored::kPrivate, "PRIVATE"},
                                    {stored::kCrash, "CRASH"}, {stored::kRead, "READ"},
                                    {stored::kSent, "SENT"},   {stored::kKillSent, "KILLSENT"}};
  flagnames(attribute, kFlags, sizeof kFlags / sizeof kFlags[0], &out->flags);
}

void ftsshown(std::uint32_t number, FtsFields f, Detail detail, Shown* out) {
  // This comes first because it clears out, and the head below is built from the fields it fills.
  ftsline(f.attribute, f.written, f.from, f.to, f.subject, out);
  out->kludges = std::move(f.kludges);
  if (detail != Detail::kWhole) return;
  out->head = "Message       " + std::to_string(number) + "\n";
  out->head += "Attribute     " + hex8(f.attribute) + " " + out->flags + "\n";
  out->head += "DateWritten   " + out->date + "\n";
  out->head += "DateArrived   " + dosdate(f.arrived) + "\n";
  out->head += "From          " + out->from + "\n";
  out->head += "To            " + out->to + "\n";
  out->head += "Subject       " + out->subject + "\n";
  // The list is read from out, since f.kludges has been moved from by now.
  for (const std::string& k : out->kludges) out->head += "Kludge        " + k + "\n";
  out->text = std::move(f.text);
}

}  // namespace msgbase
