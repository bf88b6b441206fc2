/*
 * A blocking NNTP client for a server on the loopback address. Each command is written whole and
 * its reply read before the next, and all input passes through readline, which keeps bytes beyond
 * the current line in buffer_ for the next call. A failed Status means that the connection or the
 * format broke; a refusal by the server to group or article comes back as an ok Status with the
 * reply code in the result, so callers check both.
 */
#include "tests/jamreader/nntp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace jamreader {

namespace {

// Limits each send and receive, so a silent server makes a test fail instead of hanging it.
constexpr int kTimeoutSeconds = 10;

// A final CRLF adds no empty line, while empty lines in between are kept: "a\r\n\r\nb" gives "a",
// "" and "b".
std::vector<std::string> splitlines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

}  // namespace

std::string Article::header(const std::string& name) const {
  for (const auto& h : headers)
    if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
  return std::string();
}

// Joins format=flowed lines into paragraphs: "Hello \r\nworld\r\n" becomes "Hello world\r\n".
std::string unflow(const std::string& lines) {
  std::string out;
  for (std::string line : splitlines(lines)) {
    // One leading space is stuffing and goes first, so a line of a single space counts as empty
    // below and ends its paragraph.
    if (!line.empty() && line[0] == ' ') line.erase(0, 1);
    out += line;
    // A line that ends in a blank continues on the next one; the signature separator does not.
    if (line.empty() || line.back() != ' ' || line == "-- ") out += "\r\n";
  }
  return out;
}

NntpClient::~NntpClient() {
  if (fd_ >= 0) close(fd_);
}

platform::Status NntpClient::connect(int port) {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  if (fd_ < 0) return platform::errnofailure("socket");
  timeval tv{kTimeoutSeconds, 0};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return platform::errnofailure("connect to 127.0.0.1:" + std::to_string(port));
  int code;
  std::string line;
  platform::Status s = readreply(&code, &line);
  if (!s.ok()) return s;
  // 200 and 201 both welcome the client; they differ only in whether posting is allowed.
  if (code != 200 && code != 201) return platform::Status::failure("greeting: " + line);
  return s;
}

platform::Status NntpClient::group(const std::string& name, Group* out) {
  platform::Status s = send("GROUP " + name);
  std::string line;
  if (s.ok()) s = readreply(&out->code, &line);
  if (s.ok() && out->code == 211) {
    // "211 count low high name"
    char* end;
    // Skips the code and its blank, then each strtol starts where the last one stopped: "211 3 1 5
    // name" gives count 3, low 1, high 5.
    out->count = std::strtol(line.c_str() + 4, &end, 10);
    out->low = std::strtol(end, &end, 10);
    out->high = std::strtol(end, &end, 10);
  }
  return s;
}

platform::Status NntpClient::article(long number, Article* out) {
  *out = Article();
  platform::Status s = send("ARTICLE " + std::to_string(number));
  std::string line;
  if (s.ok()) s = readreply(&out->code, &line);
  // Only 220 is followed by an article; reading on after another code would wait for lines that
  // never come.
  if (!s.ok() || out->code != 220) return s;

  bool inbody = false;
  std::string body;
  while ((s = readline(&line)).ok()) {
    // Tested before the stuffed dot is undone, or a text line of one dot would end the article
    // early.
    if (line == ".") break;
    // The server stuffs a dot only in front of a line that is a lone dot, so only that is
    // undone here: a general unstuffing would eat the first dot of a text line "..x".
    if (line == "..") line = ".";
    if (inbody) {
      body += line + "\r\n";
    } else if (line.empty()) {
      // The first empty line only separates headers from body and is not stored; later ones belong
      // to the body.
      inbody = true;
    } else if ((line[0] == ' ' || line[0] == '\t') && !out->headers.empty()) {
      // A folded header line keeps its leading blank, so "a" continued by " b" reads "a b".
      out->headers.back().second += line;
    } else {
      std::size_t colon = line.find(':');
      if (colon == std::string::npos)
        return platform::Status::failure("header without colon: " + line);
      std::size_t value = line.find_first_not_of(' ', colon + 1);
      out->headers.emplace_back(line.substr(0, colon),
                                value == std::string::npos ? "" : line.substr(value));
    }
  }
  // Reached with a failure when the connection broke before the closing dot; body then stays
  // empty.
  if (!s.ok()) return s;
  out->body =
      out->header("Content-Type").find("format=flowed") != std::string::npos ? unflow(body) : body;
  return s;
}

void NntpClient::quit() {
  if (fd_ < 0) return;
  int code;
  std::string line;
  // The goodbye does not matter: the connection is closed either way.
  if (send("QUIT").ok()) (void)readreply(&code, &line);
  close(fd_);
  // Keeps the destructor from closing the same descriptor again.
  fd_ = -1;
}

platform::Status NntpClient::send(const std::string& command) {
  std::string bytes = command + "\r\n";
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take only part of the bytes, so the loop goes on from done.
    ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return platform::errnofailure("send " + command);
    done += static_cast<std::size_t>(n);
  }
  return platform::Status();
}

platform::Status NntpClient::readline(std::string* line) {
  while (true) {
    // Searches the whole buffer on each pass, so a CRLF split between two reads is still found.
    std::size_t end = buffer_.find("\r\n");
    if (end != std::string::npos) {
      *line = buffer_.substr(0, end);
      buffer_.erase(0, end + 2);
      return platform::Status();
    }
    char chunk[4096];
    ssize_t n = read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return platform::errnofailure("read from the news server");
    if (n == 0) return platform::Status::failure("the news server closed the connection");
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

// The code is the number that starts the line; a line without one gives 0, which matches no code
// expected here.
platform::Status NntpClient::readreply(int* code, std::string* line) {
  platform::Status s = readline(line);
  if (!s.ok()) return s;
  *code = std::atoi(line->c_str());
  return s;
}

}  // namespace jamreader
