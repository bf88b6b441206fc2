/*
 * Runs the CrashMail tosser under qemu's aarch64 emulator, so that tests can have it scan message
 * areas and get back what it packed. configure() has to come first: it stores the directory and
 * writes the crashmail.prefs there that both kinds of scan name as SETTINGS. They share scan(),
 * which hands the packet directory to takepackets() once the program has ended with status 0.
 */
#include "tests/tosser/crashmail.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/directory.h"
#include "tests/support/scratch.h"

namespace tosser {

namespace {

constexpr char kQemu[] = "/usr/bin/qemu-aarch64";

}  // namespace

// An environment variable that is set but empty counts as unset, which leaves the path built in.
std::string CrashMail::program() {
  const char* named = std::getenv("TAVRO_CRASHMAIL");
  return named && *named ? named : TAVRO_CRASHMAIL;
}

// An empty result means that both the emulator and the tosser can be executed.
std::string CrashMail::unavailable() {
  if (access(kQemu, X_OK) != 0)
    return std::string(kQemu) + " missing: run tests/tosser/install-crashmail";
  if (access(program().c_str(), X_OK) != 0)
    return program() + " missing: run tests/tosser/install-crashmail";
  return "";
}

platform::Status CrashMail::configure(const std::string& dir, const std::vector<Area>& areas) {
  dir_ = dir;
  // The empty entry comes first because mkdir makes no parents; results go unchecked, so
  // directories may already exist.
  for (const char* sub : {"", "/in", "/out", "/tmp", "/pkt"}) mkdir((dir + sub).c_str(), 0755);
  std::string prefs = "SYSOP \"Sysop\"\nLOGFILE \"" + dir + "/crashmail.log\"\nLOGLEVEL 3\n" +
                      "DUPEFILE \"" + dir + "/dupes\" 200\nDEFAULTZONE 2\n" + "INBOUND \"" + dir +
                      "/in\"\nOUTBOUND \"" + dir + "/out\"\n" + "TEMPDIR \"" + dir +
                      "/tmp\"\nCREATEPKTDIR \"" + dir + "/tmp\"\n" + "PACKETDIR \"" + dir +
                      "/pkt\"\nNOROUTE\n" + "AKA " + kOurAddress + "\nNODE " + kLinkAddress +
                      " \"\" \"\"\n" + "NETMAIL \"NETMAIL\" " + kOurAddress + " JAM \"" + dir +
                      "/netmail\"\n" + "AREA \"BAD\" " + kOurAddress + " JAM \"" + dir + "/bad\"\n";
  for (const Area& a : areas)
    prefs += "AREA \"" + a.tag + "\" " + kOurAddress + " " + a.format + " \"" + a.base +
             "\"\nEXPORT " + kLinkAddress + "\n";
  std::ofstream out(dir + "/crashmail.prefs", std::ios::binary | std::ios::trunc);
  out << prefs;
  // Flushing here brings out write errors before the tosser reads the file; a failed open ends up
  // here too.
  if (!out.flush()) return platform::Status::failure(dir + "/crashmail.prefs: cannot write");
  return platform::Status();
}

platform::Status CrashMail::scandotjam(const std::string& path, std::vector<Packed>* messages,
                                       std::string* log) {
  return scan("SCANDOTJAM", path, messages, log);
}

platform::Status CrashMail::scanlist(const std::string& path, std::vector<Packed>* messages,
                                     std::string* log) {
  return scan("SCANLIST", path, messages, log);
}

platform::Status CrashMail::scan(const std::string& command, const std::string& path,
                                 std::vector<Packed>* messages, std::string* log) {
  // Emptied before the run, so that a failure leaves no messages from an earlier scan.
  messages->clear();
  e2e::Options o;
  o.cwd = dir_;
  e2e::Run r = e2e::run(
      kQemu, {"-L", "/", program(), command, path, "SETTINGS", dir_ + "/crashmail.prefs"}, o);
  *log = r.out + r.err;
  // The log is already filled, so the caller has the output of a failed run too.
  if (r.status != 0)
    return platform::Status::failure("crashmail: exit status " + std::to_string(r.status));
  return takepackets(dir_ + "/pkt", messages);
}

}  // namespace tosser
