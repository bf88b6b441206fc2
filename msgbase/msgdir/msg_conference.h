// A *.MSG area behind the format seam: its row in the table of formats.
#pragma once

#include "msgbase/format.h"

namespace msgdir {

extern const msgbase::Format kFormat;

}  // namespace msgdir
