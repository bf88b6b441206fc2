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
  kNotCreated,  // the import file cannot be created
  kNotWritten,  // writing or renaming it failed
};

struct WriteResult {
  Written outcome = Written::kDone;
  std::string reason;  // of a failure: what failed and why, as one line
  std::string keptas;  // the name an earlier run's import file was set aside under, if any
};

/// The name an import file that an earlier run kept for a retry is set aside under, when the
/// next run writes its own: the `n`th of TAVRO1.MSG, TAVRO2.MSG, ... for `outname` TAVRO.MSG.
std::string keptname(const std::string& outname, int n);

/// Writes the import file `outname` from `header` and the message text at `msgfile`, which
/// must be a regular file. An `outname` that is there already was kept by an earlier run for
/// a retry: before the new file takes its name it gets the first free keptname() as a further
/// name, which `keptas` tells, and loses its own. kNoText leaves `outname` as it was; the other
/// failures leave neither the temporary file nor a new `outname`, and an earlier one only
/// where it has been set aside.
WriteResult writeimportfile(const Header& header, const std::string& msgfile,
                            const std::string& outname);

}  // namespace tavro
