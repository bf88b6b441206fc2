#include "tests/support/smb_tools.h"

#include <cstdlib>
#include <filesystem>

#include "platform/file.h"

namespace smbtools {

namespace fs = std::filesystem;

namespace {

// Where the build put them; a host without the build's copy (Windows) has none.
#ifndef TAVRO_SMBTOOLS
#define TAVRO_SMBTOOLS ""
#endif

std::string tooldir() {
  const char* dir = std::getenv("TAVRO_SMBTOOLS");
  return dir && *dir ? dir : TAVRO_SMBTOOLS;
}

const char* const kExtensions[] = {".shd",  ".sdt", ".sid", ".sha", ".sda",
                                   ".hash", ".sch", ".ini", ".lock"};

}  // namespace

std::string tool(const std::string& name) {
  return (fs::path(tooldir()) / name).string();
}

std::string unavailable() {
  for (const char* tool : {"smbutil", "chksmb"}) {
    const fs::path p = fs::path(tooldir()) / tool;
    if (!fs::exists(p))
      return p.string() + " missing: build it with ../shared/tools/build-smbtools " + tooldir();
  }
  return "";
}

void copybase(const std::string& path, const std::string& dir) {
  for (const char* ext : kExtensions)
    if (fs::exists(path + ext))
      fs::copy_file(path + ext, fs::path(dir) / (std::string("base") + ext),
                    fs::copy_options::overwrite_existing);
}

// chksmb ends its report with the verdict, and prints a line for each kind of fault it
// finds, the kinds it still passes included; its counts of what is there are lines with
// "(=)" or "( )" and are not findings.
std::string findings(const std::string& path) {
  e2e::Scratch copy;
  copybase(path, copy.dir());
  e2e::Options o;
  o.cwd = copy.dir();
  o.env["TZ"] = "UTC";
  const e2e::Run r = e2e::run(tooldir() + "/chksmb", {"-e", "base"}, o);
  std::string found;
  std::size_t at = 0;
  bool ok = false;
  while (at < r.out.size()) {
    std::size_t end = r.out.find('\n', at);
    if (end == std::string::npos) end = r.out.size();
    const std::string line = r.out.substr(at, end - at);
    at = end + 1;
    if (line.find("Message Base is OK") != std::string::npos) {
      ok = true;
      continue;
    }
    const bool count =
        line.find("(=)") != std::string::npos || line.find("( )") != std::string::npos;
    if (!count &&
        (line.find('!') != std::string::npos || line.find("MSGERR") != std::string::npos ||
         line.find("(?)") != std::string::npos))
      found += line + "\n";
  }
  if (r.status != 0 || !ok || !found.empty())
    return "chksmb exit " + std::to_string(r.status) + ":\n" + (found.empty() ? r.out : found) +
           r.err;
  return "";
}

std::string findingsifrunnable(const std::string& path) {
  // Synchronet's tools are built for the host the tests run on only when that is POSIX.
  if (std::string(platform::kPathSeparators) != "/") return "";
  const std::string why = unavailable();
  if (!why.empty()) return std::getenv("CI") ? why : "";
  return findings(path);
}

e2e::Run smbutil(const std::vector<std::string>& args, const std::string& path, e2e::Scratch* after,
                 const std::string& input) {
  e2e::Scratch own;
  e2e::Scratch* copy = after ? after : &own;
  copybase(path, copy->dir());
  e2e::Options o;
  o.cwd = copy->dir();
  o.env["TZ"] = "UTC";
  o.input = input;
  std::vector<std::string> all = args;
  all.push_back("base");
  return e2e::run(tooldir() + "/smbutil", all, o);
}

}  // namespace smbtools
