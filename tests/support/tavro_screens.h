// What tavro shows before anything else, what it shows when it is given no work, its
// summary of a message and its report of a utility that failed: the end-to-end tests of each
// host compare with these.
#pragma once

#include <string>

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
