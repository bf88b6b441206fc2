// The entries of a directory, and giving a finished file a second name that must be new:
// what a message area kept as one file per message is made of.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace platform {

/// The directory that `path` names its file in: "." for a bare name, "/" at the root.
std::string parentdirectory(const std::string& path);

/// Creates the directory that `path` lies in, and its parents, where they are missing.
Status makeparent(const std::string& path);

/// Calls `each` with the name of every entry of `dir`, "." and ".." left out, in no particular
/// order. The name lives only during the call: a directory of tens of thousands of entries is
/// read in large blocks and nothing is copied or looked up per entry, so a pass costs what
/// the host's reading of the directory does.
Status eachentry(const std::string& dir, const std::function<void(std::string_view name)>& each);

/// The names of the entries of `dir`, "." and ".." left out, in no particular order.
Status listdirectory(const std::string& dir, std::vector<std::string>* names);

/// Gives the file `from` the further name `to` in one step, unless something is at `to`
/// already: then `*taken` is true and nothing changes. `from` keeps its own name either way.
Status linknew(const std::string& from, const std::string& to, bool* taken);

}  // namespace platform
