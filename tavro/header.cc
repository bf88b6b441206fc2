/*
 * Fills a Header in two passes and prints it. stampheader makes a fresh Header, so it comes first;
 * finishheader then writes into that one and leaves its date, time and received marker alone.
 * printsummary expects both to have run, as a number not yet set prints as nothing.
 */
#include "tavro/header.h"

namespace tavro {

Header stampheader(const platform::WallClock& now) {
  Header header;
  header.read = std::string(1, 'N');
  char buf[32];
  // The year keeps its last two digits, zero-padded: 1994 gives 94 and 2000 gives 00.
  std::snprintf(buf, sizeof buf, "%02d/%02d/%02d", now.month, now.day, now.year % 100);
  header.date = buf;
  // Seconds are dropped, not rounded, so 23:59:58 stays 23:59 and cannot run past the stamped
  // date.
  std::snprintf(buf, sizeof buf, "%02d:%02d", now.hour, now.minute);
  header.time = buf;
  return header;
}

void finishheader(const Options& options, std::int64_t number, Header* header) {
  header->to = options.to;
  header->from = options.from;
  header->subject = options.subject;
  header->number = std::to_string(number);
  header->priv = options.priv;
  header->echo = options.echo;
}

void printsummary(const Header& header, std::FILE* console) {
  std::fprintf(console,
               "To       : %s\n"
               "From     : %s\n"
               "Subject  : %s\n"
               "Number   : %s\n"
               "Reference: 0\n"
               "Date     : %s\n"
               "Time     : %s\n"
               "Security : %s\n"
               "Network? : %s\n"
               "Received : %s\n\n\n",
               header.to.c_str(), header.from.c_str(), header.subject.c_str(),
               header.number.c_str(), header.date.c_str(), header.time.c_str(),
               header.priv ? "Private" : "Public", header.echo ? "Echo" : "Local",
               header.read.c_str());
}

}  // namespace tavro
