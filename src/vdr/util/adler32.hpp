#pragma once

#include <cstddef>
#include <cstdint>

namespace vdr::util {

// The Adler-32 checksum of data continued from `adler` (1 to start), equal to
// zlib's adler32_z; vectorised where the processor allows.
std::uint32_t adler32(std::uint32_t adler, const std::uint8_t* data, std::size_t size);

}  // namespace vdr::util
