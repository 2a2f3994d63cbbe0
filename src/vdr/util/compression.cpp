#include <vdr/util/compression.hpp>

#include <string_view>

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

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

// Runs one stream over the whole input, appending each chunk of output, while
// zlib reports progress. zlib counts input in 32 bits: longer input is fed
// piecewise.
template <typename Step>
int run(z_stream& stream, std::string_view input, std::string& output, Step step,
        std::size_t maxSize = std::numeric_limits<std::size_t>::max()) {
    std::size_t offset = 0;
    int code = Z_OK;
    Bytef out[kChunk];
    while (code == Z_OK) {
        if (stream.avail_in == 0 && offset < input.size()) {
            const std::size_t piece = std::min<std::size_t>(input.size() - offset, UINT_MAX);
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data() + offset));
            stream.avail_in = static_cast<uInt>(piece);
            offset += piece;
        }
        stream.next_out = out;
        stream.avail_out = kChunk;
        code = step(offset == input.size());
        const std::size_t produced = kChunk - stream.avail_out;
        if (produced > maxSize - output.size()) {
            throw std::runtime_error("decompressed data exceeds " + std::to_string(maxSize) + " bytes");
        }
        output.append(reinterpret_cast<const char*>(out), produced);
    }
    return code;
}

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
        if (ready_ && windowBits == windowBits_ && level == level_ && strategy == strategy_) {
            if (deflateReset(&stream_) == Z_OK)
                return stream_;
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

std::string compress(const std::string& raw, int windowBits, int level, DeflateStrategy strategy) {
    thread_local DeflateStream held;
    z_stream& stream = held.begin(windowBits, level, strategy == DeflateStrategy::RunLength ? Z_RLE : Z_DEFAULT_STRATEGY);
    std::string result;
    const int code =
        run(stream, raw, result, [&](bool lastInput) { return deflate(&stream, lastInput ? Z_FINISH : Z_NO_FLUSH); });
    if (code != Z_STREAM_END)
        throw std::runtime_error(stream.msg ? stream.msg : "compression error");
    return result;
}

std::string decompress(std::string_view data, int windowBits, std::size_t maxSize) {
    z_stream stream{};
    if (inflateInit2_(&stream, windowBits, kHeaderVersion, sizeof(z_stream)) != Z_OK) {
        throw std::runtime_error("failed to initialize inflate");
    }
    std::string result;
    int code;
    try {
        code = run(
            stream, data, result, [&](bool) { return inflate(&stream, Z_NO_FLUSH); }, maxSize);
    } catch (...) {
        inflateEnd(&stream);
        throw;
    }
    const std::string message = stream.msg ? stream.msg : "decompression error";
    inflateEnd(&stream);
    if (code != Z_STREAM_END) {
        throw std::runtime_error(message);
    }
    return result;
}

bool isCompressed(const std::string& data) {
    if (data.size() <= 2)
        return false;
    const auto first = static_cast<unsigned char>(data[0]);
    const auto second = static_cast<unsigned char>(data[1]);
    if (first == 0x1F && second == 0x8B)
        return true;                                                                                 // gzip
    return first == 0x78 && (second == 0x01 || second == 0x5E || second == 0x9C || second == 0xDA);  // zlib
}

}  // namespace vdr::util
