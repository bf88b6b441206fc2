// Running a program of the build with its clock set to one moment.
#pragma once

#include <string>
#include <vector>

/// The command that runs the build's `program` as at 09:05:00 on 1 March 1994 (with TZ=UTC).
/// POSIX hosts run the program itself under faketime; Windows has no such tool, so there
/// the command is a copy of the program built with that clock, "<program>_fixedclock".
/// The program is the command's last word, so that a wrapper can go in front of it.
std::vector<std::string> atfixedclock(const std::string& program);
