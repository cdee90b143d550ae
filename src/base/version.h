// The program's version: the project's version in CMakeLists.txt, given to every build as
// USERMAINT_VERSION.
#pragma once

#include <string_view>

namespace usermaint {

inline constexpr std::string_view kProgramVersion = USERMAINT_VERSION;

}  // namespace usermaint
