#include "tavro/import_file.h"

#include <cstring>
#include <memory>

#include "platform/directory.h"
#include "platform/file.h"

namespace tavro {

namespace {

// The text is read in pieces this large; the output buffer holds a piece at its worst
// (every byte an LF) plus the header lines or the terminator.
constexpr std::size_t kPiece = 256 * 1024;
constexpr std::size_t kSlack = 1024;
constexpr char kTerminator[] = "\xFF\r\n";

// Copies header, text and terminator into `outfile`.
WriteResult fill(const Header& header, const platform::File& infile, platform::File& outfile) {
  // A short text gets pieces just past its size, so that both buffers come from the heap
  // instead of two maps and unmaps of fresh memory. A text that grows meanwhile takes more
  // pieces. Left uninitialised: zero-filling them would touch every page of both buffers,
  // which costs more than the rest of the posting when the message is a few lines long.
  std::size_t piece = kPiece;
  if (infile.openedsize() < kPiece) piece = static_cast<std::size_t>(infile.openedsize()) + 1;
  const std::size_t outsize = 2 * piece + kSlack;
  std::unique_ptr<char[]> in(new char[piece]), out(new char[outsize]);
  std::string head = headerlines(header);
  std::memcpy(out.get(), head.data(), head.size());
  std::size_t used = head.size();
  std::uint64_t inat = 0, outat = 0;
  platform::Status failed;
  auto flush = [&]() {
    if (failed.ok() && used > 0) failed = outfile.writeat(outat, out.get(), used);
    outat += used;
    used = 0;
    return failed.ok();
  };

  TextState state;
  while (!state.ended) {
    std::size_t got = 0;
    if (platform::Status s = infile.readsome(inat, in.get(), piece, &got); !s.ok())
      return {Written::kNoText, s.message(), ""};
    inat += got;
    if (used + 2 * got > outsize && !flush()) break;
    used += converttext(in.get(), got, out.get() + used, &state);
    // A short read is the end of the file.
    if (got < piece) break;
  }
  if (failed.ok() && used + sizeof kTerminator > outsize) flush();
  std::memcpy(out.get() + used, kTerminator, sizeof kTerminator - 1);
  used += sizeof kTerminator - 1;
  // The time stamp is part of what tells this import file from another one with the same
  // bytes, so it is taken from the precise clock, once the last byte is written.
  if (flush()) failed = outfile.setmodifiednow();
  if (!failed.ok()) return {Written::kNotWritten, failed.why(), ""};
  return {};
}

}  // namespace

std::string keptname(const std::string& outname, int n) {
  const std::size_t dot = outname.rfind('.');
  const std::size_t stem = dot == std::string::npos ? outname.size() : dot;
  return outname.substr(0, stem) + std::to_string(n) + outname.substr(stem);
}

namespace {

// The earlier file keeps its bytes and, being the same file under a further name, the
// identity that utiimprt knows a retried import file by; only then does it lose its own name.
constexpr int kMostKept = 999;

platform::Status setaside(const std::string& outname, std::string* keptas) {
  // What is not a regular file was never an import file; the rename reports it.
  platform::File earlier;
  if (platform::issymboliclink(outname) ||
      !earlier.open(outname, platform::File::Mode::kRead).ok() || !earlier.isregular())
    return platform::Status();
  (void)earlier.close();
  for (int n = 1; n <= kMostKept; ++n) {
    const std::string name = keptname(outname, n);
    bool taken = false;
    platform::Status s = platform::linknew(outname, name, &taken);
    if (!s.ok()) return s;
    if (taken) continue;
    *keptas = name;
    return platform::removefile(outname);
  }
  return platform::Status::failure(outname, "kept by an earlier run, and " + keptname(outname, 1) +
                                                " to " + keptname(outname, kMostKept) +
                                                " are all taken by others");
}

}  // namespace

std::size_t converttext(const char* in, std::size_t n, char* out, TextState* state) {
  if (state->ended) return 0;
  if (const void* ctrlz = std::memchr(in, 0x1A, n)) {
    n = static_cast<std::size_t>(static_cast<const char*>(ctrlz) - in);
    state->ended = true;
  }
  char* o = out;
  const char* p = in;
  const char* end = in + n;
  bool crbefore = state->lastcr;
  while (p < end) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', end - p));
    const char* stop = lf ? lf : end;
    std::memcpy(o, p, stop - p);
    o += stop - p;
    if (!lf) break;
    if (!(lf > p ? lf[-1] == '\r' : crbefore)) *o++ = '\r';
    *o++ = '\n';
    p = lf + 1;
    crbefore = false;
  }
  if (n > 0) state->lastcr = in[n - 1] == '\r';
  return static_cast<std::size_t>(o - out);
}

std::string headerlines(const Header& header) {
  std::string lines;
  for (const std::string* value : {&header.to, &header.from, &header.subject, &header.number}) {
    lines += *value;
    lines += "\r\n";
  }
  lines += "0\r\n";
  lines += header.date + "\r\n";
  lines += header.time + "\r\n";
  lines += header.priv ? "PRIVATE\r\n" : "PUBLIC\r\n";
  lines += header.read + "\r\n";
  lines += header.echo ? "Y\r\n" : "N\r\n";
  lines += "TEXT:\r\n";
  return lines;
}

WriteResult writeimportfile(const Header& header, const std::string& msgfile,
                            const std::string& outname) {
  platform::File infile;
  if (platform::Status s = platform::openregular(msgfile, platform::File::Mode::kRead, &infile);
      !s.ok())
    return {Written::kNoText, s.message(), ""};

  // The file is put together under a name of its own and renamed when it is whole, so that
  // a TAVRO.MSG left by a run that ended normally is complete. It is not flushed to disk
  // first: after a crash of the machine TAVRO.MSG may be missing or cut short, and UTIIMPRT
  // refuses an import file that lacks its terminator line, which is just as safe.
  std::string temp;
  platform::File outfile;
  WriteResult result;
  platform::Status created = platform::createtemporary(outname, &outfile, &temp);
  if (!created.ok()) {
    result = {Written::kNotCreated, created.message(), ""};
  } else {
    // A write fails on the temporary file, whose name would mean nothing to the reader.
    result = fill(header, infile, outfile);
    if (result.outcome == Written::kNotWritten) result.reason = outname + ": " + result.reason;
    platform::Status closed = outfile.close();
    if (result.outcome == Written::kDone && !closed.ok())
      result = {Written::kNotWritten, outname + ": " + closed.why(), ""};
  }
  if (result.outcome == Written::kDone) {
    platform::Status kept = setaside(outname, &result.keptas);
    if (!kept.ok()) {
      result.outcome = Written::kNotWritten;
      result.reason = kept.message();
    }
  }
  if (result.outcome == Written::kDone) {
    platform::Status replaced = platform::replacefile(temp, outname);
    if (replaced.ok()) return result;
    result.outcome = Written::kNotWritten;
    result.reason = outname + ": " + replaced.why();
  }
  // The failure already decides the outcome; these two only tidy up where they can. A
  // temporary that stays is removed by the next run, which holds the directory's lock.
  if (result.outcome != Written::kNotCreated) (void)platform::removefile(temp);
  // An earlier import file that was set aside is safe under its further name; one that was
  // not is kept for its retry.
  if (!result.keptas.empty()) (void)platform::removefile(outname);
  return result;
}

}  // namespace tavro
