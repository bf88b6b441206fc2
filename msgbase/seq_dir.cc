#include "msgbase/seq_dir.h"

#include <cstdio>
#include <vector>

#include "platform/directory.h"
#include "platform/file.h"

namespace msgbase {

namespace {

// Others may take serials at the same time; each lost race costs one more look.
constexpr int kTries = 1000;

std::string seqname(std::uint32_t n) {
  char name[16];
  std::snprintf(name, sizeof name, "%08lx.seq", static_cast<unsigned long>(n));
  return name;
}

bool parseseq(const std::string& name, std::uint32_t* n) {
  if (name.size() != 12 || name.compare(8, 4, ".seq") != 0) return false;
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    const char c = name[i];
    const int d = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
    if (d < 0) return false;
    v = v << 4 | static_cast<std::uint32_t>(d);
  }
  *n = v;
  return true;
}

}  // namespace

// The rename is the claim: two takers that saw one name cannot both rename it, and the one
// that finds it gone looks again. It is put on disk before any message carries the serial, so
// that after a machine failure the directory never names a serial that was handed out.
Status takeseqserial(const std::string& dir, std::uint32_t now,
                     const std::function<Status(std::uint32_t* last)>& rebuild,
                     std::uint32_t* serial) {
  Status s = platform::makedirectories(dir);
  if (!s.ok()) return s;
  const std::uint64_t limit = std::uint64_t{now} + kSeqOutrun;
  for (int tries = 0; tries < kTries; ++tries) {
    std::vector<std::string> names;
    s = platform::listdirectory(dir, &names);
    if (!s.ok()) return s;
    std::vector<std::uint32_t> found;
    for (const std::string& name : names) {
      std::uint32_t n = 0;
      if (parseseq(name, &n)) found.push_back(n);
    }
    std::uint32_t best = 0;
    bool any = false;
    for (std::uint32_t n : found) {
      if (n > limit) {
        (void)platform::removefile(dir + "/" + seqname(n));
      } else if (!any || n > best) {
        best = n;
        any = true;
      }
    }
    for (std::uint32_t n : found)
      if (n < best) (void)platform::removefile(dir + "/" + seqname(n));
    if (!any) {
      // A lost or emptied directory starts where the bases left off, never below a serial
      // the network has seen from this address.
      std::uint32_t last = 0;
      s = rebuild(&last);
      if (!s.ok()) return s;
      std::uint32_t start = now;
      if (last != 0xffffffff && last + 1 > start) start = last + 1;
      const std::string first = dir + "/" + seqname(start);
      platform::File f;
      s = f.open(first, platform::File::Mode::kCreateNew);
      // Another taker may have made one first; then it counts.
      if (!s.ok() && !platform::pathexists(first)) return s;
      continue;
    }
    const std::uint32_t taken = best > now ? best : now;
    if (taken == 0xffffffff) return Status::failure(dir, "no MSGID serial is left");
    const std::string from = dir + "/" + seqname(best);
    s = platform::replacefile(from, dir + "/" + seqname(taken + 1));
    if (!s.ok()) {
      if (!platform::pathexists(from)) continue;  // another taker renamed it first
      return s;
    }
    s = platform::syncdirectory(dir);
    if (s.ok()) *serial = taken;
    return s;
  }
  return Status::failure(dir, "no MSGID serial after " + std::to_string(kTries) + " tries");
}

}  // namespace msgbase
