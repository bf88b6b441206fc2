// utiimprt, or its copy whose fault points end it mid-append, on an import file in a scratch
// directory configured by that directory's msgbase.conf.
#pragma once

#include <cstdio>
#include <string>

#include "tests/support/import_file_bytes.h"
#include "tests/support/scratch.h"

namespace e2e {

/// utiimprt on conference 1's TAVRO.MSG, run in `cwd` (the scratch directory if ""); with
/// `killat`, the copy that its fault point of that name ends.
inline Run runimport(const Scratch& dir, const std::string& killat = "",
                     const std::string& cwd = "") {
  Options o;
  o.cwd = cwd.empty() ? dir.dir() : cwd;
  o.env["TAVRO_MSGBASE_CONFIG"] = dir.path("msgbase.conf");
  o.env["HOME"] = dir.path("home");
  if (!killat.empty()) o.env["TAVRO_TEST_KILL_AT"] = killat;
  return run(bindir() + (killat.empty() ? "/utiimprt" : "/utiimprt_faults"), {"1", "TAVRO.MSG"}, o);
}

/// An import file `name` whose subject, and text, tell its message apart.
inline void writeimport(const Scratch& dir, const std::string& subject,
                        const std::string& name = "TAVRO.MSG") {
  // A new file, as each run of tavro writes one: the same file rewritten is the same import
  // file to a retry.
  std::remove(dir.path(name).c_str());
  dir.write(name,
            importfile({.to = "All", .from = "Tester", .subject = subject}, subject + " text\r\n"));
}

}  // namespace e2e
