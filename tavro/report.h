// tavro's own lines on standard error: "tavro: what: why".
#pragma once

#include <string>

namespace tavro {

/// Prints "tavro: " + `line` on standard error, after all that went to standard output
/// before it, so that a log of both reads in order.
void printerror(const std::string& line);

}  // namespace tavro
