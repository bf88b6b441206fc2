#include "msgbase/stored_message.h"

#include <gtest/gtest.h>

namespace stored {
namespace {

TEST(StoredMessage, DatesAsBothFormatsStoreThem) {
  const platform::WallClock c{2024, 3, 2, 12, 34, 56};
  EXPECT_EQ(0x645c5862u, dosstamp(c));  // the bytes 62 58 5c 64
  EXPECT_EQ("02 Mar 24  12:34:56", ftsdate(c));
  EXPECT_EQ(0u, dosstamp({1979, 12, 31, 23, 59, 59}));
  EXPECT_EQ(0xbf7dff9fu, dosstamp({2107, 12, 31, 23, 59, 59}));
  EXPECT_EQ(0u, dosstamp({2108, 1, 1, 0, 0, 0}));
  EXPECT_EQ("01 Jan 00  00:00:00", ftsdate({2000, 1, 1, 0, 0, 0}));
}

TEST(StoredMessage, RefusesWhatAFormatWouldCut) {
  struct Case {
    const char* name;
    void (*change)(Message*);
    const char* error;  // "" for a message that is accepted
  };
  const Case cases[] = {
      {"names and subject at their longest",
       [](Message* m) {
         m->from = std::string(35, 'f');
         m->to = std::string(35, 't');
         m->subject = std::string(71, 's');
       },
       ""},
      {"sender too long", [](Message* m) { m->from = std::string(36, 'f'); },
       "sender name: longer than 35 bytes"},
      {"receiver too long", [](Message* m) { m->to = std::string(36, 't'); },
       "receiver name: longer than 35 bytes"},
      {"subject too long", [](Message* m) { m->subject = std::string(72, 's'); },
       "subject: longer than 71 bytes"},
      {"NUL in a name", [](Message* m) { m->to = std::string("A\0B", 3); },
       "receiver name: holds a NUL byte"},
      {"CR in a kludge", [](Message* m) { m->kludges = {"MSGID: 1:2/3 4\r"}; },
       "kludge \"MSGID: 1:2/3 4\r\": empty, or holds a NUL, ^A, CR or LF"},
      {"^A in a kludge", [](Message* m) { m->kludges = {"PID: x\x01TID: y"}; },
       "kludge \"PID: x\x01TID: y\": empty, or holds a NUL, ^A, CR or LF"},
      {"empty kludge", [](Message* m) { m->kludges = {""}; },
       "kludge \"\": empty, or holds a NUL, ^A, CR or LF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Message m;
    c.change(&m);
    Status s = checkmessage(m);
    EXPECT_EQ(c.error, s.message());
    EXPECT_EQ(*c.error == '\0', s.ok());
  }
}

}  // namespace
}  // namespace stored
