#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace vdr::util {

// How deflate looks for repeats: zlib's usual search, runs of one byte only,
// none at all (Huffman codes of single bytes), or our own greedy encoder:
// repeats of four bytes and more found through one hash slot each, one
// dynamic Huffman block per 32768 codes; several times faster than zlib's
// level 1 at about its size. All are read back by the same inflate.
enum class DeflateStrategy { Default, RunLength, HuffmanOnly, Greedy };

// One deflate stream over the whole input; window bits 15 give the zlib
// format, 31 the gzip format. The level is zlib's (-1 its default, 1 the
// fastest); the greedy encoder has none and writes the zlib format only
// (std::invalid_argument otherwise). Throws std::runtime_error.
std::string compress(const std::string& raw, int windowBits = 15, int level = -1,
                     DeflateStrategy strategy = DeflateStrategy::Default);

// compress, when the result is strictly shorter than raw; nothing otherwise.
// Gives up as soon as the output reaches raw's length.
std::optional<std::string> compressIfShorter(std::string_view raw, int windowBits, int level,
                                             DeflateStrategy strategy = DeflateStrategy::Default);

// The first compressed stream of `data`; bytes after it are ignored. Window
// bits 47 accept a zlib or a gzip header. Throws std::runtime_error, also
// as soon as the output would exceed maxSize bytes.
// Window bits 47 go through our own inflate first (fast_inflate.hpp) and
// through zlib's whenever ours is not sure, so results and messages are zlib's.
std::string decompress(std::string_view data, int windowBits = 47,
                       std::size_t maxSize = std::numeric_limits<std::size_t>::max());

// decompress through zlib's inflate alone, for any window bits. When given,
// unread receives the count of bytes after the stream.
std::string zlibDecompress(std::string_view data, int windowBits = 47,
                           std::size_t maxSize = std::numeric_limits<std::size_t>::max(),
                           std::size_t* unread = nullptr);

// True for more than two bytes that start like a gzip or a zlib stream.
bool isCompressed(std::string_view data);

// True for bytes that start like a format which is compressed already: gzip
// and zlib streams (isCompressed), PNG, JPEG and WebP images. Deflate does not
// make such bytes shorter, so trying it only costs time.
bool isCompressedFormat(std::string_view data);

}  // namespace vdr::util
