// Micro-benchmarks of the pieces a posting runs through: tavro's text copy, utiimprt's import
// file parse, text conversion and scans of the text, the JAM append and the highest-number read.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "msgbase/jam/jam_base.h"
#include "msgbase/msgdir/msg_area.h"
#include "msgbase/squish/squish_base.h"
#include "msgbase/text/charset.h"
#include "msgbase/text/clean_text.h"
#include "msgbase/text/import_file.h"
#include "msgbase/text/text_pieces.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "tavro/import_file.h"

namespace {

// A message text of `n` bytes in lines of 79 characters and an LF.
std::string textof(std::size_t n) {
  std::string line(79, 'x');
  line += '\n';
  std::string text;
  text.reserve(n + line.size());
  while (text.size() < n) text += line;
  text.resize(n);
  return text;
}

void BM_TavroTextCopy(benchmark::State& state) {
  const std::string text = textof(static_cast<std::size_t>(state.range(0)));
  std::unique_ptr<char[]> out(new char[2 * text.size()]);
  for (auto _ : state) {
    tavro::TextState s;
    benchmark::DoNotOptimize(tavro::converttext(text.data(), text.size(), out.get(), &s));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TavroTextCopy)->Arg(1 << 10)->Arg(256 << 10);

// The header lines of a posting, as tavro writes them.
const char kImportHead[] =
    "ALL\r\nZefton Automessage\r\nAutomessage\r\n42\r\n0\r\n03/01/94\r\n09:05\r\n"
    "PUBLIC\r\nN\r\nY\r\nTEXT:\r\n";

void BM_ImportHeaderParse(benchmark::State& state) {
  for (auto _ : state) {
    msgbase::ImportHeader h;
    benchmark::DoNotOptimize(msgbase::parseheader(kImportHead, sizeof kImportHead - 1, &h));
  }
}
BENCHMARK(BM_ImportHeaderParse);

void BM_ImportTextConvert(benchmark::State& state) {
  std::string text = textof(static_cast<std::size_t>(state.range(0)));
  std::string crlf;
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  std::string work;
  for (auto _ : state) {
    // The conversion works in place, so each round starts from a fresh copy.
    state.PauseTiming();
    work = crlf;
    state.ResumeTiming();
    msgbase::CrLfToCr convert;
    benchmark::DoNotOptimize(convert.convert(work.data(), work.size()));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(crlf.size()));
}
BENCHMARK(BM_ImportTextConvert)->Arg(256 << 10);

// The scans every text of a posting passes through: the UTF-8 check and the 8-bit check of its
// survey, and the cleaning of what could pass for control lines in an echo area.
void BM_TextScan(benchmark::State& state) {
  std::string text = textof(256 << 10);
  for (char& c : text)
    if (c == '\n') c = '\r';
  for (auto _ : state) {
    switch (state.range(0)) {
      case 0: {
        msgbase::Utf8Check check;
        check.feed(text.data(), text.size());
        benchmark::DoNotOptimize(check.valid());
        break;
      }
      case 1:
        benchmark::DoNotOptimize(msgbase::eightbit(text.data(), text.size()));
        break;
      default: {
        // The pieces are a copy of the text, made afresh for each round.
        state.PauseTiming();
        msgbase::TextPieces in(text, 64 << 10);
        state.ResumeTiming();
        msgbase::CleanText clean(&in, msgbase::AreaKind::kEcho);
        const char* p = nullptr;
        std::size_t n = 0;
        do benchmark::DoNotOptimize(clean.next(&p, &n));
        while (n > 0);
      }
    }
  }
  state.SetLabel(state.range(0) == 0   ? "UTF-8 check"
                 : state.range(0) == 1 ? "8-bit check"
                                       : "cleaning");
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_TextScan)->DenseRange(0, 2);

// A scratch directory for the benchmarks that write a base, removed with all it holds.
class ScratchDir {
 public:
  ScratchDir() {
    char dir[] = "/tmp/tavro-bench.XXXXXX";
    if (mkdtemp(dir)) dir_ = dir;
  }
  ~ScratchDir() {
    std::vector<std::string> names;
    if (platform::listdirectory(dir_, &names).ok())
      for (const std::string& n : names) (void)platform::removefile(dir_ + "/" + n);  // best effort
    if (!dir_.empty()) rmdir(dir_.c_str());
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

// One whole append as utiimprt makes it: open, lock, reread_and_recover, append (with its flushes
// to disk).
void BM_JamAppend(benchmark::State& state) {
  ScratchDir scratch;
  const std::string path = scratch.dir() + "/base";
  if (!jam::create(path, 0, 1000).ok()) {
    state.SkipWithError("cannot create the base");
    return;
  }
  const std::string text(1024, 'x');
  for (auto _ : state) {
    jam::Base base;
    jam::Message m;
    m.subfields = {
        {jam::kSenderName, 0, "Joe"}, {jam::kReceiverName, 0, "All"}, {jam::kSubject, 0, "Hi"}};
    msgbase::TextPieces piece({text});
    platform::Status s = base.open(path, jam::Base::Access::kWrite);
    if (s.ok()) s = base.lock(1000);
    if (s.ok()) s = base.reread_and_recover();
    if (s.ok()) s = base.append(&m, &piece, nullptr);
    if (!s.ok()) {
      state.SkipWithError(s.message().c_str());
      break;
    }
  }
}
BENCHMARK(BM_JamAppend)->Unit(benchmark::kMicrosecond);

// What utihigh reads: the fixed header and the size of the index, nothing else.
void BM_JamHighest(benchmark::State& state) {
  ScratchDir scratch;
  const std::string path = scratch.dir() + "/base";
  if (!jam::create(path, 0, 1000).ok()) {
    state.SkipWithError("cannot create the base");
    return;
  }
  for (auto _ : state) {
    jam::Base base;
    platform::Status s = base.open(path, jam::Base::Access::kRead);
    if (!s.ok()) {
      state.SkipWithError(s.message().c_str());
      break;
    }
    benchmark::DoNotOptimize(base.highest());
  }
}
BENCHMARK(BM_JamHighest)->Unit(benchmark::kMicrosecond);

stored::Message sample() {
  stored::Message m;
  m.from = "Joe";
  m.to = "All";
  m.subject = "Hi";
  m.written = {2024, 3, 2, 12, 34, 56};
  m.arrived = m.written;
  m.attributes = stored::kLocal;
  m.kludges = {"TZUTC: 0000"};
  return m;
}

// What utiimprt does to a Squish base or a *.MSG area for one posting: open, lock, recover,
// look among the latest messages for the import file's identity, append with it. The
// argument is how many messages the base holds before: the cost should not grow with it,
// beyond what listing a *.MSG directory costs.
template <typename Base>
platform::Status postonce(const std::string& path, const std::string& text) {
  Base base;
  msgbase::TextPieces piece({text});
  const std::string identity = "0:0:0 400 0123456789abcdef";
  std::vector<std::pair<std::uint32_t, std::string>> latest;
  platform::Status s = base.open(path, Base::Access::kWrite);
  if constexpr (std::is_same_v<Base, squish::Base>) {
    if (s.ok()) s = base.lock(1000);
    if (s.ok()) s = base.reread_and_recover();
    if (s.ok()) s = base.latest_unexported(64, 256, &latest);
  } else {
    if (s.ok()) s = base.reread_and_recover();
    if (s.ok()) s = base.latest_unexported(64, &latest);
  }
  if (s.ok()) s = base.append(sample(), &piece, nullptr, &identity);
  return s;
}

template <typename Base>
void BM_FormatAppend(benchmark::State& state) {
  ScratchDir scratch;
  constexpr bool squish = std::is_same_v<Base, squish::Base>;
  const std::string path = squish ? scratch.dir() + "/base" : scratch.dir();
  if (squish && !squish::create(path, 1000).ok()) {
    state.SkipWithError("cannot create the base");
    return;
  }
  const std::string text(1024, 'x');
  for (std::int64_t i = 0; i < state.range(0); ++i)
    if (!postonce<Base>(path, text).ok()) {
      state.SkipWithError("cannot fill the base");
      return;
    }
  for (auto _ : state) {
    platform::Status s = postonce<Base>(path, text);
    if (!s.ok()) {
      state.SkipWithError(s.message().c_str());
      break;
    }
  }
}
BENCHMARK_TEMPLATE(BM_FormatAppend, squish::Base)->Arg(0)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_FormatAppend, msgdir::Area)->Arg(0)->Arg(5000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
