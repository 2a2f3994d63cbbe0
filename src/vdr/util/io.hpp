#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace vdr::util {

// Inclusive byte offsets [first, last] of a file.
using ByteRange = std::pair<std::uint64_t, std::uint64_t>;

// The whole file, or the bytes of `range` that exist (fewer near the end of
// the file). Empty when the file cannot be read or the range is inverted.
std::optional<std::string> readFile(const std::string& path, const std::optional<ByteRange>& range = std::nullopt);

// Removes the file; a missing file is not an error. Throws IOException.
void deleteFile(const std::string& path);

// Throws std::out_of_range for an empty path.
bool isAbsolutePath(const std::string& path);

}  // namespace vdr::util
