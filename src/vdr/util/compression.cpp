#include <vdr/util/compression.hpp>

#include <vdr/util/fast_inflate.hpp>
#include <vdr/util/greedy_deflate.hpp>

#include <string_view>

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace vdr::util {

namespace {

// The zlib interface this code is written against; any 1.x library serves it.
constexpr const char* kHeaderVersion = "1.2.8";
constexpr std::size_t kChunk = 16384;

// Loading with a zlib of another major version must not go unnoticed.
[[maybe_unused]] const bool kVersionChecked = [] {
    if (zlibVersion()[0] != kHeaderVersion[0]) {
        char message[96];
        std::snprintf(message, sizeof(message), "zlib version mismatch: headers report %s, but library reports %s",
                      kHeaderVersion, zlibVersion());
        throw std::runtime_error(message);
    }
    return true;
}();

}  // namespace

namespace {

// A deflate stream kept per thread and reset between inputs: setting one up
// allocates and clears a quarter of a megabyte, more than a tile costs to pack.
class DeflateStream {
public:
    DeflateStream() = default;
    DeflateStream(const DeflateStream&) = delete;
    DeflateStream& operator=(const DeflateStream&) = delete;
    ~DeflateStream() {
        if (ready_)
            deflateEnd(&stream_);
    }

    z_stream& begin(int windowBits, int level, int strategy) {
        if (ready_ && windowBits == windowBits_ && deflateReset(&stream_) == Z_OK) {
            if (level == level_ && strategy == strategy_)
                return stream_;
            // A reset stream takes another level or strategy in place. Without
            // room for output, zlibs that would flush first refuse instead.
            stream_.avail_in = 0;
            stream_.avail_out = 0;
            if (deflateParams(&stream_, level, strategy) == Z_OK) {
                level_ = level;
                strategy_ = strategy;
                return stream_;
            }
        }
        if (ready_) {
            deflateEnd(&stream_);
            ready_ = false;
        }
        stream_ = z_stream{};
        if (deflateInit2_(&stream_, level, Z_DEFLATED, windowBits, 8, strategy, kHeaderVersion, sizeof(z_stream)) !=
            Z_OK) {
            throw std::runtime_error("failed to initialize deflate");
        }
        ready_ = true;
        windowBits_ = windowBits;
        level_ = level;
        strategy_ = strategy;
        return stream_;
    }

private:
    z_stream stream_{};
    bool ready_ = false;
    int windowBits_ = 0;
    int level_ = 0;
    int strategy_ = 0;
};

}  // namespace

namespace {

// Deflates all of raw into out[0, capacity) with Z_FINISH. The number of
// bytes written, or nothing when the stream does not fit. zlib counts in 32
// bits: longer input and output are handed over piecewise.
std::optional<std::size_t> deflateInto(z_stream& stream, std::string_view raw, char* out, std::size_t capacity) {
    std::size_t inOffset = 0;
    std::size_t outOffset = 0;
    // A reset stream keeps the pointers of its last use, which may have been given up.
    stream.avail_in = 0;
    stream.avail_out = 0;
    for (;;) {
        if (stream.avail_in == 0 && inOffset < raw.size()) {
            const std::size_t piece = std::min<std::size_t>(raw.size() - inOffset, UINT_MAX);
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data() + inOffset));
            stream.avail_in = static_cast<uInt>(piece);
            inOffset += piece;
        }
        if (stream.avail_out == 0) {
            if (outOffset == capacity)
                return std::nullopt;
            const std::size_t piece = std::min<std::size_t>(capacity - outOffset, UINT_MAX);
            stream.next_out = reinterpret_cast<Bytef*>(out + outOffset);
            stream.avail_out = static_cast<uInt>(piece);
            outOffset += piece;
        }
        const int code = deflate(&stream, inOffset == raw.size() ? Z_FINISH : Z_NO_FLUSH);
        if (code == Z_STREAM_END)
            return outOffset - stream.avail_out;
        if (code != Z_OK && code != Z_BUF_ERROR)
            throw std::runtime_error(stream.msg ? stream.msg : "compression error");
    }
}

z_stream& threadDeflateStream(int windowBits, int level, DeflateStrategy strategy) {
    thread_local DeflateStream held;
    const int zlibStrategy = strategy == DeflateStrategy::RunLength     ? Z_RLE
                             : strategy == DeflateStrategy::HuffmanOnly ? Z_HUFFMAN_ONLY
                                                                        : Z_DEFAULT_STRATEGY;
    return held.begin(windowBits, level, zlibStrategy);
}

}  // namespace

std::string compress(const std::string& raw, int windowBits, int level, DeflateStrategy strategy) {
    if (strategy == DeflateStrategy::Greedy) {
        if (windowBits != 15)
            throw std::invalid_argument("the greedy encoder writes zlib streams only");
        if (raw.size() < greedyDeflateLimit)
            return *greedyDeflate(raw, std::numeric_limits<std::size_t>::max());
        strategy = DeflateStrategy::Default;
        level = 1;
    }
    z_stream& stream = threadDeflateStream(windowBits, level, strategy);
    // deflateBound covers the stream and its header: one allocation, one pass.
    std::string result(deflateBound(&stream, static_cast<uLong>(raw.size())), '\0');
    const auto written = deflateInto(stream, raw, result.data(), result.size());
    if (!written)
        throw std::runtime_error("compression error");
    result.resize(*written);
    return result;
}

std::optional<std::string> compressIfShorter(std::string_view raw, int windowBits, int level,
                                             DeflateStrategy strategy) {
    if (raw.empty())
        return std::nullopt;
    if (strategy == DeflateStrategy::Greedy) {
        if (windowBits != 15)
            throw std::invalid_argument("the greedy encoder writes zlib streams only");
        if (raw.size() < greedyDeflateLimit)
            return greedyDeflate(raw, raw.size());
        strategy = DeflateStrategy::Default;
        level = 1;
    }
    z_stream& stream = threadDeflateStream(windowBits, level, strategy);
    std::string result(raw.size() - 1, '\0');
    const auto written = deflateInto(stream, raw, result.data(), result.size());
    if (!written)
        return std::nullopt;
    result.resize(*written);
    return result;
}

namespace {

// An inflate stream kept per thread and reset between inputs, as deflate's is:
// setting one up allocates its state and, on first use, a 32 KB window.
class InflateStream {
public:
    InflateStream() = default;
    InflateStream(const InflateStream&) = delete;
    InflateStream& operator=(const InflateStream&) = delete;
    ~InflateStream() {
        if (ready_)
            inflateEnd(&stream_);
    }

    z_stream& begin(int windowBits) {
        // Resetting also takes other window bits, keeping the window when its size stays.
        if (ready_ && inflateReset2(&stream_, windowBits) == Z_OK)
            return stream_;
        if (ready_) {
            inflateEnd(&stream_);
            ready_ = false;
        }
        stream_ = z_stream{};
        if (inflateInit2_(&stream_, windowBits, kHeaderVersion, sizeof(z_stream)) != Z_OK)
            throw std::runtime_error("failed to initialize inflate");
        ready_ = true;
        return stream_;
    }

private:
    z_stream stream_{};
    bool ready_ = false;
};

}  // namespace

std::string decompress(std::string_view data, int windowBits, std::size_t maxSize) {
    if (windowBits == 47) {
        if (auto inflated = fastInflate(data, maxSize))
            return std::move(*inflated);
    }
    return zlibDecompress(data, windowBits, maxSize);
}

std::string zlibDecompress(std::string_view data, int windowBits, std::size_t maxSize, std::size_t* unread) {
    thread_local InflateStream held;
    z_stream& stream = held.begin(windowBits);
    stream.avail_in = 0;
    // Inflated straight into the result, grown by doubling; one byte more
    // than maxSize tells that the output would exceed it.
    const std::size_t limit = maxSize == std::numeric_limits<std::size_t>::max() ? maxSize : maxSize + 1;
    std::string result;
    std::size_t used = 0;
    std::size_t offset = 0;
    int code = Z_OK;
    while (code == Z_OK) {
        if (stream.avail_in == 0 && offset < data.size()) {
            const std::size_t piece = std::min<std::size_t>(data.size() - offset, UINT_MAX);
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + offset));
            stream.avail_in = static_cast<uInt>(piece);
            offset += piece;
        }
        if (used == result.size()) {
            const std::size_t wanted = std::max({result.size() * 2, data.size() * 2, kChunk});
            result.resize(std::min(wanted, limit));
        }
        const std::size_t room = std::min<std::size_t>(result.size() - used, UINT_MAX);
        stream.next_out = reinterpret_cast<Bytef*>(result.data() + used);
        stream.avail_out = static_cast<uInt>(room);
        code = inflate(&stream, Z_NO_FLUSH);
        used += room - stream.avail_out;
        if (used > maxSize)
            throw std::runtime_error("decompressed data exceeds " + std::to_string(maxSize) + " bytes");
    }
    if (code != Z_STREAM_END)
        throw std::runtime_error(stream.msg ? stream.msg : "decompression error");
    if (unread)
        *unread = stream.avail_in + (data.size() - offset);
    result.resize(used);
    return result;
}

bool isCompressed(std::string_view data) {
    if (data.size() <= 2)
        return false;
    const auto first = static_cast<unsigned char>(data[0]);
    const auto second = static_cast<unsigned char>(data[1]);
    if (first == 0x1F && second == 0x8B)
        return true;                                                                                 // gzip
    return first == 0x78 && (second == 0x01 || second == 0x5E || second == 0x9C || second == 0xDA);  // zlib
}

bool isCompressedFormat(std::string_view data) {
    using namespace std::string_view_literals;
    if (isCompressed(data))
        return true;
    if (data.starts_with("\x89PNG\r\n\x1a\n"sv) || data.starts_with("\xff\xd8\xff"sv))
        return true;
    return data.size() >= 12 && data.starts_with("RIFF"sv) && data.substr(8, 4) == "WEBP"sv;
}

}  // namespace vdr::util
