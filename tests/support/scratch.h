// What the end-to-end tests share: a scratch directory, running a built program in it
// the way a scheduler would, and comparing bytes with a readable report.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace e2e {

/// The build directory's programs, as CMake put them there.
std::string bindir();

/// `name` as this host spells a program's file: "tavro", or "tavro.exe" on Windows.
std::string programname(const std::string& name);

/// The program `name` of this build, e.g. program("utihigh").
std::string program(const std::string& name);

/// The whole content of the file at `path`; "" when it cannot be read.
std::string slurp(const std::string& path);

/// Writes `bytes` over the file at `path` from byte `at`, as damage or a stand-in for another
/// writer; a failure fails the test.
void patch(const std::string& path, std::uint64_t at, const std::string& bytes);

/// A fresh, empty directory under the system's temporary directory, removed with the object.
class Scratch {
 public:
  Scratch();
  /// The same under the directory `parent`.
  explicit Scratch(const std::string& parent);
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::string& dir() const { return dir_; }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  void write(const std::string& name, const std::string& bytes) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;
  /// Copies a program of the build into the directory under `name`, executable; both names
  /// are bare and get the host's program extension (UTIHIGH.exe on Windows).
  void install(const std::string& program, const std::string& name) const;
  /// The names in the directory, sorted.
  std::vector<std::string> list() const;

 private:
  std::string dir_;
};

struct Run {
  int status = -1;  // exit status; 128 + signal when killed on POSIX
  std::string out;  // standard output, byte for byte as the program wrote it through stdio
  std::string err;  // standard error, the same way
};

struct Options {
  std::string cwd;                         // where to run; "" keeps the current directory
  std::map<std::string, std::string> env;  // set (or, with an empty value, kept empty)
  std::vector<std::string> unset;          // removed from the environment
  std::string input;                       // standard input; "" gives /dev/null
};

/// Runs `program` with `args` and waits; standard output and error are redirected to files
/// (never a terminal), so this is what a cron job or a log file would see. On Windows the
/// C runtime's text mode writes each line end as CR LF; `out` and `err` undo exactly that.
/// A `program` given without its ".exe" is found with it.
Run run(const std::string& program, const std::vector<std::string>& args, const Options& options);

/// Sends the POSIX signal `signal` (15 for SIGTERM, ...) to the process `pid`; false when it
/// cannot be sent, always on Windows, which has no such signals.
bool sendsignal(int pid, int signal);

/// Whether the tests run as root, who may run programs as other users and give files away;
/// false on Windows.
bool asroot();

/// Whether `ready` came true within `ms` milliseconds, asked every few milliseconds.
bool within(int ms, const std::function<bool()>& ready);

/// What `print` writes to the stream it is handed, byte for byte.
std::string printed(const std::function<void(std::FILE*)>& print);

/// Readable hex of a byte string, 16 bytes a row, for failure messages; the offsets shown
/// start at `base`.
std::string hexdump(const std::string& bytes, std::size_t base = 0);

/// EXPECT-style comparison of two byte strings that shows both in hex when they differ.
::testing::AssertionResult samebytes(const std::string& expected, const std::string& actual);

}  // namespace e2e
