/*
 * Gives the fixed name "unknown", whichever thread asks.
 */
#include <vdr/util/thread_name.hpp>

namespace vdr::util {

std::string currentThreadName() {
    return "unknown";
}

}  // namespace vdr::util
