// Messages posted by tavro through our utilities, read back through Debian's jamnntpd and
// through a JAM reader of the tests' own.
#include <gtest/gtest.h>

#include "tests/jamreader/jam_check.h"
#include "tests/jamreader/nntp.h"
#include "tests/jamreader/server.h"
#include "tests/scratch.h"

namespace {

// The checker's CRC must be right for its verdicts on our bases to mean anything.
TEST(JamCheck, CrcOfNames) {
  EXPECT_EQ(0xc4e78e22u, jamreader::jamcrc("All"));
  EXPECT_EQ(0x84f80a7bu, jamreader::jamcrc("Sysop Joe"));
  EXPECT_EQ(0x84f80a7bu, jamreader::jamcrc("SYSOP JOE"));
  EXPECT_EQ(0xffffffffu, jamreader::jamcrc(""));
}

}  // namespace
