// Many postings at once into one base: fifty tavro runs from directories of their own and
// ten sharing one directory. Every message must land once, with its own text, under
// distinct consecutive numbers.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/board.h"
#include "tests/support/scratch.h"

namespace {

TEST(Stress, SixtyPostersAtOnce) {
  constexpr int kOwnDirs = 50, kShared = 10;
  board::Board b;
  struct Poster {
    std::string dir, file, subject;
    e2e::Run run;
  };
  std::vector<Poster> posters;
  std::vector<std::unique_ptr<e2e::Scratch>> dirs;
  for (int i = 0; i < kOwnDirs; ++i) {
    dirs.push_back(std::make_unique<e2e::Scratch>());
    posters.push_back({dirs.back()->dir(), "msg.txt", "own " + std::to_string(i), {}});
  }
  e2e::Scratch shared;
  for (int i = 0; i < kShared; ++i)
    posters.push_back(
        {shared.dir(), "msg" + std::to_string(i) + ".txt", "shared " + std::to_string(i), {}});
  for (const Poster& p : posters) {
    std::string path = p.dir + "/" + p.file;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::string text = "Text of " + p.subject + "\n";
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }

  // All start together, so the base is made, numbered and appended under contention.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (Poster& p : posters) {
    threads.emplace_back([&go, &b, &p] {
      while (!go) std::this_thread::yield();
      p.run = e2e::run(e2e::bindir() + "/tavro", {"/ID=0", "/FILE=" + p.file, "/SUB=" + p.subject},
                       b.options(p.dir));
    });
  }
  go = true;
  for (std::thread& t : threads) t.join();

  std::set<std::string> subjects;
  for (const Poster& p : posters) {
    EXPECT_EQ(0, p.run.status) << p.subject << ": " << p.run.err;
    subjects.insert(p.subject);
  }
  for (const auto& d : dirs) EXPECT_EQ(std::vector<std::string>{"msg.txt"}, d->list());
  EXPECT_EQ(static_cast<std::size_t>(kShared), shared.list().size());

  // Through our library: numbers 1 to 60, each subject once, each with its own text.
  std::vector<board::Stored> got;
  ASSERT_TRUE(b.readlibrary(&got));
  ASSERT_EQ(posters.size(), got.size()) << board::show(got);
  std::set<std::string> seen;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(i + 1, got[i].number);
    EXPECT_TRUE(seen.insert(got[i].subject).second) << "twice: " << got[i].subject;
    EXPECT_EQ("Text of " + got[i].subject + "\r", got[i].text);
  }
  EXPECT_EQ(subjects, seen);
  EXPECT_EQ(std::vector<std::string>{}, b.faults());

  // Through jamnntpd: the same messages under the same numbers.
  board::expectnntp(b, got);
}

}  // namespace
