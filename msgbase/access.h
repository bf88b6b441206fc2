// Whether a base is opened to be read only, to be appended to as well, or to have its counters
// recounted and set: one word for every format and for the seam above them.
#pragma once

namespace msgbase {

/// kRepair opens for writing as kWrite does, and takes a base whose counters disagree with
/// each other or with its files, which the other two refuse; only a repair may follow.
/// kReadBeforeWrite is a read that an append in the same process follows: openbase() opens
/// through ConferenceBase::openbeforewriting(), and a format's open() never sees it.
enum class Access { kRead, kWrite, kRepair, kReadBeforeWrite };

}  // namespace msgbase
