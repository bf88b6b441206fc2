// tavro as a function, called by the suite's one executable when it is started as tavro.
#pragma once

#include "tavro/launcher.h"

namespace tavro {

/// Runs tavro with the arguments `argv` and gives back its exit code. `carried` are the
/// utilities this executable can run in its own process instead of starting them.
int tavromain(int argc, char** argv, const OwnUtilities& carried);

}  // namespace tavro
