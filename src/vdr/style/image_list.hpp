#pragma once

#include <vdr/style/image.hpp>
#include <vdr/util/immutable.hpp>

#include <optional>
#include <string_view>
#include <vector>

namespace vdr::style {

// The style's images, sorted by id (byte order), ids unique. A published list
// is never changed; each change publishes a copy.
using ImageImpls = std::vector<Immutable<Image::Impl>>;

// Replaces the image with the same id, or inserts it in id order.
void addOrReplaceImage(Immutable<ImageImpls>& list, Immutable<Image::Impl> image);
// False, with the list left as it was, when no image has the id.
bool removeImage(Immutable<ImageImpls>& list, std::string_view id);
// Merges a sprite sheet's images: each replaces the image with its id or is
// added; one sort for the whole batch, so large sheets merge in n log n.
void mergeImages(Immutable<ImageImpls>& list, std::vector<Immutable<Image::Impl>> incoming);
std::optional<Immutable<Image::Impl>> findImage(const Immutable<ImageImpls>& list, std::string_view id);

}  // namespace vdr::style
