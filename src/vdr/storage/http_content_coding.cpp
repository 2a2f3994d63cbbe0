#include <vdr/storage/http_content_coding.hpp>

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstddef>

namespace vdr::http {

namespace {

// Past this much output, a body inflating more than kBombRatio times its
// coded size is refused; Qt's own decoding drew the same line.
constexpr std::size_t kBombCheckBytes = std::size_t(10) << 20;
constexpr std::size_t kBombRatio = 40;
constexpr std::size_t kChunk = std::size_t(64) << 10;

std::string lowerTrimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

bool hasZlibHeader(std::string_view body) {
    if (body.size() < 2)
        return false;
    const unsigned first = static_cast<unsigned char>(body[0]);
    const unsigned second = static_cast<unsigned char>(body[1]);
    return (first & 0x0F) == 8 && ((first << 8) | second) % 31 == 0;
}

DecodedBody failure(std::string error) {
    return DecodedBody{std::nullopt, std::move(error)};
}

DecodedBody inflateWhole(std::string_view body, int windowBits) {
    z_stream stream{};
    if (inflateInit2(&stream, windowBits) != Z_OK)
        return failure("Cannot start decoding the response body");
    std::string out;
    std::size_t used = 0;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    stream.avail_in = uInt(std::min<std::size_t>(body.size(), UINT_MAX));
    std::size_t fed = stream.avail_in;
    int code = Z_OK;
    while (code == Z_OK) {
        if (stream.avail_in == 0 && fed < body.size()) {
            const std::size_t piece = std::min<std::size_t>(body.size() - fed, UINT_MAX);
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data() + fed));
            stream.avail_in = uInt(piece);
            fed += piece;
        }
        if (used == out.size())
            out.resize(std::max(out.size() * 2, std::max(body.size() * 2, kChunk)));
        const std::size_t room = std::min<std::size_t>(out.size() - used, UINT_MAX);
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + used);
        stream.avail_out = uInt(room);
        code = inflate(&stream, Z_NO_FLUSH);
        used += room - stream.avail_out;
        const std::size_t consumed = fed - stream.avail_in;
        if (used > kBombCheckBytes && used > kBombRatio * std::max<std::size_t>(consumed, 1)) {
            inflateEnd(&stream);
            return failure("The response body inflates beyond " + std::to_string(kBombRatio) + " times its size");
        }
    }
    const bool ended = code == Z_STREAM_END;
    const bool rest = stream.avail_in != 0 || fed < body.size();
    const std::string message = stream.msg ? stream.msg : "";
    inflateEnd(&stream);
    if (!ended)
        return failure("The response body is not a whole compressed stream" +
                       (message.empty() ? std::string() : ": " + message));
    if (rest)
        return failure("The response body goes on after its compressed stream");
    out.resize(used);
    return DecodedBody{std::move(out), {}};
}

}  // namespace

DecodedBody decodeContent(std::string_view contentEncoding, std::string_view body) {
    const std::string coding = lowerTrimmed(contentEncoding);
    if (coding.empty() || coding == "identity")
        return DecodedBody{std::string(body), {}};
    if (body.empty() && (coding == "gzip" || coding == "x-gzip" || coding == "deflate"))
        return DecodedBody{std::string(), {}};
    // Window bits 47: a gzip or a zlib header, whichever comes.
    if (coding == "gzip" || coding == "x-gzip")
        return inflateWhole(body, 47);
    // "deflate" means a zlib stream, yet some servers send bare deflate data.
    if (coding == "deflate")
        return inflateWhole(body, hasZlibHeader(body) ? 15 : -15);
    return failure("Unsupported content encoding " + coding);
}

}  // namespace vdr::http
