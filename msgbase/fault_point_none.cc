#include "msgbase/fault_point.h"

namespace msgbase {

void faultpoint(const char*) {}

}  // namespace msgbase
