#pragma once

#include <string>

namespace vdr::util {

// The calling thread's name. Qt here keeps no engine thread names, so this is
// always "unknown".
std::string currentThreadName();

}  // namespace vdr::util
