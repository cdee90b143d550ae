// The platform the program runs on, chosen by the build: posix_platform.cc or
// windows_platform.cc defines it.
#pragma once

#include <memory>

#include "base/env.h"

namespace usermaint {

// This platform's seams, as one bundle.
std::unique_ptr<Platform> ThisPlatform();

}  // namespace usermaint
