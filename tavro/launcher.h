// Starting the message base utilities: asking UTIHIGH for the next message number, and
// handing the finished import file to UTIIMPRT.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tavro {

/// The hand-off file that UTIHIGH writes the highest message number into.
constexpr char kHighFile[] = "TAVRO.HI";

/// Finds `utility` ("UTIHIGH" or "UTIIMPRT") and runs it with the arguments `confid` and
/// `filename`. The result, `error`, is 0 when it ran and succeeded, its exit status (128 +
/// signal when killed) otherwise, or -1 when it could not be started; a non-zero `error`
/// has been reported on standard output, and a utility refused by the search on standard
/// error as well.
[[nodiscard]] int launch(const std::string& utility, const std::string& confid, const std::string& filename);

/// The highest message number that `path` holds on its first line, read without taking in
/// more of the file than that line can need; nothing when it cannot be opened as a file.
std::optional<std::int64_t> readhighfile(const std::string& path);

/// Runs UTIHIGH for `confid` on a fresh TAVRO.HI and returns the number after the highest
/// one it reported; nothing when TAVRO.HI did not appear. TAVRO.HI is gone afterwards.
std::optional<std::int64_t> nextnumber(const std::string& confid);

/// Runs UTIIMPRT for `confid` on TAVRO.MSG. After a successful import TAVRO.MSG is deleted
/// and the result is true; otherwise the file stays as it was written for a later look.
bool importmessage(const std::string& confid);

}  // namespace tavro
