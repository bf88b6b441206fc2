#include "tavro/program_name.h"

#include <gtest/gtest.h>

namespace tavro {
namespace {

TEST(ProgramName, PicksTheProgramByTheLastPartOfTheName) {
  struct Case {
    const char* called;
    Program program;
  };
  const Case cases[] = {
      {"tavro", Program::kTavro},
      {"utihigh", Program::kUtihigh},
      {"UTIHIGH", Program::kUtihigh},
      {"/usr/bin/utiimprt", Program::kUtiimprt},
      {"./UTIIMPRT", Program::kUtiimprt},
      {"C:\\BBS\\UtiImprt.EXE", Program::kUtiimprt},
      {"utilist.exe", Program::kUtilist},
      {"utiimprt_faults", Program::kUtiimprt},
      {"tavro_shortlock_fixedclock.exe", Program::kTavro},
      // Only the last part of the path is the name.
      {"/opt/utihigh/tavro", Program::kTavro},
      {"utihigh/", Program::kTavro},
      // The suffix is a whole ".exe" at the end, nothing else.
      {"utihigh.exe.bak", Program::kTavro},
      {"utihighx", Program::kTavro},
      {".exe", Program::kTavro},
      {"", Program::kTavro},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.called);
    EXPECT_EQ(programnamed(c.called), c.program);
  }
}

}  // namespace
}  // namespace tavro
