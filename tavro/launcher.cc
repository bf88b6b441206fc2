#include "tavro/launcher.h"

#include <cstdio>
#include <limits>

#include "platform/file.h"
#include "platform/process.h"
#include "tavro/import_file.h"
#include "tavro/options.h"
#include "tavro/report.h"

namespace tavro {

namespace {

// The first line of TAVRO.HI is read up to this many characters.
constexpr std::size_t kHighLine = 98;

}  // namespace

int launch(const std::string& utility, const std::string& confid, const std::string& filename) {
  std::string path;
  platform::Status found = platform::findprogram(utility, &path);
  if (!found.ok()) printerror(found.message());
  int error = path.empty() ? -1 : platform::runprogram(path, {confid, filename});
  if (error != 0) std::printf("\n\nError %d when spawning to %s...\n\n", error, utility.c_str());
  return error;
}

std::optional<std::int64_t> readhighfile(const std::string& path) {
  platform::File utifile;
  if (!utifile.open(path, platform::File::Mode::kRead).ok() || !utifile.isregular())
    return std::nullopt;
  char line[kHighLine];
  std::size_t got = 0;
  // A file that cannot be read holds no line, and that counts as an empty one.
  if (!utifile.readsome(0, line, sizeof line, &got).ok()) got = 0;
  return readnumber(std::string_view(line, got));
}

std::optional<std::int64_t> nextnumber(const std::string& confid) {
  // A TAVRO.HI that cannot be removed cannot be made anew by UTIHIGH either, and a directory
  // like that takes no TAVRO.MSG: a number read from an old one is never posted.
  (void)platform::removefile(kHighFile);
  // Only TAVRO.HI counts: a utility that wrote it and then failed still gives the number,
  // and launch() has reported the failure already.
  (void)launch("UTIHIGH", confid, kHighFile);
  std::optional<std::int64_t> high = readhighfile(kHighFile);
  // The number is read; a TAVRO.HI left behind is removed by the next run before UTIHIGH.
  (void)platform::removefile(kHighFile);
  if (!high) return std::nullopt;
  return *high == std::numeric_limits<std::int64_t>::max() ? *high : *high + 1;
}

bool importmessage(const std::string& confid) {
  if (launch("UTIIMPRT", confid, kImportFile) != 0) return false;
  // The message is posted; a TAVRO.MSG left behind is replaced by the next run's.
  (void)platform::removefile(kImportFile);
  return true;
}

}  // namespace tavro
