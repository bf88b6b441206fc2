// Stands in for the message base utilities in the end-to-end tests. Installed as UTIHIGH and
// as UTIIMPRT, or in lower case, with or without .exe; the name it was started by, without
// directory or extension, picks its part. It appends that name and its arguments to
// standin.log and prints them as "[name args]" on standard output. As UTIHIGH it writes the
// bytes of $STANDIN_HI to the file it is named, or a copy of the file $STANDIN_HI_FILE names
// (bytes no environment can hold) where that file exists, and nothing when neither is set; as
// UTIIMPRT it keeps a copy of the file it is handed as imported.msg. $STANDIN_<NAME>_EXIT gives its
// exit status, "kill" to end by SIGTERM, or "wait" to wait for a request to stop: it then writes
// its own and its parent's process ids to standin.pid, and when the signal comes it logs
// "<name> got signal N", takes a while to finish, logs "<name> ended" (or "<name> ended
// after its parent" when the program that started it did not wait) and ends by that
// signal. With $STANDIN_SIGNALS set it logs which signals it found ignored at its start.
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

// The signals whose handling a utility inherits from tavro, as far as the host has them.
const std::pair<int, const char*> kSignals[] = {
    {SIGTERM, "TERM"}, {SIGINT, "INT"},
#ifndef _WIN32
    {SIGHUP, "HUP"},   {SIGPIPE, "PIPE"}, {SIGXFSZ, "XFSZ"},
#endif
};

volatile std::sig_atomic_t stopped = 0;

void onstop(int signal) {
  stopped = signal;
}

void log(const std::string& line) {
  if (std::FILE* log = std::fopen("standin.log", "ab")) {
    std::fprintf(log, "%s\n", line.c_str());
    std::fclose(log);
  }
}

std::string ignoredsignals() {
  std::string ignored;
  for (const auto& s : kSignals) {
    void (*old)(int) = std::signal(s.first, SIG_DFL);
    if (old == SIG_IGN) ignored += std::string(" ") + s.second;
    std::signal(s.first, old);
  }
  return ignored.empty() ? " nothing" : ignored;
}

// Waits (at most 20 seconds, so that a test that fails leaves nothing running for long) for
// a request to stop, then ends by it after a pause that a caller who does not wait misses.
int waitforstop(const std::string& name) {
  for (const auto& s : kSignals) std::signal(s.first, onstop);
#ifndef _WIN32
  const pid_t parent = getppid();
  if (std::FILE* f = std::fopen("standin.pid.new", "wb")) {
    std::fprintf(f, "%d %d\n", static_cast<int>(getpid()), static_cast<int>(parent));
    std::fclose(f);
    std::rename("standin.pid.new", "standin.pid");
  }
#endif
  for (int i = 0; i < 2000 && stopped == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (stopped == 0) return 98;
  log(name + " got signal " + std::to_string(stopped));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  bool orphaned = false;
#ifndef _WIN32
  orphaned = getppid() != parent;
#endif
  log(name + (orphaned ? " ended after its parent" : " ended"));
  std::signal(stopped, SIG_DFL);
  std::raise(stopped);
  return 97;
}

void copyfile(const char* from, const char* to) {
  std::FILE* in = std::fopen(from, "rb");
  std::FILE* out = std::fopen(to, "wb");
  if (!in || !out) std::exit(99);
  char buf[65536];
  while (std::size_t got = std::fread(buf, 1, sizeof buf, in)) std::fwrite(buf, 1, got, out);
  std::fclose(in);
  std::fclose(out);
}

}  // namespace

int main(int argc, char** argv) {
  // The name without directory or extension: ".\\UTIHIGH.exe" is UTIHIGH.
  std::string name = argv[0];
  name = name.substr(name.find_last_of("/\\") + 1);
  if (name.size() > 4 && (name.compare(name.size() - 4, 4, ".exe") == 0 ||
                          name.compare(name.size() - 4, 4, ".com") == 0))
    name.resize(name.size() - 4);
  std::string line = name;
  for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
  std::printf("[%s]\n", line.c_str());
  log(line);
  if (std::getenv("STANDIN_SIGNALS")) log(name + " ignores" + ignoredsignals());

  std::string part = name;
  for (char& c : part) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (argc == 3 && part == "UTIHIGH") {
    const char* hifile = std::getenv("STANDIN_HI_FILE");
    std::FILE* given = hifile ? std::fopen(hifile, "rb") : nullptr;
    if (given) {
      std::fclose(given);
      copyfile(hifile, argv[2]);
    } else if (const char* hi = std::getenv("STANDIN_HI")) {
      std::FILE* f = std::fopen(argv[2], "wb");
      if (!f) return 99;
      std::fputs(hi, f);
      std::fclose(f);
    }
  } else if (argc == 3 && part == "UTIIMPRT") {
    copyfile(argv[2], "imported.msg");
  }

  std::fflush(stdout);
  const char* status = std::getenv(("STANDIN_" + part + "_EXIT").c_str());
  if (status && std::strcmp(status, "kill") == 0) std::raise(SIGTERM);
  if (status && std::strcmp(status, "wait") == 0) return waitforstop(name);
  return status ? std::atoi(status) : 0;
}
