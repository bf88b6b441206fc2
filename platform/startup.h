// What every program of the suite does first, before it opens anything: make the process
// safe to run however a scheduler started it.
#pragma once

namespace platform {

/// Gives each missing standard stream (input, output, error) the null device, so that no
/// file opened later takes its place and receives the program's console text. Makes a
/// write to a closed pipe fail with an error instead of ending the process, and a write past
/// the host's file size limit fail instead of ending it, so that the writer can still undo
/// what it wrote before. Call it as the first line of main.
void startup();

}  // namespace platform
