// A board with one conference for the reliability tests: the real programs post into its
// base, and its messages are read back through our library, and a JAM base's through jamnntpd
// too.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "msgbase/format.h"
#include "tests/support/scratch.h"

namespace board {

struct Stored {
  std::uint32_t number = 0;
  std::string from, to, subject;
  std::string text;  // as a reader gets it: lines end in CR
  bool operator==(const Stored& o) const {
    return number == o.number && from == o.from && to == o.to && subject == o.subject &&
           text == o.text;
  }
};

/// For failure messages: number, subject and text of each message.
std::string show(const std::vector<Stored>& messages);

class Board {
 public:
  /// Conference 0 in its default place, a local area; or, with kEcho, an echo area there,
  /// its echomail.jam beside the base, and conference 1 a second echo area at base() + "-1"
  /// that shares the echomail.jam. The base is JAM unless `format` names another, which the
  /// configuration then gives, with a toss log for an echo area where the format has one.
  enum class Area { kLocal, kEcho };
  explicit Board(Area area = Area::kLocal,
                 const msgbase::Format* format = msgbase::defaultformat());

  const msgbase::Format& format() const { return *format_; }
  /// The base of conference 0 (without extension, or a directory format's directory); it is
  /// made by the first import, a directory by the board.
  std::string base() const { return home_.path("data/tavro/main"); }
  /// The number the first message gets: *.MSG keeps 1.msg for the tossers.
  std::uint32_t first() const;
  /// How a run that posts here is started in `cwd`: our utilities on PATH, no configuration.
  e2e::Options options(const std::string& cwd) const;
  /// The bytes of each of the base's files that exists; not the record of postings beside it.
  std::map<std::string, std::string> files() const;
  /// What echomail.jam holds ("" when there is none).
  std::string echomail() const;
  /// What the toss log holds ("" when there is none).
  std::string tosslog() const;
  /// Whether the board's data folder, where echomail.jam and the toss log go, holds `name`.
  bool holds(const std::string& name) const { return home_.exists("data/tavro/" + name); }
  /// How a text posted here is stored: in an echo area it ends with the tearline and origin.
  std::string stored(const std::string& text) const;

  /// Every message through our library, each read whole: a JAM base through its reader, any
  /// other through ConferenceBase.
  ::testing::AssertionResult readlibrary(std::vector<Stored>* messages) const;
  /// Every message through jamnntpd: from, subject and text as it shows them (`to` is left
  /// empty). Call it only where nntpunavailable() is "".
  ::testing::AssertionResult readnntp(std::vector<Stored>* messages) const;
  /// The faults that the format's own checker finds in the base: for JAM a reader of the
  /// tests' own, of the structure and counters; for Squish the strict structure check; for SMB
  /// chksmb; for *.MSG any file in the area that is neither a message nor our notes or record.
  std::vector<std::string> faults() const;

 private:
  /// The path of the record of postings beside the base ("" before the base is there).
  std::string record() const;

  e2e::Scratch home_;
  Area area_;
  const msgbase::Format* format_;
};

/// Why Board::faults() cannot run here for a base in `format`, or "" when it can.
std::string uncheckable(const msgbase::Format& format);

/// Checks that jamnntpd shows `want` (numbers, senders, subjects, texts), where it can run, for
/// a JAM base.
void expectnntp(const Board& b, const std::vector<Stored>& want);

/// An import file as tavro writes it, for a public echoed message from "Tester" to "All".
std::string importfile(const std::string& subject, const std::string& text);

/// Imports one message into `b` from `work` with `program` (utiimprt or its test copy), from
/// a fresh import file as tavro writes it.
e2e::Run import(const Board& b, const e2e::Scratch& work, const std::string& subject,
                const std::string& program = "utiimprt",
                const std::map<std::string, std::string>& env = {});

/// The README's retry: the import file that the failed run kept, imported again as it is.
e2e::Run retry(const Board& b, const e2e::Scratch& work);

/// The message that import() posts with `subject`, as number `number`.
Stored message(const Board& b, std::uint32_t number, const std::string& subject);

/// The lines echomail.jam should hold: one for each of `numbers`, in that order.
std::string lines(const Board& b, const std::vector<std::uint32_t>& numbers);

/// Why jamnntpd cannot run here, or "" when it can. Under CI (the variable CI set) it must,
/// and a reason is also reported as a failure of the test.
std::string nntpunavailable();

}  // namespace board
