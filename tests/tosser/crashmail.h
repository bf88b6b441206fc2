// Debian's CrashMail (its arm64 build, run under qemu-user) as the tosser that takes our
// echo postings out to the network: configured for our echo areas and one linked node, told
// what is new through echomail.jam, and its packets read back.
#pragma once

#include <string>
#include <vector>

#include "platform/status.h"
#include "tests/tosser/packet.h"

namespace tosser {

constexpr char kOurAddress[] = "2:250/1";
constexpr char kLinkAddress[] = "2:250/2";

struct Area {
  std::string tag;
  std::string base;            // the JAM base path without extension, or the *.MSG directory
  std::string format = "JAM";  // the tosser's word for it: JAM or MSG
};

class CrashMail {
 public:
  /// The tosser: $TAVRO_CRASHMAIL, else where tests/tosser/install-crashmail puts it.
  static std::string program();
  /// Why the tosser cannot run here, or "" when it can.
  static std::string unavailable();

  /// Writes a configuration in `dir` (its spool directories beside it) for our address,
  /// one link, and `areas`, each exported to the link.
  platform::Status configure(const std::string& dir, const std::vector<Area>& areas);
  /// Exports what the echomail.jam at `path` lists, and reads back every message of the
  /// packets made for the link. `log` gets the tosser's console output.
  platform::Status scandotjam(const std::string& path, std::vector<Packed>* messages,
                              std::string* log);
  /// The same for the areas whose tags the toss log at `path` lists.
  platform::Status scanlist(const std::string& path, std::vector<Packed>* messages,
                            std::string* log);

 private:
  platform::Status scan(const std::string& command, const std::string& path,
                        std::vector<Packed>* messages, std::string* log);
  std::string dir_;
};

}  // namespace tosser
