// A small NNTP client, just enough to read articles back from a news server in tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/status.h"

namespace jamreader {

struct Article {
  int code = 0;  // the server's reply code: 220 when the article follows
  std::vector<std::pair<std::string, std::string>> headers;  // in order, continuations unfolded
  /// The text as a reader sees it: lines ending in CR LF, with the transport's dot-stuffing
  /// and, for format=flowed, its soft line breaks and space-stuffing undone.
  std::string body;

  /// The first header of that name (case-insensitive), or "" when there is none.
  std::string header(const std::string& name) const;
};

struct Group {
  int code = 0;  // 211 when the group exists
  long count = 0, low = 0, high = 0;
};

class NntpClient {
 public:
  NntpClient() = default;
  ~NntpClient();
  NntpClient(const NntpClient&) = delete;
  NntpClient& operator=(const NntpClient&) = delete;

  /// Connects to 127.0.0.1:port and reads the greeting. Every read is bounded in time.
  platform::Status connect(int port);
  platform::Status group(const std::string& name, Group* out);
  platform::Status article(long number, Article* out);
  /// Says goodbye and closes; the destructor closes without it.
  void quit();

 private:
  platform::Status send(const std::string& command);
  platform::Status readline(std::string* line);  // one line without its CR LF
  platform::Status readreply(int* code, std::string* line);

  int fd_ = -1;
  std::string buffer_;
};

/// Undoes format=flowed (soft breaks joined, one leading space removed) on CR LF lines.
std::string unflow(const std::string& lines);

}  // namespace jamreader
