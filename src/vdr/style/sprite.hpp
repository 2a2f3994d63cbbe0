#pragma once

#include <string>
#include <utility>

namespace vdr::style {

// The style's reference to one sprite sheet: its id and its base URL
// (without "@2x", ".json" or ".png").
class Sprite {
public:
    Sprite(std::string id_, std::string url_) : id(std::move(id_)), url(std::move(url_)) {}
    Sprite(const Sprite&) = default;
    Sprite& operator=(const Sprite&) = default;
    ~Sprite() = default;

    std::string id;
    std::string url;

    friend bool operator==(const Sprite&, const Sprite&) = default;
};

}  // namespace vdr::style
