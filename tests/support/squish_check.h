// A strict check of a whole Squish base, for the tests: everything the format's structure
// requires, read straight from the files.
#pragma once

#include <string>
#include <vector>

namespace squishcheck {

/// The faults of the base `path` (without extension), one line each; none for a sound base.
/// Checked: the base header's own rules and its counts; that the frames lie back to back
/// from the header to end_frame, which is the file's size; that the message chain and the
/// free chain run from their first to their last frame with every prev link mirroring the
/// next link, together holding each frame once; that the message chain has num_msg frames;
/// and that index record i points at the i-th of them, with UMSGIDs rising and below the
/// next one given out, each matching its message's, and the hash of its receiver. Records
/// past num_msg must be blank.
std::vector<std::string> faults(const std::string& path);

}  // namespace squishcheck
