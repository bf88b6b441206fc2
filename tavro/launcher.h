// Starting the message base utilities: asking UTIHIGH for the next message number, and
// handing the finished import file to UTIIMPRT.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tavro {

/// The hand-off file that UTIHIGH writes the highest message number into.
constexpr char kHighFile[] = "TAVRO.HI";

/// A utility's work as its main function: the arguments in, its exit status out.
using UtilityMain = int (*)(int argc, char** argv);

/// The utilities this executable carries; an empty one is always started as a program.
struct OwnUtilities {
  UtilityMain utihigh = nullptr;
  UtilityMain utiimprt = nullptr;
};

/// `carried`, or none when the environment asks to start every utility as a program of its
/// own (TAVRO_SPAWN=always).
OwnUtilities runnablehere(const OwnUtilities& carried);

/// Finds `utility` ("UTIHIGH" or "UTIIMPRT") and runs it with the arguments `confid` and
/// `filename`. When what the search found is this executable itself and `own` is its work,
/// that runs here instead, with the effect the program would have: the same output, in the
/// same order, and the same result; a request to stop that comes before it has ended gives
/// the result of a utility ended by that signal, whatever the work did meanwhile. The
/// result, `error`, is 0 when it ran and succeeded, its exit status (128 + signal when
/// killed) otherwise, or -1 when it could not be started; a non-zero `error` has been
/// reported on standard output, and a utility refused by the search on standard error as
/// well.
[[nodiscard]] int launch(const std::string& utility, const std::string& confid,
                         const std::string& filename, UtilityMain own = nullptr);

/// The highest message number that `path` holds on its first line, read without taking in
/// more of the file than that line can need; nothing when it cannot be opened as a regular
/// file, and then `why`, where given, says so in one line.
std::optional<std::int64_t> readhighfile(const std::string& path, std::string* why = nullptr);

/// Runs UTIHIGH for `confid` on a fresh TAVRO.HI and returns the number after the highest
/// one it reported; nothing when TAVRO.HI did not appear. TAVRO.HI is gone afterwards.
std::optional<std::int64_t> nextnumber(const std::string& confid, const OwnUtilities& own);

/// Runs UTIIMPRT for `confid` on TAVRO.MSG. After a successful import TAVRO.MSG is deleted
/// and the result is true; otherwise the file stays as it was written for a later look.
bool importmessage(const std::string& confid, const OwnUtilities& own);

}  // namespace tavro
