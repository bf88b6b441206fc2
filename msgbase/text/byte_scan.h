// Finding the bytes that matter in a long text eight at a time: most of a text is plain ASCII
// inside its lines, and each of these scans passes over it a word at a time.
#pragma once

#include <cstddef>

namespace msgbase {

/// How many of the `n` bytes at `p` come before the first byte of 0x80 or above; `n` when
/// there is none.
std::size_t asciiprefix(const char* p, std::size_t n);

/// How many of the `n` bytes at `p` come before the first NUL, CR or LF; `n` when there is
/// none.
std::size_t linerun(const char* p, std::size_t n);

/// How many of the `n` bytes at `p` come before the first one outside ' ' to '~'; `n` when
/// there is none.
std::size_t printablerun(const char* p, std::size_t n);

}  // namespace msgbase
