/*
 * Composes the I/O failure's message from errno.
 */
#include <vdr/util/exception.hpp>

#include <cerrno>
#include <cstring>

namespace vdr::util {

// The text ignores code_, so errno must still hold the failure.
IOException::IOException(int code_, const std::string& text)
    : Exception(text + ": " + std::strerror(errno)), code(code_) {}

}  // namespace vdr::util
