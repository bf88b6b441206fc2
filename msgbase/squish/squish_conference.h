// A Squish base behind the format seam: its row in the table of formats.
#pragma once

#include "msgbase/format.h"

namespace squish {

extern const msgbase::Format kFormat;

}  // namespace squish
