// The import file TAVRO.MSG: the header lines, the message text and the terminator line,
// written in full under a temporary name and then put in place in one step.
#pragma once

#include <cstddef>
#include <string>

#include "tavro/header.h"

namespace tavro {

/// The import file's name in the current directory, as UTIIMPRT is told it.
constexpr char kImportFile[] = "TAVRO.MSG";

/// Where the message text copy stands between two pieces of it.
struct TextState {
  bool lastcr = false;  // the previous piece ended in CR
  bool ended = false;   // a Ctrl-Z has ended the text
};

/// Converts one piece of message text into import-file bytes at `out`, which has room for
/// 2 * `n` bytes: an LF that does not follow a CR becomes CR LF, the text ends at its first
/// Ctrl-Z, and every other byte passes unchanged. Returns how many bytes it wrote.
std::size_t converttext(const char* in, std::size_t n, char* out, TextState* state);

/// Lines 1 to 11 of the import file, with CR LF line ends.
std::string headerlines(const Header& header);

enum class Written {
  kDone,
  kNoText,      // the message text cannot be opened or read (nothing written)
  kNotCreated,  // the import file cannot be created; `reason` says why
  kNotWritten,  // writing or renaming it failed; `reason` says why
};

struct WriteResult {
  Written outcome = Written::kDone;
  std::string reason;
};

/// Writes the import file `outname` from `header` and the message text at `msgfile`, which
/// must be a regular file. kNoText leaves `outname` as it was; the other failures leave
/// neither `outname` nor the temporary file beside it.
WriteResult writeimportfile(const Header& header, const std::string& msgfile,
                            const std::string& outname);

}  // namespace tavro
