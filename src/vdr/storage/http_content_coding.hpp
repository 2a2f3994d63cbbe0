#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vdr::http {

// The content codings the engine asks for and takes apart itself: Qt's own
// decoding lets a body cut inside its stream pass as whole.
inline constexpr const char* acceptedContentCodings = "gzip, deflate";

// The body as sent before the coding named by a Content-Encoding value, or
// the reason it cannot be told: an unknown coding, a stream that is cut, that
// is followed by more bytes, or that inflates far beyond its size (a bomb).
struct DecodedBody {
    std::optional<std::string> data;
    std::string error;
};

DecodedBody decodeContent(std::string_view contentEncoding, std::string_view body);

}  // namespace vdr::http
