#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/commandline-win32.h"
#include "tests/support/scratch.h"

namespace e2e {

namespace {

bool samekey(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

bool named(const std::vector<std::string>& keys, const std::string& key) {
  for (const std::string& k : keys)
    if (samekey(k, key)) return true;
  return false;
}

// The environment block for the child: this process's variables (names compared without
// regard to case, as Windows does) with the test's changes.
std::string environment(const Options& options) {
  std::vector<std::string> changed{options.unset};
  for (const auto& kv : options.env) changed.push_back(kv.first);
  std::string block;
  char* all = GetEnvironmentStringsA();
  for (const char* e = all; *e; e += std::strlen(e) + 1) {
    std::string kv = e;
    // Names of the hidden per-drive variables begin with '='.
    if (named(changed, kv.substr(0, kv.find('=', 1)))) continue;
    block += kv;
    block += '\0';
  }
  FreeEnvironmentStringsA(all);
  for (const auto& kv : options.env) {
    block += kv.first + "=" + kv.second;
    block += '\0';
  }
  block += '\0';
  return block;
}

HANDLE openstd(const std::string& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The child writes its text through the C runtime's text mode, which puts CR LF for each
// line end; reading that back turns every CR LF into LF again. Nothing else can make CR LF
// in text mode (a CR the program writes itself comes out as CR CR LF), so this gives back
// exactly the bytes the program wrote.
std::string fromtextmode(const std::string& bytes) {
  std::string s;
  s.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    s += bytes[i];
  }
  return s;
}

}  // namespace

std::string bindir() {
  // The tests run from the top of the build tree, beside the programs they test.
  char self[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  std::string path(self, n);
  return path.substr(0, path.find_last_of("\\/"));
}

std::string programname(const std::string& name) {
  return name + ".exe";
}

Run run(const std::string& program, const std::vector<std::string>& args, const Options& options) {
  Scratch io;
  io.write("in", options.input);
  std::string path = program;
  if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES &&
      GetFileAttributesA((path + ".exe").c_str()) != INVALID_FILE_ATTRIBUTES)
    path += ".exe";

  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = openstd(io.path("in"), GENERIC_READ, OPEN_EXISTING);
  si.hStdOutput = openstd(io.path("out"), GENERIC_WRITE, CREATE_ALWAYS);
  si.hStdError = openstd(io.path("err"), GENERIC_WRITE, CREATE_ALWAYS);
  std::string line = platform::commandline(path, args);
  std::string env = environment(options);
  PROCESS_INFORMATION pi{};
  Run r;
  r.status = 127;
  // Under wine, loaded by a parallel test run, a start now and then fails for want of
  // resources; a few tries keep that from reading as a fault of the program under test.
  bool started = false;
  DWORD why = 0;
  for (int tries = 0; tries < 3 && !started; ++tries) {
    started = CreateProcessA(path.c_str(), line.data(), nullptr, nullptr, TRUE, 0, env.data(),
                             options.cwd.empty() ? nullptr : options.cwd.c_str(), &si, &pi);
    if (!started) {
      why = GetLastError();
      Sleep(100);
    }
  }
  if (started) {
    CloseHandle(pi.hThread);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 127;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    r.status = static_cast<int>(code);
  }
  CloseHandle(si.hStdInput);
  CloseHandle(si.hStdOutput);
  CloseHandle(si.hStdError);
  r.out = fromtextmode(io.read("out"));
  r.err = fromtextmode(io.read("err"));
  if (!started)
    r.err += "(the test could not start " + path + ": error " + std::to_string(why) + ")\n";
  return r;
}

bool sendsignal(int, int) {
  return false;
}

bool asroot() {
  return false;
}

}  // namespace e2e
