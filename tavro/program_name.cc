/*
 * Reduces the start-up path to a bare lower-case name, then matches that against the known
 * programs.
 */
#include "tavro/program_name.h"

#include <cctype>

namespace tavro {

Program programnamed(const std::string& called) {
  // Without a separator, npos + 1 wraps to 0, so the whole string is kept.
  std::string name = called.substr(called.find_last_of("/\\") + 1);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string exe = ".exe";
  if (name.size() > exe.size() && name.compare(name.size() - exe.size(), exe.size(), exe) == 0)
    name.erase(name.size() - exe.size());
  name = name.substr(0, name.find('_'));
  if (name == "utihigh") return Program::kUtihigh;
  if (name == "utiimprt") return Program::kUtiimprt;
  if (name == "utilist") return Program::kUtilist;
  return Program::kTavro;
}

}  // namespace tavro
