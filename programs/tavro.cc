// tavro: posts one message from a text file into one conference of the message base,
// through the utilities UTIHIGH and UTIIMPRT, and tells the caller by its exit code.
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dirlock.h"
#include "platform/file.h"
#include "platform/process.h"
#include "programs/tavro_main.h"
#include "tavro/exitcode.h"
#include "tavro/header.h"
#include "tavro/import_file.h"
#include "tavro/launcher.h"
#include "tavro/options.h"
#include "tavro/report.h"

// How long a run waits for another one to leave the directory; tests build a shorter one.
#ifndef TAVRO_LOCK_TIMEOUT_MS
#define TAVRO_LOCK_TIMEOUT_MS 60000
#endif

// The clock, read once; tests on hosts that cannot fake it build a copy stopped at one time.
#ifndef TAVRO_FIXED_TIME
#define TAVRO_FIXED_TIME 0
#endif

namespace tavro {

namespace {

constexpr int kLockTimeoutMs = TAVRO_LOCK_TIMEOUT_MS;
constexpr std::time_t kFixedTime = TAVRO_FIXED_TIME;

void printbanner() {
  std::fputs(TAVRO_CREDIT
             "\n\n"
             "If you find this program useful, feel free to send the author\n"
             "a donation in the amount of $5.  What does this get you?  A clear\n"
             "conscience in knowing that you supported the Shareware system.\n"
             "\nNote: This has been brought to you completely functional.  I don't\n"
             "      like crippleware <g>.  Enjoy!\n\n"
             "Zefton Support BBS's:   " TAVRO_SUPPORT_BBS "\n",
             stdout);
}

void displayhelp() {
  platform::clearscreen();
  std::fputs(
      "Calling convention for TAVRO:\n\n"
      "TAVRO /TO=\"ORVELL\" /FROM=\"SYSOP\" /SUB=\"Great BBS\" /ECHO=ON /PRIV | /PUB\n\n\n"
      "Options after commands must be preceeded by an '=' (see above example)\n"
      "Command Line Options (and Defaults):\n\n"
      "/ID    Conference ID        (e.g. 0 for Main Board messages)\n"
      "/TO    \"25 characters max\"  (Defaults to ALL)\n"
      "/FROM  \"25 characters max\"  (Defaults to Zefton)\n"
      "/SUB   \"25 characters max\"  (Defaults to Automessage)\n"
      "/FILE  Full path and filename of file to be inserted as message\n"
      "/ECHO  OFF|ON               (Default is ON)\n"
      "/PRIV  message is private\n/PUB   message is public    (Default)\n",
      stdout);
}

// The two things a posting can lack; neither stops the run.
void printnotices(const Options& options) {
  if (!options.confset)
    std::fputs("\n\n\a\a\aError!  You MUST enter a valid conference identifier!\n", stdout);
  if (!options.fileid) {
    std::fputs(
        "\n\n\a\a\aError!  Don't you think you need a file where this message\n"
        "is supposed to be coming from???\n",
        stdout);
  }
}

// A request to stop has come: the run ends here, leaving what it has made so far, and says so.
int stopped() {
  int signal = platform::stopsignal();
  printerror("stopped by signal " + std::to_string(signal));
  return kExitStopped + signal;
}

// Says why the import file is missing, where anything is to be said, and picks the exit code.
ExitCode reportwrite(const WriteResult& written, const Options& options) {
  switch (written.outcome) {
    case Written::kDone:
      break;
    case Written::kNoText:
      std::printf("Error accessing %s!\a\a\a\n\n", options.msgfile.c_str());
      printerror(options.fileid ? written.reason : "no message text: /FILE was not given");
      return kExitNoText;
    case Written::kNotCreated:
    case Written::kNotWritten:
      printerror(written.reason);
      return kExitNoImportFile;
  }
  return kExitOk;
}

}  // namespace

}  // namespace tavro

int tavro::tavromain(int argc, char** argv, const OwnUtilities& carried) {
  using namespace tavro;
  // From here on a request to stop is honoured where the run can stop cleanly: the utility
  // that runs is told too and waited for, and the directory stays locked until then.
  platform::catchstopsignals();
  platform::clearscreen();
  printbanner();
  if (argc - 1 < 2) {
    displayhelp();
    return kExitOk;
  }

  Options options;
  Header header =
      stampheader(platform::localclock(kFixedTime != 0 ? kFixedTime : std::time(nullptr)));
  readoptions(std::vector<std::string>(argv + 1, argv + argc), &options, stdout);
  const OwnUtilities own = runnablehere(carried);

  // From TAVRO.HI to the end of the import the two hand-off files belong to this run alone,
  // and to the utilities it starts, which hold the lock as long as they run.
  platform::DirectoryLock lock;
  platform::Status locked =
      lock.acquire(".", kLockTimeoutMs, platform::DirectoryLock::Inherit::kByChildren);
  if (platform::stopsignal() != 0) return stopped();
  if (!locked.ok()) {
    printerror(locked.message());
    return kExitBusy;
  }
  // No other run works here now, so every temporary hand-off file is a dead run's. One that
  // cannot be removed does no harm: a new temporary name never takes an old one.
  (void)platform::remove_temporaries({kImportFile, kHighFile});
  std::optional<std::int64_t> number = nextnumber(options.confid, own);
  if (platform::stopsignal() != 0) return stopped();
  if (!number) return kExitNoHighFile;

  finishheader(options, *number, &header);
  printsummary(header, stdout);
  printnotices(options);

  WriteResult written = writeimportfile(header, options.msgfile, kImportFile);
  if (!written.keptas.empty())
    printerror(std::string(kImportFile) + ": kept by an earlier run for a retry, now " +
               written.keptas + "; import it with utiimprt CONF " + written.keptas +
               ", CONF being that run's conference");
  if (platform::stopsignal() != 0) return stopped();
  if (written.outcome != Written::kDone) return reportwrite(written, options);
  // A stop after a successful import has nothing left to stop: the message is posted.
  bool imported = importmessage(options.confid, own);
  if (!imported && platform::stopsignal() != 0) return stopped();
  if (!imported) return kExitImportFailed;
  return kExitOk;
}
