#include <vdr/style/layer.hpp>

#include <vdr/style/expression/expression.hpp>
#include <vdr/util/geo_json_writer.hpp>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>
#include <cstring>

namespace vdr::style {

bool operator==(const LayerTypeInfo& a, const LayerTypeInfo& b) {
    return std::strcmp(a.type, b.type) == 0 && a.source == b.source && a.pass3d == b.pass3d && a.layout == b.layout &&
           a.fadingTiles == b.fadingTiles && a.crossTileIndex == b.crossTileIndex && a.tileKind == b.tileKind;
}

namespace {

// The writer writes nothing for an infinite number; these stand in for them.
void writeZoom(LayoutJsonWriter& writer, float zoom) {
    if (std::isinf(zoom)) {
        writer.String(zoom > 0 ? "inf" : "-inf");
    } else {
        writer.Double(zoom);
    }
}

}  // namespace

std::string layoutGroupingKey(const Layer::Impl& impl) {
    rapidjson::GenericStringBuffer<rapidjson::UTF8<char>, rapidjson::CrtAllocator> buffer;
    LayoutJsonWriter writer(buffer);
    writer.SetMaxDecimalPlaces(324);
    writer.StartArray();
    writer.Uint64(reinterpret_cast<std::uintptr_t>(impl.getTypeInfo()));
    writer.String(impl.source.c_str(), static_cast<rapidjson::SizeType>(impl.source.size()));
    writer.String(impl.sourceLayer.c_str(), static_cast<rapidjson::SizeType>(impl.sourceLayer.size()));
    writeZoom(writer, impl.minZoom);
    writeZoom(writer, impl.maxZoom);
    writer.Int(static_cast<int>(impl.visibility));
    if (impl.filter.expression && *impl.filter.expression) {
        JsonAllocator allocator;
        featureValueToJson((*impl.filter.expression)->serialize(), allocator).Accept(writer);
    } else {
        writer.Null();
    }
    impl.stringifyLayout(writer);
    writer.EndArray();
    return {buffer.GetString(), buffer.GetSize()};
}

}  // namespace vdr::style
