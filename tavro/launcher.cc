#include "tavro/launcher.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/file.h"
#include "platform/process.h"
#include "tavro/import_file.h"
#include "tavro/options.h"
#include "tavro/report.h"

namespace tavro {

namespace {

// The first line of TAVRO.HI is read up to this many characters.
constexpr std::size_t kHighLine = 98;

// The identity of the file at `path` as the host names it, or "" when there is none.
std::string identityof(const std::string& path) {
  platform::File f;
  std::string id;
  if (!f.open(path, platform::File::Mode::kRead).ok() || !f.identity(&id).ok()) return "";
  return id;
}

// Runs `work` as the program at `path` would run, in this process. Output is flushed before,
// as runprogram() does, and after, as the program's end would, so that it keeps its place
// among tavro's. A request to stop gives the result of a utility ended by it: one that came
// before is passed on at once, as runprogram() would, and one that comes meanwhile silences
// the work and ends its lock waits; the work then ends where it can. What it did stays done,
// as what a killed utility did does, and the import file stays for a retry.
int runhere(UtilityMain work, const std::string& path, const std::vector<std::string>& args) {
  std::fflush(stdout);
  std::fflush(stderr);
  if (int signal = platform::stopsignal(); signal != 0) return 128 + signal;
  std::vector<std::string> words{path};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  platform::startworkhere();
  int status = work(static_cast<int>(words.size()), argv.data());
  std::fflush(stdout);
  std::fflush(stderr);
  int signal = platform::endworkhere();
  return signal != 0 ? 128 + signal : status;
}

}  // namespace

OwnUtilities runnablehere(const OwnUtilities& carried) {
  const char* spawn = std::getenv("TAVRO_SPAWN");
  if (spawn != nullptr && std::strcmp(spawn, "always") == 0) return OwnUtilities{};
  return carried;
}

int launch(const std::string& utility, const std::string& confid, const std::string& filename,
           UtilityMain own) {
  std::string path;
  platform::Status found = platform::findprogram(utility, &path);
  if (!found.ok()) printerror(found.message());
  int error = -1;
  int signal = 0;
  if (!path.empty() && own != nullptr && platform::isthisprogram(path))
    error = runhere(own, path, {confid, filename});
  else if (!path.empty())
    error = platform::runprogram(path, {confid, filename}, &signal);
  if (error != 0) std::printf("\n\nError %d when spawning to %s...\n\n", error, utility.c_str());
  // A utility that a signal ended had no say of its own. One that this run passed a request
  // to stop on to is told of by the run's own end.
  if (signal != 0 && platform::stopsignal() == 0)
    printerror(utility + ": ended by signal " + std::to_string(signal));
  return error;
}

std::optional<std::int64_t> readhighfile(const std::string& path, std::string* why) {
  platform::File utifile;
  if (platform::Status s = platform::openregular(path, platform::File::Mode::kRead, &utifile);
      !s.ok()) {
    if (why) *why = s.message();
    return std::nullopt;
  }
  char line[kHighLine];
  std::size_t got = 0;
  // The utility that wrote it has ended, so it holds what it held when opened; asking for no
  // more spares the read that would only find its end.
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(sizeof line, utifile.openedsize()));
  // A file that cannot be read holds no line, and that counts as an empty one.
  if (!utifile.readsome(0, line, want, &got).ok()) got = 0;
  return readnumber(std::string_view(line, got));
}

std::optional<std::int64_t> nextnumber(const std::string& confid, const OwnUtilities& own) {
  // A TAVRO.HI that cannot be deleted (another user's, in a directory with the sticky bit)
  // must not be read in place of a fresh one: unless UTIHIGH has written it since, the run
  // has no number it can trust.
  const platform::Status removed = platform::removefile(kHighFile);
  const std::string stale = removed.ok() ? "" : identityof(kHighFile);
  // Only TAVRO.HI counts: a utility that wrote it and then failed still gives the number,
  // and launch() has reported the failure already.
  const int error = launch("UTIHIGH", confid, kHighFile, own.utihigh);
  if (!stale.empty() && identityof(kHighFile) == stale) {
    printerror(removed.message() + "; UTIHIGH wrote no new one");
    return std::nullopt;
  }
  std::string why;
  std::optional<std::int64_t> high = readhighfile(kHighFile, &why);
  // The number is read; a TAVRO.HI left behind is removed by the next run before UTIHIGH.
  (void)platform::removefile(kHighFile);
  if (!high) {
    // A UTIHIGH that failed, or that could not be started, has been reported as such; one
    // that ended well without the file has not.
    if (error == 0) printerror(why + " (UTIHIGH ended without an error)");
    return std::nullopt;
  }
  return *high == std::numeric_limits<std::int64_t>::max() ? *high : *high + 1;
}

bool importmessage(const std::string& confid, const OwnUtilities& own) {
  if (launch("UTIIMPRT", confid, kImportFile, own.utiimprt) != 0) return false;
  // The message is posted; a TAVRO.MSG left behind is replaced by the next run's.
  (void)platform::removefile(kImportFile);
  return true;
}

}  // namespace tavro
