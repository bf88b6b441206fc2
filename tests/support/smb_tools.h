// Synchronet's own smbutil and chksmb, run on copies of a base as independent readers and
// checkers of what our code writes. They are looked for in the directory named by
// TAVRO_SMBTOOLS in the environment, else where the build made them from the shared folder
// (../shared/tools/build-smbtools).
#pragma once

#include <string>
#include <vector>

#include "tests/support/needs.h"
#include "tests/support/scratch.h"

namespace smbtools {

/// Why the tools cannot run here, or "" when they can.
std::string unavailable();

/// The path of the tool `name` ("smbutil", "chksmb").
std::string tool(const std::string& name);

/// What chksmb -e says of a copy of the base `path` (without extension) when it finds
/// anything at all, even what it still calls OK; "" for a base it finds nothing wrong with.
std::string findings(const std::string& path);

/// findings() where the tools run: on a POSIX host, where under CI they must be there (their
/// absence is then the finding). On Windows, and without them elsewhere, "".
std::string findingsifrunnable(const std::string& path);

/// smbutil run with `args` and then a copy of the base `path` (without extension), as at UTC,
/// with `input` on its standard input (its reader asks what to do next, and "q" ends it). The copy
/// goes into a directory of its own and is left there for `after` to look at, when given.
e2e::Run smbutil(const std::vector<std::string>& args, const std::string& path,
                 e2e::Scratch* after = nullptr, const std::string& input = "q\n");

/// The files of the base `path` copied to `dir` under the base name "base".
void copybase(const std::string& path, const std::string& dir);

}  // namespace smbtools

/// Skips the test when the tools cannot run, or fails it under CI, where they must.
#define SMBTOOLS_REQUIRED() TAVRO_NEED(smbtools::unavailable())
