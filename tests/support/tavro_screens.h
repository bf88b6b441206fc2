// What tavro shows before anything else, what it shows when it is given no work, its
// summary of a message, its notices and its reports of a utility that failed or was not
// found: the end-to-end tests of each host compare with these.
#pragma once

#include <cctype>
#include <string>

#include "tests/support/scratch.h"

inline const std::string kBanner = TAVRO_CREDIT
    "\n\n"
    "If you find this program useful, feel free to send the author\n"
    "a donation in the amount of $5.  What does this get you?  A clear\n"
    "conscience in knowing that you supported the Shareware system.\n"
    "\nNote: This has been brought to you completely functional.  I don't\n"
    "      like crippleware <g>.  Enjoy!\n\n"
    "Zefton Support BBS's:   " TAVRO_SUPPORT_BBS "\n";

inline const std::string kHelp =
    "Calling convention for TAVRO:\n\n"
    "TAVRO /TO=\"ORVELL\" /FROM=\"SYSOP\" /SUB=\"Great BBS\" /ECHO=ON /PRIV | /PUB\n\n\n"
    "Options after commands must be preceeded by an '=' (see above example)\n"
    "Command Line Options (and Defaults):\n\n"
    "/ID    Conference ID        (e.g. 0 for Main Board messages)\n"
    "/TO    \"25 characters max\"  (Defaults to ALL)\n"
    "/FROM  \"25 characters max\"  (Defaults to Zefton)\n"
    "/SUB   \"25 characters max\"  (Defaults to Automessage)\n"
    "/FILE  Full path and filename of file to be inserted as message\n"
    "/ECHO  OFF|ON               (Default is ON)\n"
    "/PRIV  message is private\n/PUB   message is public    (Default)\n";

// The notices after the summary of a run without /ID, and of one without /FILE.
inline const std::string kNoIdNotice =
    "\n\n\a\a\aError!  You MUST enter a valid conference identifier!\n";
inline const std::string kNoFileNotice =
    "\n\n\a\a\aError!  Don't you think you need a file where this message\n"
    "is supposed to be coming from???\n";

// The summary of a message with the default header, but for its number, subject and
// security.
inline std::string summary(const std::string& number, const std::string& subject = "Automessage",
                           const std::string& security = "Public") {
  return "To       : ALL\n"
         "From     : Zefton Automessage\n"
         "Subject  : " +
         subject +
         "\n"
         "Number   : " +
         number +
         "\n"
         "Reference: 0\n"
         "Date     : 03/01/94\n"
         "Time     : 09:05\n"
         "Security : " +
         security +
         "\n"
         "Network? : Echo\n"
         "Received : N\n\n\n";
}

// The report of a utility that could not be started (-1) or ended with `error`.
inline std::string spawnerror(int error, const std::string& utility) {
  return "\n\nError " + std::to_string(error) + " when spawning to " + utility + "...\n\n";
}

// tavro's line on standard error when `utility` is found neither in the current directory nor
// along `path`, the PATH it ran with: the spellings tried are the host's.
inline std::string notfound(const std::string& utility, const std::string& path) {
  std::string lower = utility;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool windows = e2e::programname(utility) != utility;
  const std::string tried =
      windows ? utility + ".com or " + utility + ".exe" : utility + " or " + lower;
  return "tavro: " + utility + ": not found as " + tried +
         " in the current directory or along PATH=" + path + "\n";
}
