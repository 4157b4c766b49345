#pragma once

#include "platform/Platform.h"

namespace corvalt {

// The program entry: application object, setup window, message loop.
// Returns the process exit code.
int RunSetup(Platform& platform);

}  // namespace corvalt
