#include "msgbase/fault_point.h"

namespace jam {

void faultpoint(const char*) {}

}  // namespace jam
