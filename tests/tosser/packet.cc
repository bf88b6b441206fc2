/*
 * Decodes packet bytes into messages and collects them from a directory. takepackets() goes
 * through the packet files in name order and hands their bytes to readpacket(), which checks the
 * header, then steps from one packed message to the next until the zero word that ends the packet.
 * On the way split() sorts each message's text into its parts. Malformed input comes back as a
 * failed status, with the messages decoded before it left in the output.
 */
#include "tests/tosser/packet.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/directory.h"

namespace tosser {

namespace {

constexpr std::size_t kHeader = 58;

// Low byte first: fa 00 reads as 250. The caller makes sure that at + 1 is inside the buffer.
int word(const std::string& b, std::size_t at) {
  return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
}

// A NUL-terminated string of at most `max` bytes before its NUL, starting at *at.
bool cstring(const std::string& b, std::size_t* at, std::size_t max, std::string* s) {
  const std::size_t end = b.find('\0', *at);
  // With max 35 a field takes at most 36 bytes including its NUL. On failure neither *at nor *s
  // changes.
  if (end == std::string::npos || end - *at > max) return false;
  *s = b.substr(*at, end - *at);
  *at = end + 1;
  return true;
}

// Splits the text into its AREA line, kludges, body, SEEN-BY lines and PATH.
void split(Packed* m) {
  std::size_t at = 0;
  bool inbody = false;
  for (int n = 0; at < m->text.size(); ++n) {
    std::size_t end = m->text.find('\r', at);
    if (end == std::string::npos) end = m->text.size();
    const std::string line = m->text.substr(at, end - at);
    // Keeps the CR for the body; on a last line without one, substr stops at the end of the text.
    const std::string whole = m->text.substr(at, end + 1 - at);
    at = end + 1;
    if (n == 0 && line.compare(0, 5, "AREA:") == 0) {
      m->area = line.substr(5);
    } else if (line.compare(0, 7, "\x01PATH: ") == 0) {
      m->path = line.substr(7);
    } else if (!inbody && !line.empty() && line[0] == '\x01') {
      m->kludges.push_back(line.substr(1));
    } else if (line.compare(0, 9, "SEEN-BY: ") == 0) {
      m->seenby.push_back(line.substr(9));
    } else {
      // The first line of no other kind, even an empty one, starts the body; from then on ^A lines
      // other than PATH stay in it.
      inbody = true;
      m->body += whole;
    }
  }
}

}  // namespace

platform::Status readpacket(const std::string& bytes, Packet* packet) {
  using platform::Status;
  *packet = Packet();
  // The smallest packet is the 58-byte header and the two zero bytes of its end, 60 in all.
  if (bytes.size() < kHeader + 2) return Status::failure("packet: shorter than its header");
  if (word(bytes, 18) != 2) return Status::failure("packet: not of type 2");
  packet->orignode = word(bytes, 0);
  packet->destnode = word(bytes, 2);
  packet->orignet = word(bytes, 20);
  packet->destnet = word(bytes, 22);
  packet->origzone = word(bytes, 34);
  packet->destzone = word(bytes, 36);
  std::size_t at = kHeader;
  while (true) {
    if (at + 2 > bytes.size())
      return Status::failure("packet: no end after byte " + std::to_string(at));
    const int type = word(bytes, at);
    if (type == 0) break;
    if (type != 2 || at + 34 > bytes.size())
      return Status::failure("packet: no packed message at byte " + std::to_string(at));
    Packed m;
    m.orignode = word(bytes, at + 2);
    m.destnode = word(bytes, at + 4);
    m.orignet = word(bytes, at + 6);
    m.destnet = word(bytes, at + 8);
    // The date is a fixed field of 20 bytes, its last one a NUL.
    m.date = bytes.substr(at + 14, 19);
    std::size_t p = at + 34;
    if (bytes[p - 1] != '\0' || !cstring(bytes, &p, 35, &m.to) ||
        !cstring(bytes, &p, 35, &m.from) || !cstring(bytes, &p, 71, &m.subject) ||
        !cstring(bytes, &p, bytes.size(), &m.text))
      return Status::failure("packet: message at byte " + std::to_string(at) +
                             " has a field without its NUL");
    split(&m);
    packet->messages.push_back(m);
    at = p;
  }
  if (at + 2 != bytes.size())
    return Status::failure("packet: " + std::to_string(bytes.size() - at - 2) +
                           " bytes after its end");
  return Status();
}

platform::Status takepackets(const std::string& dir, std::vector<Packed>* messages) {
  messages->clear();
  std::vector<std::string> names;
  platform::Status s = platform::listdirectory(dir, &names);
  if (!s.ok()) return s;
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".pkt") != 0) continue;
    const std::string path = dir + "/" + name;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    Packet p;
    // A file that cannot be opened reads as empty and fails here as too short. A malformed packet
    // stays on disk, while those read before it have already been removed.
    s = readpacket(bytes.str(), &p);
    if (!s.ok()) return platform::Status::failure(path + ": " + s.message());
    messages->insert(messages->end(), p.messages.begin(), p.messages.end());
    std::remove(path.c_str());
  }
  return platform::Status();
}

}  // namespace tosser
