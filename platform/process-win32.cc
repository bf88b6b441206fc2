#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "platform/commandline-win32.h"
#include "platform/process.h"

namespace platform {

namespace {

bool isprogramfile(const std::string& path) {
  DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// One argument as the Microsoft C runtime's start-up splits it back out of a command line:
// inside quotes blanks do not split; backslashes count only before a quote, where each
// pair stands for one backslash and an odd one out makes the quote literal.
void appendquoted(const std::string& arg, std::string* line) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
    *line += arg;
    return;
  }
  *line += '"';
  std::size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    line->append(c == '"' ? 2 * slashes + 1 : slashes, '\\');
    *line += c;
    slashes = 0;
  }
  // The closing quote follows: backslashes before it are doubled so that it stays a quote.
  line->append(2 * slashes, '\\');
  *line += '"';
}

}  // namespace

std::string commandline(const std::string& path, const std::vector<std::string>& args) {
  std::string line;
  appendquoted(path, &line);
  for (const std::string& a : args) {
    line += ' ';
    appendquoted(a, &line);
  }
  return line;
}

// The candidate's file and directory are not checked against other users here: that needs
// the access list of each, read through its security descriptor, which is not done yet.
Status findprogram(const std::string& name, std::string* path) {
  path->clear();
  std::vector<std::string> dirs{"."};
  const char* searched = std::getenv("PATH");
  if (const char* path = searched) {
    std::string all = path;
    std::size_t start = 0;
    while (true) {
      std::size_t end = all.find(';', start);
      std::string dir = all.substr(start, end == std::string::npos ? end : end - start);
      // Empty elements name no directory here; the current one was searched already.
      if (!dir.empty()) dirs.push_back(dir);
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  for (const std::string& dir : dirs) {
    for (const char* extension : {".com", ".exe"}) {
      std::string candidate = dir;
      if (candidate.back() != '\\' && candidate.back() != '/') candidate += '\\';
      candidate += name;
      candidate += extension;
      if (isprogramfile(candidate)) {
        *path = candidate;
        return Status();
      }
    }
  }
  // Where the search looked, for a caller that found nothing: a scheduled task's PATH is
  // often shorter than a logged-on user's.
  return Status::failure(
      name, "not found as " + name + ".com or " + name + ".exe in the current directory" +
                (searched ? " or along PATH=" + std::string(searched) : ", and PATH is not set"));
}

namespace {

// Written by the console's handler thread, read by the program: the first request to
// stop, and the child that runprogram() waits for (null while there is none).
volatile LONG stopped = 0;
HANDLE volatile waitedfor = nullptr;
// The same for work done here in place of a program: whether it runs, and the request to
// stop that came meanwhile.
volatile LONG workinghere = 0;
volatile LONG cutshort = 0;

BOOL WINAPI onstop(DWORD event) {
  // The C runtime's numbers: SIGINT for Ctrl-C, SIGBREAK for Ctrl-Break; a console that
  // closes, a logoff and a shutdown count as a hang-up.
  LONG signal = event == CTRL_C_EVENT ? 2 : event == CTRL_BREAK_EVENT ? 21 : 1;
  InterlockedCompareExchange(&stopped, signal, 0);
  if (workinghere) InterlockedCompareExchange(&cutshort, signal, 0);
  // The child shares the console and gets the same event itself. After a close, logoff or
  // shutdown this process ends as soon as the handler returns, so the handler waits for the
  // child first, as long as the system lets it.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
    if (HANDLE child = waitedfor) WaitForSingleObject(child, INFINITE);
  }
  return TRUE;
}

}  // namespace

void catchstopsignals() {
  // A console that ignores Ctrl-C (a program started with it ignored) keeps doing so, and
  // its Ctrl-C never reaches the handler.
  SetConsoleCtrlHandler(onstop, TRUE);
}

int stopsignal() {
  return static_cast<int>(stopped);
}

// The console stays as it is: a utility that shares it gets the same event and ends by its
// own handling, which work done here cannot copy.
void startworkhere() {
  InterlockedExchange(&cutshort, 0);
  InterlockedExchange(&workinghere, 1);
}

int endworkhere() {
  InterlockedExchange(&workinghere, 0);
  return static_cast<int>(cutshort);
}

namespace {

// The volume and file ID of the file at `path`, which name it alone among the files open
// on the host; false when it cannot be opened to ask.
bool fileid(const std::string& path, BY_HANDLE_FILE_INFORMATION* info) {
  HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = GetFileInformationByHandle(h, info) != 0;
  CloseHandle(h);
  return ok;
}

}  // namespace

bool isthisprogram(const std::string& path) {
  char self[MAX_PATH + 1];
  DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  BY_HANDLE_FILE_INFORMATION a, b;
  return n > 0 && n < sizeof self && fileid(self, &a) && fileid(path, &b) &&
         a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

int runprogram(const std::string& path, const std::vector<std::string>& args, int* endedby) {
  if (endedby) *endedby = 0;
  std::fflush(stdout);
  std::fflush(stderr);
  std::string line = commandline(path, args);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // The child shares this program's console and standard handles; the path is given as
  // the module, so nothing is searched for and no extension is guessed.
  if (!CreateProcessA(path.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                      &pi))
    return -1;
  CloseHandle(pi.hThread);
  waitedfor = pi.hProcess;
  DWORD code = 0;
  bool ok = WaitForSingleObject(pi.hProcess, INFINITE) == WAIT_OBJECT_0 &&
            GetExitCodeProcess(pi.hProcess, &code);
  waitedfor = nullptr;
  CloseHandle(pi.hProcess);
  if (!ok) return -1;
  // The exit code as the command interpreter shows it in ERRORLEVEL: a signed 32-bit value,
  // so a crash reads as its (negative) exception status.
  return static_cast<int>(code);
}

}  // namespace platform
