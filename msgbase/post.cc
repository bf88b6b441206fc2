/*
 * Builds a JAM message from an imported header and the configuration, and supplies the date, time
 * zone and trailer strings that go with it. makemessage() fills only the header and subfields; the
 * text travels separately, through TrailedText, which hands on another source's pieces and then
 * adds the trailer. Dates are seconds since 1970 in wall-clock time, and no function here converts
 * them between zones.
 */
#include "msgbase/post.h"

#include <cstdio>

namespace msgbase {

namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian calendar).
std::int64_t daysfromcivil(int y, int m, int d) {
  // Years are counted from March, which puts the leap day last and keeps month lengths regular.
  // 1970-01-01 becomes year 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 -
  // 719468 is 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - static_cast<int>(era * 400);
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of daysfromcivil.
void civilfromdays(std::int64_t z, int* y, int* m, int* d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int doe = static_cast<int>(z - era * 146097);
  // Takes the leap days out of the day count first, so that dividing by 365 cannot run into the
  // next year.
  const int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int>(yoe + era * 400) + (*m <= 2);
}

jam::Subfield field(std::uint16_t loid, std::string data) {
  jam::Subfield f;
  f.loid = loid;
  f.data = std::move(data);
  return f;
}

}  // namespace

std::uint32_t jamdate(int year, int month, int day, int hour, int minute, int second) {
  // The day count is 64-bit, so the product cannot overflow; only the final cast reduces it to 32
  // bits.
  return static_cast<std::uint32_t>(daysfromcivil(year, month, day) * 86400 + hour * 3600 +
                                    minute * 60 + second);
}

std::string showdate(std::uint32_t date) {
  int y, m, d;
  civilfromdays(date / 86400, &y, &m, &d);
  const std::uint32_t t = date % 86400;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02u:%02u:%02u", y, m, d, t / 3600, t / 60 % 60,
                t % 60);
  return buf;
}

std::string tzutc(long utcoffset) {
  // The sign is taken off before dividing and printed by itself: -12600 seconds give 210 minutes
  // and "-0330", while 19800 give "0530" without a plus.
  const long minutes = (utcoffset < 0 ? -utcoffset : utcoffset) / 60;
  char buf[32];
  std::snprintf(buf, sizeof buf, "TZUTC: %s%02ld%02ld", utcoffset < 0 ? "-" : "",
                minutes / 60 % 100, minutes % 60);
  return buf;
}

std::string echotrailer(const Config& config) {
  return "--- utiimprt " MSGBASE_VERSION "\r * Origin: " + config.origin + " (" + config.address +
         ")\r";
}

Status makemessage(const ImportHeader& h, const Conference& c, const Config& config,
                   const Clock& clock, std::uint32_t serial, jam::Message* m) {
  // Refused before *m is touched, so the caller's message stays as it was.
  if (c.echo && (config.address.empty() || config.origin.empty()))
    return Status::failure("echo area " + c.tag +
                           ": the configuration needs an address and an origin");
  jam::MessageHeader& hd = m->header;
  hd = jam::MessageHeader();
  hd.datewritten = jamdate(h.year, h.month, h.day, h.hour, h.minute, 0);
  // The offset is added so that this stamp is local time, like the date written above it.
  hd.dateprocessed = static_cast<std::uint32_t>(clock.now + clock.utcoffset);
  hd.attribute = jam::kLocal | (h.priv ? jam::kPrivate : 0);
  m->subfields = {field(jam::kSenderName, h.from), field(jam::kReceiverName, h.to),
                  field(jam::kSubject, h.subject)};
  if (c.echo) {
    // A message that is not to be echoed is marked as sent already, so a tosser that
    // exports the local, unsent messages of the area passes it by.
    hd.attribute |= jam::kTypeEcho | (h.echo ? 0 : jam::kSent);
    char id[16];
    std::snprintf(id, sizeof id, " %08lx", static_cast<unsigned long>(serial));
    const std::string msgid = config.address + id;
    // The CRC is taken over the very string stored as the MSGID subfield below; the two must stay
    // the same.
    hd.msgidcrc = jam::crc(msgid);
    m->subfields.push_back(field(jam::kOAddress, config.address));
    m->subfields.push_back(field(jam::kMsgId, msgid));
    m->subfields.push_back(field(jam::kPid, "utiimprt " MSGBASE_VERSION));
  } else {
    hd.attribute |= jam::kTypeLocal;
  }
  m->subfields.push_back(field(jam::kFtsKludge, tzutc(clock.utcoffset)));
  return Status();
}

Status TrailedText::next(const char** data, std::size_t* n) {
  if (!innerdone_) {
    Status s = inner_->next(data, n);
    if (!s.ok() || *n > 0) {
      // Remembered from each piece, since only the following call shows whether it was the last.
      if (s.ok()) lastcr_ = (*data)[*n - 1] == '\r';
      return s;
    }
    innerdone_ = true;
    // Gives the trailer a line of its own: text ending in "Hi" is followed by "\r" and then the
    // trailer.
    if (!trailer_.empty() && !lastcr_) trailer_.insert(0, "\r");
  }
  *n = trailed_ ? 0 : trailer_.size();
  *data = trailer_.data();
  // The trailer goes out once; later calls give length 0, which marks the end.
  trailed_ = true;
  return Status();
}

}  // namespace msgbase
