// A *.MSG echo area written by our library, scanned by Debian's CrashMail, a tosser we did
// not write: it must export the message whole and mark it sent.
#include <gtest/gtest.h>

#include "msgbase/msgdir/msg_area.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "tests/support/scratch.h"

namespace {

const char kCrashmail[] = "/usr/bin/crashmail";

// Three stages share one scratch directory: format_append writes the message, CrashMail scans the
// area into a packet, and the library reopens the area to see what the scan changed. Where the
// binary is absent, the test skips before creating anything.
TEST(FormatsTosser, CrashmailExportsAMsgEchoMessageWhole) {
  if (!platform::pathexists(kCrashmail)) GTEST_SKIP() << kCrashmail << " is not installed";
  e2e::Scratch dir;
  for (const char* sub : {"area", "bad", "net", "inb", "outb", "tmp", "pkt"})
    ASSERT_TRUE(platform::makedirectories(dir.path(sub)).ok());
  const std::string d = dir.dir();
  // Every path is under the scratch directory, so a run keeps its log, dupe file and packets to
  // itself. The EXPORT line follows the TEST area and names the configured node 2:5020/2.0 as the
  // destination.
  dir.write("cm.prefs", "SYSOP \"Sysop\"\nLOGFILE \"" + d +
                            "/log\"\nLOGLEVEL 6\n"
                            "DUPEFILE \"" +
                            d + "/dupes\" 200\nINBOUND \"" + d +
                            "/inb\"\n"
                            "OUTBOUND \"" +
                            d + "/outb\"\nTEMPDIR \"" + d +
                            "/tmp\"\n"
                            "CREATEPKTDIR \"" +
                            d + "/tmp\"\nPACKETDIR \"" + d +
                            "/pkt\"\nDEFAULTZONE 2\n"
                            "AKA 2:5020/1.0\nDOMAIN \"FidoNet\"\nNODE 2:5020/2.0 \"\" \"\"\n"
                            "NETMAIL \"NETMAIL\" 2:5020/1.0 MSG \"" +
                            d +
                            "/net\"\n"
                            "AREA \"BAD\" 2:5020/1.0 MSG \"" +
                            d +
                            "/bad\"\n"
                            "AREA \"TEST\" 2:5020/1.0 MSG \"" +
                            d + "/area\"\nEXPORT 2:5020/2.0\n");
  e2e::Run wrote =
      e2e::run(e2e::bindir() + "/format_append", {"msg", dir.path("area"), "Hello"}, {});
  ASSERT_EQ(0, wrote.status) << wrote.err;
  // The first message gets number 2 because, by convention, 1.msg in an echo area holds the
  // high-water mark. The scan output and the final read both rely on this number.
  ASSERT_EQ("2\n", wrote.out);

  e2e::Run scan = e2e::run(kCrashmail, {"SETTINGS", dir.path("cm.prefs"), "SCAN"}, {});
  EXPECT_EQ(0, scan.status) << scan.out << scan.err;
  EXPECT_NE(std::string::npos,
            scan.out.find("Exporting message #2 from \"Joe\" to \"All\" in TEST"))
      << scan.out;
  std::vector<std::string> packets;
  ASSERT_TRUE(platform::listdirectory(dir.path("pkt"), &packets).ok());
  // Must stay an ASSERT, since packets[0] is read next.
  ASSERT_EQ(1u, packets.size());
  const std::string packet = dir.read("pkt/" + packets[0]);
  // The explicit length keeps the embedded NULs: 20 bytes of date, 4 of "All", 4 of "Joe" and 6 of
  // "Hello", each with its terminator, make 34. SEEN-BY "5020/1 2" is short for 5020/1 and 5020/2.
  const std::string message = std::string("02 Mar 24  12:34:56\0All\0Joe\0Hello\0", 34) +
                              "AREA:TEST\r\x01PID: t 1\rHello text\rSEEN-BY: 5020/1 2\r"
                              "\x01PATH: 5020/1\r" +
                              std::string(1, '\0');
  EXPECT_NE(std::string::npos, packet.find(message)) << e2e::hexdump(packet);

  msgdir::Area a;
  msgdir::Message m;
  ASSERT_TRUE(a.open(dir.path("area"), msgdir::Area::Access::kRead).ok());
  ASSERT_TRUE(a.readmessage(2, &m).ok());
  // Equality, not a bit test, so an attribute lost or added by the scan also fails.
  EXPECT_EQ(stored::kLocal | stored::kSent, m.header.attribute);
}

}  // namespace
