#pragma once

#include <vdr/util/premultiplied_image.hpp>

#include <string_view>

namespace vdr {

// Decodes any image format the platform reads (PNG, JPEG, WebP, ...) into
// premultiplied RGBA bytes. Throws std::runtime_error "Unsupported image type".
// (Qt: platform/qt/image_decoding.cpp.)
PremultipliedRgbaImage decodeImage(std::string_view bytes);

}  // namespace vdr
