// Named points between the writes of an append, in any format, and of its echomail.jam
// line, where the crash tests end the process or run another writer.
#pragma once

namespace msgbase {

/// Marks that the append step `step` is done. The programs we ship link a version that does
/// nothing; the crash tests link one that ends the process with SIGKILL at the step named by
/// the environment variable TAVRO_TEST_KILL_AT, and that at the step named by
/// TAVRO_TEST_RUN_AT runs the program in TAVRO_TEST_RUN (its path and arguments, separated by
/// tabs) and waits for it, each time the step is passed: another writer at a chosen moment.
void faultpoint(const char* step);

}  // namespace msgbase
