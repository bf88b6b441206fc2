/*
 * Gives the tests their scratch directories, file access and byte reports, leaving to the host's
 * own source how programs are named and started. A Scratch makes its directory on construction,
 * resolves names against it through path(), and removes it with its content on destruction.
 * Directory set-up, removal and lookups pass an error_code, so that a failure there does not
 * arrive as an exception. samebytes() finds the first difference and has hexdump() lay out the
 * bytes around it.
 */
#include "tests/support/scratch.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "platform/file.h"

namespace fs = std::filesystem;

namespace e2e {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void patch(const std::string& path, std::uint64_t at, const std::string& bytes) {
  platform::File f;
  // ASSERT_TRUE returns from patch() alone: the failure is recorded, but the calling test goes on.
  ASSERT_TRUE(f.open(path, platform::File::Mode::kReadWrite).ok());
  ASSERT_TRUE(f.writeat(at, bytes.data(), bytes.size()).ok());
}

std::string program(const std::string& name) {
  return bindir() + "/" + programname(name);
}

Scratch::Scratch() : Scratch(std::string()) {}

Scratch::Scratch(const std::string& parent) {
  std::error_code ec;
  fs::path tmp = parent.empty() ? fs::temp_directory_path(ec) : fs::path(parent);
  if (ec) tmp = ".";
  std::random_device seed;
  std::mt19937_64 random(seed());
  char name[32];
  // create_directory() gives false without an error when the name is taken, and only then is
  // another one drawn. A real error ends the loop and aborts below, since no test can go on
  // without its directory.
  do {
    std::snprintf(name, sizeof name, "tavro-test-%012llx",
                  static_cast<unsigned long long>(random() & 0xffffffffffffULL));
  } while (!fs::create_directory(tmp / name, ec) && !ec);
  if (ec) std::abort();
  dir_ = (tmp / name).string();
}

Scratch::~Scratch() {
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

void Scratch::write(const std::string& name, const std::string& bytes) const {
  std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Scratch::read(const std::string& name) const {
  return slurp(path(name));
}

bool Scratch::exists(const std::string& name) const {
  std::error_code ec;
  // symlink_status() looks at the link itself, so a link whose target is gone still counts as
  // existing.
  return fs::exists(fs::symlink_status(path(name), ec));
}

void Scratch::install(const std::string& program, const std::string& name) const {
  std::string file = programname(name);
  write(file, slurp(e2e::program(program)));
  std::error_code ec;
  // The copy is written as a plain data file, so the execute bits have to be added (mode 0755).
  fs::permissions(path(file),
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec,
                  ec);
}

std::vector<std::string> Scratch::list() const {
  std::vector<std::string> names;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(dir_, ec))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool within(int ms, const std::function<bool()>& ready) {
  for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
       std::chrono::steady_clock::now() < end;) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last look counts a condition that came true during the final sleep, and makes `ms` of 0
  // ask exactly once.
  return ready();
}

std::string printed(const std::function<void(std::FILE*)>& print) {
  std::FILE* stream = std::tmpfile();
  if (!stream) std::abort();
  print(stream);
  // A stream must be repositioned between writing and reading, and this also takes it back to the
  // first byte.
  std::rewind(stream);
  std::string text;
  char buf[4096];
  while (std::size_t got = std::fread(buf, 1, sizeof buf, stream)) text.append(buf, got);
  std::fclose(stream);
  return text;
}

std::string hexdump(const std::string& bytes, std::size_t base) {
  std::string s;
  char buf[32];
  for (std::size_t row = 0; row < bytes.size(); row += 16) {
    std::snprintf(buf, sizeof buf, "%06zx", base + row);
    s += buf;
    std::string text;
    for (std::size_t i = row; i < row + 16; ++i) {
      if (i < bytes.size()) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        std::snprintf(buf, sizeof buf, " %02x", c);
        s += buf;
        text += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '.';
      } else {
        // As wide as one printed byte, so the text column of a short last row stays in line.
        s += "   ";
      }
    }
    s += "  " + text + "\n";
  }
  return s;
}

::testing::AssertionResult samebytes(const std::string& expected, const std::string& actual) {
  if (expected == actual) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
  // Large files show the rows around the first difference only.
  constexpr std::size_t kWhole = 4096, kAround = 256;
  bool large = expected.size() > kWhole || actual.size() > kWhole;
  // Starts up to 256 bytes before the difference, rounded down to a whole row: at 1000, 744
  // becomes 736, and the window shows bytes 736 to 1247.
  std::size_t from = large && at > kAround ? (at - kAround) & ~std::size_t{15} : 0;
  auto window = [&](const std::string& bytes) {
    // The shorter string may end before the window, where substr() would throw.
    if (from >= bytes.size()) return std::string();
    return hexdump(bytes.substr(from, large ? 2 * kAround : std::string::npos), from);
  };
  return ::testing::AssertionFailure()
         << "bytes differ from offset " << at << " (expected " << expected.size() << " bytes, got "
         << actual.size() << ")\nexpected:\n"
         << window(expected) << "actual:\n"
         << window(actual);
}

}  // namespace e2e
