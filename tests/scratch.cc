/*
 * Gives end-to-end tests a temporary directory of their own, a way to run a program there and
 * collect what it did, and byte comparisons that explain a mismatch. The directory is made by the
 * constructor and removed with its contents by the destructor, so paths into it are good only
 * while the object lives. Running a program uses a second such directory for its standard streams,
 * which keeps them out of the listing of the test's own. File helpers report no errors: a failed
 * read shows as empty bytes.
 */
#include "tests/scratch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace e2e {

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Works depth first, because rmdir takes only an empty directory. lstat makes a symbolic link
// count as itself, so the link is unlinked and its target outside the tree stays.
void removetree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    if (DIR* d = opendir(path.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") removetree(path + "/" + n);
      }
      closedir(d);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

}  // namespace

std::string bindir() { return TAVRO_BINARY_DIR; }

Scratch::Scratch() {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/tavro-test-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  // mkdtemp writes the chosen name over the X's, hence the writable, NUL-terminated copy.
  if (!mkdtemp(buf.data())) std::abort();
  dir_ = buf.data();
}

Scratch::~Scratch() { removetree(dir_); }

void Scratch::write(const std::string& name, const std::string& bytes) const {
  std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Scratch::read(const std::string& name) const { return slurp(path(name)); }

bool Scratch::exists(const std::string& name) const {
  struct stat st;
  return lstat(path(name).c_str(), &st) == 0;
}

void Scratch::install(const std::string& program, const std::string& name) const {
  write(name, slurp(bindir() + "/" + program));
  // The copy was written as plain data, without execute permission; execve would refuse it.
  chmod(path(name).c_str(), 0755);
}

std::vector<std::string> Scratch::list() const {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir_.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  // readdir promises no order, and callers compare the list with a fixed one.
  std::sort(names.begin(), names.end());
  return names;
}

// Standard streams are files, not pipes, so a program with much output never blocks on a full
// pipe. Only the direct child is waited for: what a process it left behind writes later is missed.
Run run(const std::string& program, const std::vector<std::string>& args, const Options& options) {
  Scratch io;
  std::string outpath = io.path("out"), errpath = io.path("err"), inpath = io.path("in");
  io.write("in", options.input);

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    std::string key = kv.substr(0, kv.find('='));
    if (options.env.count(key) ||
        std::find(options.unset.begin(), options.unset.end(), key) != options.unset.end())
      continue;
    env.push_back(kv);
  }
  // Added after the filter, so a name in both env and unset ends up set.
  for (const auto& kv : options.env) env.push_back(kv.first + "=" + kv.second);
  std::vector<char*> envp;
  // These pointers lead into the strings of env, which must not grow or change from here until
  // execve.
  for (std::string& kv : env) envp.push_back(kv.data());
  envp.push_back(nullptr);
  std::vector<std::string> argvs{program};
  argvs.insert(argvs.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argvs) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The argument and environment arrays are built before the fork, as a child forked from a
  // threaded test may not safely allocate.
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(inpath.c_str(), O_RDONLY);
    int out = open(outpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // The stream files are open by now, so a relative TMPDIR still works; a relative program path,
    // though, is resolved in the new directory.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  Run r;
  int status = 0;
  waitpid(pid, &status, 0);
  // A death by signal is reported as a shell does it: SIGKILL, 9, gives 137.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = slurp(outpath);
  r.err = slurp(errpath);
  return r;
}

std::string printed(const std::function<void(std::FILE*)>& print) {
  std::FILE* stream = std::tmpfile();
  if (!stream) std::abort();
  print(stream);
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
        // Without the cast a byte such as 0xff could be negative and print as ffffffff.
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        std::snprintf(buf, sizeof buf, " %02x", c);
        s += buf;
        text += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '.';
      } else {
        // Fills a short last row, so its text column lines up with the others.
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
  // Rounded down to a whole row: a difference at 1000 gives 744, then 736, and the window covers
  // 736 to 1247.
  std::size_t from = large && at > kAround ? (at - kAround) & ~std::size_t{15} : 0;
  auto window = [&](const std::string& bytes) {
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
