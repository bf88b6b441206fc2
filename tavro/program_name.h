// Which of the suite's programs the one executable is to be, by the name it is called by.
#pragma once

#include <string>

namespace tavro {

enum class Program { kTavro, kUtihigh, kUtiimprt, kUtilist };

/// The program that `called`, the name the executable was started by (argv[0]), asks for.
/// Only its last part counts, without a directory, a Windows ".exe" or anything from the
/// first '_' on (the build's test copies are named so, as in "utiimprt_faults"), in either
/// case; "utihigh", "UTIHIGH.EXE" and "/usr/bin/utihigh" ask for utihigh. Any other name
/// is tavro, so that a copy renamed by the sysop still posts.
Program programnamed(const std::string& called);

}  // namespace tavro
