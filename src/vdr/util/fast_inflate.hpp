#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vdr::util {

// Our own inflate of a whole buffer: the first zlib or gzip stream of data
// (told apart by its first two bytes), bytes after it ignored. Nothing when
// the stream is not certainly good or its output would exceed maxSize bytes:
// corrupt codes, distances before the output's start, a wrong checksum, a
// stream cut short, unknown header flags, a preset dictionary. zlib is then
// left to decide and to word its failure; whatever this gives, zlib gives too.
std::optional<std::string> fastInflate(std::string_view data, std::size_t maxSize);

}  // namespace vdr::util
