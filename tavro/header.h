// The message header: stamped when the run starts, finished once the number is known,
// and shown to the operator as the summary.
#pragma once

#include <cstdio>
#include <string>

#include "platform/clock.h"
#include "tavro/options.h"

namespace tavro {

struct Header {
  std::string to;
  std::string from;
  std::string subject;
  std::string number;  // decimal
  std::string date;    // MM/DD/YY
  std::string time;    // HH:MM
  std::string read;    // the received marker, always "N"
  bool priv = false;
  bool echo = true;
};

/// The header as the run's start stamps it: received marker, date and time of `now`.
Header stampheader(const platform::WallClock& now);

/// Takes the addressee, sender, subject and flags from `options` and the message number.
void finishheader(const Options& options, std::int64_t number, Header* header);

/// Prints the header summary that the operator sees before the import.
void printsummary(const Header& header, std::FILE* console);

}  // namespace tavro
