#pragma once

#include <vdr/style/image.hpp>

#include <string>
#include <vector>

namespace vdr {

// Cuts one sprite sheet (image and JSON index) into validated style images,
// in index order. Throws for a sheet-level failure; single bad entries are
// logged and dropped. Pure: safe on any thread.
std::vector<style::Image> parseSpriteSheet(const std::string& spriteID, const std::string& imageData,
                                           const std::string& jsonData);

}  // namespace vdr
