// The limit of a posting: the least that posting one message through tavro's interface needs,
// in one process, written as plainly as the work allows. It writes TAVRO.HI with the highest
// number and reads it, writes TAVRO.MSG from the text and reads it, and appends the message
// to a JAM base durably, with the flushes a posting makes, of the same files: the text, the
// header, the note that recovery reads and its directory entry, the line of the record of
// import files beside the base, the index record and the fixed header, with the MSGID serial,
// the note of the message as not yet sent and the echomail.jam line in an echo area, the last
// two with the index record. It then
// removes both hand-off files. The benchmark script divides the postings' figures by its own.
//
//   limit BASE TEXT                    a local conference
//   limit BASE TEXT SERIAL ECHOMAIL    an echo area: a MSGID serial and an echomail.jam line
//
// Its flushes follow a posting's write order, the numbered points at the top of
// msgbase/conference_base.h: when those change, the two flush points below change with them.
// What it leaves out is what a posting does besides that work: reading the configuration,
// finding and checking the utilities, the import file's checks and charsets, the retry's
// identity, and all recovery.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "msgbase/jam/jam_codec.h"

namespace {

constexpr char kAddress[] = "2:250/1";
constexpr char kOrigin[] = "--- limit\r * Origin: Zefton Central, the benchmark board (2:250/1)\r";

bool fail(const char* what) {
  std::perror(what);
  return false;
}

bool writeall(int f, std::uint64_t at, const void* p, std::size_t n) {
  return pwrite(f, p, n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
}

bool readall(const char* name, std::string* out) {
  int f = open(name, O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (f < 0 || fstat(f, &st) != 0) return fail(name);
  out->resize(static_cast<std::size_t>(st.st_size));
  const bool ok = pread(f, out->data(), out->size(), 0) == st.st_size;
  close(f);
  return ok || fail(name);
}

bool writefile(const char* name, const std::string& bytes) {
  int f = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (f < 0) return fail(name);
  const bool ok = writeall(f, 0, bytes.data(), bytes.size());
  return (close(f) == 0 && ok) || fail(name);
}

std::uint64_t filesize(int f) {
  struct stat st;
  return fstat(f, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

bool lockfirstbyte(int f, short type) {
  struct flock l = {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  l.l_len = 1;
  return fcntl(f, F_SETLKW, &l) == 0;
}

// One flush point: the writes of every file are started together, then each is waited for,
// as platform::syncall() does. A file not in use (-1, a local conference's serial) is passed.
bool flushpoint(std::vector<int> files) {
  for (int f : files)
    if (f >= 0) (void)sync_file_range(f, 0, 0, SYNC_FILE_RANGE_WRITE);
  bool ok = true;
  for (int f : files) ok = (f < 0 || fdatasync(f) == 0) && ok;
  return ok || fail("fdatasync");
}

// Puts the names in directory `dir` on disk.
bool syncdirectory(const std::string& dir) {
  int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool ok = d >= 0 && fsync(d) == 0;
  if (d >= 0) close(d);
  return ok || fail(dir.c_str());
}

jam::Subfield field(std::uint16_t loid, std::string data) {
  jam::Subfield f;
  f.loid = loid;
  f.data = std::move(data);
  return f;
}

// The next line of `text` from `*at`, without its CR LF.
std::string line(const std::string& text, std::size_t* at) {
  std::size_t end = text.find("\r\n", *at);
  if (end == std::string::npos) end = text.size();
  std::string l = text.substr(*at, end - *at);
  *at = end + 2;
  return l;
}

bool post(const std::string& base, const char* textfile, const char* serialfile,
          const char* echomail) {
  const bool echo = serialfile != nullptr;
  // The hand-off files have fixed names: two runs in one directory take turns.
  int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (here < 0 || flock(here, LOCK_EX) != 0) return fail(".");

  // UTIHIGH's part: the highest number, from the fixed header and the size of the index.
  const int jhr = open((base + ".jhr").c_str(), O_RDWR | O_CLOEXEC);
  const int jdt = open((base + ".jdt").c_str(), O_RDWR | O_CLOEXEC);
  const int jdx = open((base + ".jdx").c_str(), O_RDWR | O_CLOEXEC);
  if (jhr < 0 || jdt < 0 || jdx < 0) return fail(base.c_str());
  std::uint8_t fixedbytes[jam::kFixedHeaderSize];
  jam::FixedHeader fixed;
  if (pread(jhr, fixedbytes, sizeof fixedbytes, 0) != sizeof fixedbytes ||
      !jam::decode(fixedbytes, sizeof fixedbytes, &fixed).ok())
    return fail("fixed header");
  const std::string high =
      std::to_string(fixed.basemsgnum + filesize(jdx) / jam::kIndexRecordSize - 1) + "\r\n";
  std::string got;
  if (!writefile("TAVRO.HI", high) || !readall("TAVRO.HI", &got) || unlink("TAVRO.HI") != 0)
    return fail("TAVRO.HI");
  const long next = std::strtol(got.c_str(), nullptr, 10) + 1;

  // tavro's part: the header lines and the text in CR LF.
  std::string text;
  if (!readall(textfile, &text)) return false;
  const std::time_t now = std::time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%m/%d/%y\r\n%H:%M\r\n", &local);
  std::string msg = "ALL\r\nZefton Automessage\r\nAutomessage\r\n" + std::to_string(next) +
                    "\r\n0\r\n" + stamp + "PUBLIC\r\nN\r\nN\r\nTEXT:\r\n";
  for (char c : text) {
    if (c == '\n') msg += '\r';
    msg += c;
  }
  msg += "\377\r\n";
  if (!writefile("TAVRO.MSG", msg)) return false;

  // UTIIMPRT's part: the import file read back, its text in the base's CR line ends.
  std::string in;
  if (!readall("TAVRO.MSG", &in)) return false;
  std::size_t at = 0;
  const std::string to = line(in, &at), from = line(in, &at), subject = line(in, &at);
  at = in.find("TEXT:\r\n") + 7;
  std::string body;
  for (std::size_t i = at; i + 3 < in.size(); ++i)
    if (in[i] != '\n') body += in[i];
  if (echo) body += kOrigin;

  jam::MessageHeader h;
  h.datewritten = h.dateprocessed = static_cast<std::uint32_t>(now + local.tm_gmtoff);
  h.attribute = jam::kLocal | (echo ? jam::kTypeEcho : jam::kTypeLocal);
  std::vector<jam::Subfield> subfields = {
      field(jam::kSenderName, from), field(jam::kReceiverName, to), field(jam::kSubject, subject)};

  // An echo message takes the next MSGID serial, which reaches the disk with the message.
  int serial = -1;
  if (echo) {
    serial = open(serialfile, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    char hex[16] = {};
    if (serial < 0 || !lockfirstbyte(serial, F_WRLCK) || pread(serial, hex, 15, 0) < 0)
      return fail(serialfile);
    unsigned long last = std::strtoul(hex, nullptr, 16);
    std::snprintf(hex, sizeof hex, "%08lx\n", last + 1);
    if (!writeall(serial, 0, hex, 9) || !lockfirstbyte(serial, F_UNLCK)) return fail(serialfile);
    const std::string msgid = std::string(kAddress) + " " + std::string(hex, 8);
    h.msgidcrc = jam::crc(msgid);
    subfields.push_back(field(jam::kOAddress, kAddress));
    subfields.push_back(field(jam::kMsgId, msgid));
  }

  // The append, under the base's lock: the state is read again, as another writer may have
  // appended since, with the last index record, which a check of the previous append needs.
  if (!lockfirstbyte(jhr, F_WRLCK)) return fail("lock");
  std::uint8_t last[jam::kIndexRecordSize];
  const std::uint64_t jdxsize = filesize(jdx), jhrsize = filesize(jhr), jdtsize = filesize(jdt);
  if (pread(jhr, fixedbytes, sizeof fixedbytes, 0) != sizeof fixedbytes ||
      !jam::decode(fixedbytes, sizeof fixedbytes, &fixed).ok() ||
      (jdxsize > 0 &&
       pread(jdx, last, sizeof last, static_cast<off_t>(jdxsize - sizeof last)) != sizeof last))
    return fail("the base's state");
  // The note: where each file ended and what the fixed header held, for recovery, then a
  // mark not yet set.
  const std::string notepath = base + ".jnl";
  std::uint8_t note[24 + jam::kFixedHeaderSize + 8];
  std::memset(note + 24 + jam::kFixedHeaderSize, 0xff, 8);
  for (int i = 0; i < 8; ++i) {
    note[i] = static_cast<std::uint8_t>(jhrsize >> (8 * i));
    note[8 + i] = static_cast<std::uint8_t>(jdtsize >> (8 * i));
    note[16 + i] = static_cast<std::uint8_t>(jdxsize >> (8 * i));
  }
  std::memcpy(note + 24, fixedbytes, sizeof fixedbytes);
  // The note is kept, emptied, between postings: only one that makes it flushes its name.
  const bool made = access(notepath.c_str(), F_OK) != 0;
  const int jnl = open(notepath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (jnl < 0 || !writeall(jnl, 0, note, sizeof note)) return fail(notepath.c_str());

  const std::string fields = jam::encode(subfields);
  h.subfieldlen = static_cast<std::uint32_t>(fields.size());
  h.messagenumber = static_cast<std::uint32_t>(fixed.basemsgnum + jdxsize / sizeof last);
  h.offset = static_cast<std::uint32_t>(jdtsize);
  h.txtlen = static_cast<std::uint32_t>(body.size());
  std::uint8_t header[jam::kMessageHeaderSize];
  jam::encode(h, header);
  std::string headers(reinterpret_cast<char*>(header), sizeof header);
  headers += fields;
  if (!writeall(jdt, jdtsize, body.data(), body.size()) ||
      !writeall(jhr, jhrsize, headers.data(), headers.size()))
    return fail("append");
  // The record of import files beside the base gets the posting's line before the commit, and
  // a second once it is in, which goes to disk with the next posting's first flush.
  const std::string recordpath = base + ".tid";
  const int tid = open(recordpath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  char posting[128];
  const int postinglen =
      std::snprintf(posting, sizeof posting, "P %016llx %016llx %u %016llx %lld\n", 1ULL,
                    static_cast<unsigned long long>(in.size()), h.messagenumber, 0ULL,
                    static_cast<long long>(now));
  if (tid < 0 || !writeall(tid, filesize(tid), posting, static_cast<std::size_t>(postinglen)))
    return fail(recordpath.c_str());
  // The first flush point: the text and header, the note, and the serial they carry, are on
  // disk before the index record makes them a message (points 2 and 3); a note made new has
  // its name put on disk too.
  const std::size_t slash = base.find_last_of('/');
  if (!flushpoint({jdt, jhr, jnl, tid, serial}) ||
      (made &&
       !syncdirectory(slash == std::string::npos ? "." : base.substr(0, slash ? slash : 1))))
    return false;
  jam::IndexRecord r;
  r.usercrc = jam::crc(to);
  r.hdroffset = static_cast<std::uint32_t>(jhrsize);
  std::uint8_t record[jam::kIndexRecordSize];
  jam::encode(r, record);
  if (!writeall(jdx, jdxsize, record, sizeof record)) return fail("index");
  // An echo message is noted as not yet sent beside echomail.jam before its line there, and
  // that note is read again once the message is in.
  const std::string unsent = echo ? std::string(echomail) + ".unsent" : "";
  int listed = -1;
  if (echo) {
    listed = open(unsent.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    const std::string entry =
        std::to_string(now) + " " + std::to_string(h.messagenumber) + " jam LIMIT " + base + "\n";
    if (listed < 0 || !lockfirstbyte(listed, F_WRLCK) ||
        !writeall(listed, filesize(listed), entry.data(), entry.size()))
      return fail(unsent.c_str());
  }
  int tossing = -1;
  if (echo) {
    tossing = open(echomail, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    const std::string entry = base + " " + std::to_string(h.messagenumber) + "\n";
    if (tossing < 0 || !lockfirstbyte(tossing, F_WRLCK) ||
        !writeall(tossing, filesize(tossing), entry.data(), entry.size()))
      return fail(echomail);
  }
  ++fixed.activemsgs;
  ++fixed.modcounter;
  jam::encode(fixed, fixedbytes);
  if (!writeall(jhr, 0, fixedbytes, sizeof fixedbytes)) return fail("fixed header");
  // The second flush point: the message is committed, listed, announced and counted before
  // the posting says it is posted (points 3, 5, 6 and 8); then the note is emptied.
  if (!flushpoint({jdx, listed, tossing, jhr})) return false;
  if (listed >= 0) close(listed);
  posting[0] = 'C';
  if (!writeall(tid, filesize(tid), posting, static_cast<std::size_t>(postinglen)))
    return fail(recordpath.c_str());
  if (ftruncate(jnl, 0) != 0) return fail(notepath.c_str());
  if (echo) {
    std::string notes;
    if (!readall(unsent.c_str(), &notes)) return false;
  }
  for (int f : {tossing, serial, jnl, tid, jdx, jdt, jhr})
    if (f >= 0) close(f);
  if (unlink("TAVRO.MSG") != 0) return fail("TAVRO.MSG");
  close(here);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    std::fputs("usage: limit BASE TEXT [SERIAL ECHOMAIL]\n", stderr);
    return 2;
  }
  return post(argv[1], argv[2], argc == 5 ? argv[3] : nullptr, argc == 5 ? argv[4] : nullptr) ? 0
                                                                                              : 1;
}
