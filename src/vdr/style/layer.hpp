#pragma once

#include <vdr/style/filter.hpp>
#include <vdr/style/types.hpp>
#include <vdr/util/rapidjson.hpp>

#include <cstdint>
#include <limits>
#include <string>

namespace vdr::style {

// The writer layer types write their layout properties with.
using LayoutJsonWriter =
    rapidjson::Writer<rapidjson::GenericStringBuffer<rapidjson::UTF8<char>, rapidjson::CrtAllocator>,
                      rapidjson::UTF8<char>, rapidjson::UTF8<char>, rapidjson::CrtAllocator, 0>;

// One constant record per layer type; 0 in the first five fields means required.
struct LayerTypeInfo {
    const char* type = "";
    std::uint32_t source = 0;
    std::uint32_t pass3d = 1;
    std::uint32_t layout = 1;
    std::uint32_t fadingTiles = 1;
    std::uint32_t crossTileIndex = 1;
    std::uint32_t tileKind = 0;

    friend bool operator==(const LayerTypeInfo& a, const LayerTypeInfo& b);
};

// A style layer. Its immutable data is shared read-only with the renderer and
// the tile workers; changing a layer swaps in a changed copy of its Impl.
class Layer {
public:
    class Impl;
    virtual ~Layer() = default;
};

class Layer::Impl {
public:
    Impl(std::string id_, std::string source_) : id(std::move(id_)), source(std::move(source_)) {}
    Impl(const Impl&) = default;
    Impl& operator=(const Impl&) = delete;
    virtual ~Impl() = default;

    virtual bool hasLayoutDifference(const Impl& other) const = 0;
    virtual void stringifyLayout(LayoutJsonWriter& writer) const = 0;
    virtual const LayerTypeInfo* getTypeInfo() const noexcept = 0;

    const std::string id;
    std::string source;
    std::string sourceLayer;
    Filter filter;
    float minZoom = -std::numeric_limits<float>::infinity();
    float maxZoom = std::numeric_limits<float>::infinity();
    VisibilityType visibility = VisibilityType::Visible;
};

// Equal for layers that can share one layout and one bucket in a tile worker.
std::string layoutGroupingKey(const Layer::Impl& impl);

}  // namespace vdr::style
