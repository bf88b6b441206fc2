// Stands in for the message base utilities in the end-to-end tests. Installed as UTIHIGH
// and as UTIIMPRT; the name it was started by picks its part. It appends its name and
// arguments to standin.log and prints them as "[NAME args]" on standard output. As UTIHIGH
// it writes the bytes of $STANDIN_HI to the file it is named (none when unset); as UTIIMPRT
// it keeps a copy of the file it is handed as imported.msg. $STANDIN_<NAME>_EXIT gives its
// exit status, or "kill" to end by SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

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
  if (std::FILE* log = std::fopen("standin.log", "ab")) {
    std::fprintf(log, "%s\n", line.c_str());
    std::fclose(log);
  }

  if (argc == 3 && name == "UTIHIGH") {
    if (const char* hi = std::getenv("STANDIN_HI")) {
      std::FILE* f = std::fopen(argv[2], "wb");
      if (!f) return 99;
      std::fputs(hi, f);
      std::fclose(f);
    }
  } else if (argc == 3 && name == "UTIIMPRT") {
    copyfile(argv[2], "imported.msg");
  }

  std::fflush(stdout);
  const char* status = std::getenv(("STANDIN_" + name + "_EXIT").c_str());
  if (status && std::strcmp(status, "kill") == 0) std::raise(SIGTERM);
  return status ? std::atoi(status) : 0;
}
