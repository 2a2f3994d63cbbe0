#pragma once

#include <vdr/util/feature.hpp>

#include <string>
#include <utility>

namespace vdr::style {

// An image name, and whether the evaluation that produced it found the image.
class ResolvedImage {
public:
    ResolvedImage() = default;
    ResolvedImage(const char* name) : name_(name) {}
    ResolvedImage(std::string name, bool available = false) : name_(std::move(name)), available_(available) {}

    const std::string& id() const { return name_; }
    bool isAvailable() const { return available_; }
    bool empty() const { return name_.empty(); }

    // {"name": ..., "available": ...}
    FeatureValue toValue() const {
        return PropertyMap{{"name", FeatureValue(name_)}, {"available", FeatureValue(available_)}};
    }

    friend bool operator==(const ResolvedImage&, const ResolvedImage&) = default;

private:
    std::string name_;
    bool available_ = false;
};

}  // namespace vdr::style
