#include <windows.h>

#include <cstdio>

#include "platform/console.h"

namespace platform {

void clearscreen() {
  std::fflush(stdout);
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO info;
  // Only a console answers this; a file or a pipe is left alone.
  if (out == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(out, &info)) return;
  const WORD kLightGreyOnBlack = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE;
  DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
  COORD home{0, 0};
  DWORD done;
  FillConsoleOutputCharacterA(out, ' ', cells, home, &done);
  FillConsoleOutputAttribute(out, kLightGreyOnBlack, cells, home, &done);
  SetConsoleTextAttribute(out, kLightGreyOnBlack);
  SetConsoleCursorPosition(out, home);
}

}  // namespace platform
