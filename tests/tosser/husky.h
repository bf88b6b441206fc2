// Husky's hpt (with sqpack and txt2pkt) as the tosser beside our bases, the way most Linux
// boards run it: one fidoconfig for our address, one link, and the echo areas it shares with
// our configuration; its outbound packets read back.
#pragma once

#include <string>
#include <vector>

#include "platform/status.h"
#include "tests/support/scratch.h"
#include "tests/tosser/packet.h"

namespace tosser {

struct HuskyArea {
  std::string tag;
  std::string base;          // the JAM or Squish base without extension, or the *.MSG directory
  std::string format;        // "jam", "squish" or "msg", as both configurations spell it
  std::string options = "";  // more of the area's line, e.g. "-$m 1" to keep one message
};

class Husky {
 public:
  /// Where the Husky programs are: bin/ under the prefix the build put them in.
  static std::string bin();
  /// Why the programs cannot run here, or "" when they can.
  static std::string unavailable();

  /// Writes a fidoconfig in `dir` (its spool directories beside it) for our address, one link,
  /// the toss log `echotoss` and `areas`, each linked to the link; with `seqdir` its SeqDir.
  platform::Status configure(const std::string& dir, const std::vector<HuskyArea>& areas,
                             const std::string& echotoss, const std::string& seqdir = "");
  const std::string& config() const { return config_; }

  /// Runs `hpt` with the configuration and `args`; its console output goes to `log`.
  platform::Status hpt(const std::vector<std::string>& args, std::string* log) const;
  /// hpt post of the text `text` into area `tag`, as a local message that is to leave.
  platform::Status post(const std::string& tag, const std::string& text, std::string* log) const;
  /// A packet from the link with one message for area `tag`, tossed by hpt toss.
  platform::Status toss(const std::string& tag, const std::string& text, std::string* log) const;
  /// hpt scan, then every message of the packets it left for the link, which are taken away.
  platform::Status scan(std::vector<Packed>* messages, std::string* log) const;
  /// sqpack with `args` (for example {"-r", "*"} to renumber every area).
  platform::Status sqpack(const std::vector<std::string>& args, std::string* log) const;

 private:
  platform::Status runtool(const std::string& tool, const std::vector<std::string>& args,
                           std::string* log) const;
  std::string dir_;
  std::string config_;
};

}  // namespace tosser
