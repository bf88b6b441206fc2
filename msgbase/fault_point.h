// Named points between the writes of an append, in any format, and of its echomail.jam
// line, where the crash tests end the process.
#pragma once

namespace msgbase {

/// Marks that the append step `step` is done. The programs we ship link a version that does
/// nothing; the crash tests link one that ends the process with SIGKILL at the step named by
/// the environment variable TAVRO_TEST_KILL_AT.
void faultpoint(const char* step);

}  // namespace msgbase
