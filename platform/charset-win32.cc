#include <windows.h>

#include <string>

#include "platform/charset.h"
#include "platform/lasterror-win32.h"

namespace platform {

Status bytetable(unsigned codepage, ByteTable* table) {
  if (!IsValidCodePage(codepage))
    return Status::failure("code page " + std::to_string(codepage), "not installed");
  for (unsigned b = 0; b < 256; ++b) {
    const char in = static_cast<char>(b);
    wchar_t out[2] = {};
    // MB_ERR_INVALID_CHARS makes an undefined byte fail instead of becoming a default char.
    const int n = MultiByteToWideChar(codepage, MB_ERR_INVALID_CHARS, &in, 1, out, 2);
    (*table)[b] = n == 1 ? static_cast<char32_t>(out[0]) : kNoChar;
  }
  return Status();
}

unsigned terminalcodepage() {
  // No console (0), or one that shows UTF-8.
  const UINT codepage = GetConsoleOutputCP();
  return codepage == CP_UTF8 ? 0 : codepage;
}

}  // namespace platform
