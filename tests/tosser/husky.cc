/*
 * Runs the Husky command-line tools as child processes on a configuration written for two fixed
 * addresses, ours and one link's. configure() comes first: it stores the directory and the
 * configuration path that the later calls share. Posting and tossing write their text to a file
 * there and hand it to a tool, and a scan turns the resulting packets back into messages through
 * takepackets(). Tool runs go through runtool(), which adds the console output to the caller's log
 * and turns a non-zero exit into a failed status.
 */
#include "tests/tosser/husky.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/directory.h"

namespace tosser {

namespace {

constexpr char kOurs[] = "2:250/1";
constexpr char kLink[] = "2:250/2";

}  // namespace

std::string Husky::bin() {
  return std::string(TAVRO_HUSKY) + "/bin";
}

std::string Husky::unavailable() {
  for (const char* tool : {"hpt", "sqpack", "txt2pkt"})
    if (access((bin() + "/" + tool).c_str(), X_OK) != 0)
      return bin() + "/" + tool + " missing: build it with ../shared/tools/build-husky";
  return "";
}

platform::Status Husky::configure(const std::string& dir, const std::vector<HuskyArea>& areas,
                                  const std::string& echotoss, const std::string& seqdir) {
  dir_ = dir;
  config_ = dir + "/fido.cfg";
  // The empty entry makes `dir` itself and must come first, since mkdir creates one level and the
  // others lie inside it.
  for (const char* sub :
       {"", "/in", "/pin", "/lin", "/tin", "/out", "/tout", "/log", "/dupes", "/bases"})
    mkdir((dir + sub).c_str(), 0755);
  std::string cfg = "Address " + std::string(kOurs) + "\nSysop Sysop\n" + "MsgBaseDir " + dir +
                    "/bases\nInbound " + dir + "/in\nProtInbound " + dir + "/pin\n" +
                    "LocalInbound " + dir + "/lin\nTempInbound " + dir + "/tin\n" + "Outbound " +
                    dir + "/out\nTempOutbound " + dir + "/tout\n" + "LogFileDir " + dir +
                    "/log\nDupeHistoryDir " + dir + "/dupes\n" + "EchoTossLog " + echotoss + "\n" +
                    (seqdir.empty() ? "" : "SeqDir " + seqdir + "\n") + "Link Node2\nAka " + kLink +
                    "\nourAka " + kOurs + "\n" + "NetmailArea NETMAIL " + dir +
                    "/bases/netmail -b Jam\n" + "BadArea BAD " + dir + "/bases/bad -b Jam\n" +
                    "DupeArea DUPE " + dir + "/bases/dupe -b Jam\n";
  // Tag T with base /b/t, format jam and options "-$m 1" becomes "EchoArea T /b/t -b jam -$m 1
  // 2:250/2".
  for (const HuskyArea& a : areas)
    cfg += "EchoArea " + a.tag + " " + a.base + " -b " + a.format +
           (a.options.empty() ? "" : " " + a.options) + " " + kLink + "\n";
  std::ofstream out(config_, std::ios::binary | std::ios::trunc);
  out << cfg;
  // Flushing here brings a failed open or write to light while it can still be reported; the
  // destructor would drop it.
  if (!out.flush()) return platform::Status::failure(config_ + ": cannot write");
  return platform::Status();
}

platform::Status Husky::runtool(const std::string& tool, const std::vector<std::string>& args,
                                std::string* log) const {
  e2e::Options o;
  o.cwd = dir_;
  // Husky reads the configuration named by FIDOCONFIG when no -c is given, and SEQDIR.
  o.unset = {"FIDOCONFIG", "SEQDIR", "SEQOUTRUN"};
  e2e::Run r = e2e::run(bin() + "/" + tool, args, o);
  *log += r.out + r.err;
  // The output is in the log by now, so a failed run can still be explained.
  if (r.status != 0)
    return platform::Status::failure(tool + ": exit status " + std::to_string(r.status));
  return platform::Status();
}

platform::Status Husky::hpt(const std::vector<std::string>& args, std::string* log) const {
  std::vector<std::string> all = {"-c", config_};
  all.insert(all.end(), args.begin(), args.end());
  return runtool("hpt", all, log);
}

platform::Status Husky::post(const std::string& tag, const std::string& text,
                             std::string* log) const {
  const std::string file = dir_ + "/post.txt";
  // The temporary stream closes at the end of this statement, so the text is in the file before
  // hpt opens it.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  return hpt({"post", "-nf", "Husky Sysop", "-s", "From hpt", "-e", tag, "-f", "loc", file}, log);
}

platform::Status Husky::toss(const std::string& tag, const std::string& text,
                             std::string* log) const {
  const std::string file = dir_ + "/toss.txt";
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  // The packet goes from the link to us and lands in the directory that configure() names as
  // Inbound, for hpt toss to pick up; if txt2pkt fails, the toss is skipped.
  platform::Status s = runtool("txt2pkt",
                               {"-c", config_, "-xf", kLink, "-xt", kOurs, "-af", kLink, "-nf",
                                "Far Away", "-s", "Tossed", "-e", tag, "-d", dir_ + "/in", file},
                               log);
  if (s.ok()) s = hpt({"toss"}, log);
  return s;
}

platform::Status Husky::scan(std::vector<Packed>* messages, std::string* log) const {
  platform::Status s = hpt({"scan"}, log);
  if (!s.ok()) return s;
  s = takepackets(dir_ + "/out", messages);
  // The flow file that names the packets for the mailer (2:250/2 is 00fa0002) goes with them.
  std::remove((dir_ + "/out/00fa0002.flo").c_str());
  return s;
}

platform::Status Husky::sqpack(const std::vector<std::string>& args, std::string* log) const {
  std::vector<std::string> all = {"-c", config_};
  all.insert(all.end(), args.begin(), args.end());
  return runtool("sqpack", all, log);
}

}  // namespace tosser
