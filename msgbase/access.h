// Whether a base is opened to be read only, or to be appended to as well: one word for every
// format and for the seam above them.
#pragma once

namespace msgbase {

enum class Access { kRead, kWrite };

}  // namespace msgbase
