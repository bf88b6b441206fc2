// Debian's jamnntpd run as an independent reader of our JAM message bases: started on a
// generated configuration, read over NNTP, stopped by its process id.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/status.h"

namespace jamreader {

struct Area {
  std::string name;  // the newsgroup
  std::string base;  // the JAM base path without extension
};

/// How jamnntpd is to treat charsets: pass the bytes untranslated, or translate each message
/// to UTF-8 by its CHRS kludge (CP437 when it has none), as a sysop serving UTF-8 readers
/// would set it up.
enum class Translation { kNone, kToUtf8 };

class Server {
 public:
  Server() = default;
  ~Server() { stop(); }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  /// The server program: $TAVRO_JAMNNTPD, else where the install script puts it.
  static std::string program();
  /// Why the server must not or cannot run here, or "" when it can. It listens on every
  /// interface, so it runs only where loopback is the only network interface.
  static std::string unavailable();

  /// Writes the configuration into `dir`, starts the server there on a free port with
  /// TZ=UTC and returns once it accepts connections.
  platform::Status start(const std::string& dir, const std::vector<Area>& areas,
                         Translation translation = Translation::kNone);
  void stop();
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace jamreader
