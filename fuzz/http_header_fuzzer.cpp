// HTTP caching headers and dates as a server sends them: the input's first
// line is one header value, the second another.
#include <vdr/storage/http_header.hpp>
#include <vdr/util/chrono.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto cut = input.find('\n');
    const std::string first = input.substr(0, cut);
    const std::string second = cut == std::string::npos ? std::string() : input.substr(cut + 1);
    (void)vdr::http::parseCacheControl(first);
    (void)vdr::util::parseHttpDate(first);
    (void)vdr::http::parseRetryHeaders(first, second);
    (void)vdr::http::parseRetryHeaders(std::nullopt, first);
    return 0;
}
