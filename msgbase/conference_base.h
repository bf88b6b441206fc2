// The base of a conference in the format the configuration names for it: one value the
// utilities open, ask for its highest number, lock and append to, whatever the format.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "msgbase/config.h"
#include "msgbase/jam/jam_base.h"
#include "msgbase/msgdir/msg_area.h"
#include "msgbase/squish/squish_base.h"

namespace msgbase {

enum class Access { kRead, kWrite };
enum class Creation { kOnFirstUse, kNever };

/// Only the member of `format` is open.
struct ConferenceBase {
  Format format = Format::kJam;
  jam::Base jam;
  squish::Base squish;
  msgdir::Area msg;
};

/// Whether the base of conference `c` is there: its .jhr, its .sqd or its *.MSG directory.
bool baseexists(const Conference& c);

/// Opens the base of conference `c`. With kOnFirstUse a missing JAM or Squish base is created,
/// and for the default place of conference 0 its directories too; a *.MSG directory must exist.
Status openbase(const Config& config, const Conference& c, Access access, Creation creation,
                ConferenceBase* base);

/// The highest message number: for JAM BaseMsgNum - 1 when the base holds none, for Squish 0,
/// for *.MSG at least 1, the number of the tossers' high-water mark.
std::int64_t highest(const ConferenceBase& base);

/// The base as its messages' paths are told: the JAM or Squish name without extension, or the
/// *.MSG directory.
const std::string& basepath(const ConferenceBase& base);

/// Takes the format's lock, waiting at most `timeout_ms`: the first byte of the .jhr or the
/// .sqd. A *.MSG area has none: an append takes its number by naming its file.
Status lockbase(int timeout_ms, ConferenceBase* base);

/// After lockbase(): reads the base's state again and puts right what a killed append left.
Status recoverbase(ConferenceBase* base);

}  // namespace msgbase
