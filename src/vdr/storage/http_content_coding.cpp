#include <vdr/storage/http_content_coding.hpp>

#include <vdr/util/compression.hpp>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <stdexcept>

namespace vdr::http {

namespace {

// Past this much output, a body inflating more than kBombRatio times its
// coded size is refused; Qt's own decoding drew the same line.
constexpr std::size_t kBombCheckBytes = std::size_t(10) << 20;
constexpr std::size_t kBombRatio = 40;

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
    const std::size_t limit = std::max(kBombCheckBytes, kBombRatio * body.size());
    std::size_t unread = 0;
    std::string out;
    try {
        out = util::zlibDecompress(body, windowBits, limit, &unread);
    } catch (const std::runtime_error& e) {
        return failure(std::string("The response body cannot be decoded: ") + e.what());
    }
    if (unread != 0)
        return failure("The response body goes on after its compressed stream");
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
