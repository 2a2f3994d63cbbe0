/*
 * Holds what all layer types share: the generic properties, change notification, JSON output and
 * the key that groups layers for layout. A setter compares the new value with the current one, and
 * only on a difference does editImpl change a copy of the Impl, swap it in and let the observer
 * know. setProperty turns style values into calls of these setters once the layer type has
 * declined the key.
 */
#include <vdr/style/layer.hpp>

#include <vdr/style/conversion/constant.hpp>
#include <vdr/style/conversion/filter.hpp>
#include <vdr/style/expression/expression.hpp>
#include <vdr/util/logging.hpp>
#include <vdr/util/stringify.hpp>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstring>

namespace vdr::style {

// Ties the header's plain number to rapidjson's flag: should the two differ, the build fails
// instead of infinities vanishing from the grouping keys.
static_assert(layoutWriteFlags == rapidjson::kWriteNanAndInfFlag);

// Compares type names by content, not by address, so separate records with equal fields count as
// the same type.
bool operator==(const LayerTypeInfo& a, const LayerTypeInfo& b) {
    return std::strcmp(a.type, b.type) == 0 && a.source == b.source && a.pass3d == b.pass3d && a.layout == b.layout &&
           a.fadingTiles == b.fadingTiles && a.crossTileIndex == b.crossTileIndex && a.tileKind == b.tileKind;
}

// The table must be sorted by hash and, for equal hashes, by name; otherwise existing keys can be
// missed.
const LayerPropertyEntry* findLayerProperty(std::span<const LayerPropertyEntry> table, std::string_view name) {
    const std::uint32_t hash = util::fnv1a(name);
    // std::string_view compares as unsigned bytes (char_traits<char>::compare is memcmp-like).
    const auto it =
        std::lower_bound(table.begin(), table.end(), std::pair{hash, name},
                         [](const LayerPropertyEntry& entry, const std::pair<std::uint32_t, std::string_view>& key) {
                             if (entry.hash != key.first)
                                 return entry.hash < key.first;
                             return std::string_view(entry.name) < key.second;
                         });
    // The search stops at the first entry not below the key, which need not be a match: among
    // hashes 10, 20 and 30, a key hashing to 25 lands on 30 and yields null. The name is compared
    // too, since different names can share a hash.
    if (it == table.end() || it->hash != hash || std::string_view(it->name) != name)
        return nullptr;
    return &*it;
}

namespace {

// One shared observer with empty callbacks stands in when none is set, so observer_ is never null
// and callers need no check.
LayerObserver& nullObserver() {
    static LayerObserver observer;
    return observer;
}

void cannotSetOnLayer(const std::string& key, const std::string& id) {
    Logger::record(LogSeverity::Warning, LogEvent::General, "'" + key + "' property cannot be set tothe layer " + id);
}

}  // namespace

Layer::Layer(Immutable<Impl> impl) : baseImpl(std::move(impl)), observer_(&nullObserver()) {}

Layer::~Layer() {
    // Derived destructors have already invalidated; this covers a layer that failed to construct fully.
    weakFactory.invalidate();
    // A peer that was set without a deleter is left alone.
    if (peer && peerDeleter)
        peerDeleter(peer);
}

const LayerTypeInfo* Layer::getTypeInfo() const noexcept {
    return baseImpl->getTypeInfo();
}
std::string Layer::getID() const {
    return baseImpl->id;
}
std::string Layer::getSourceID() const {
    return baseImpl->source;
}
std::string Layer::getSourceLayer() const {
    return baseImpl->sourceLayer;
}
Filter Layer::getFilter() const {
    return baseImpl->filter;
}
VisibilityType Layer::getVisibility() const {
    return baseImpl->visibility;
}
float Layer::getMinZoom() const {
    return baseImpl->minZoom;
}
float Layer::getMaxZoom() const {
    return baseImpl->maxZoom;
}

void Layer::setObserver(LayerObserver* observer) {
    observer_ = observer ? observer : &nullObserver();
}

// Releases the previous peer through its own deleter before both are overwritten; afterwards
// nothing here would refer to it.
void Layer::setPeer(void* peer_, void (*deleter)(void*)) {
    if (peer && peerDeleter)
        peerDeleter(peer);
    peer = peer_;
    peerDeleter = deleter;
}

// The copy comes from the derived class, so it keeps the type's own fields. Readers that share the
// old Impl are unaffected, and the observer is called after the swap so that it sees the new
// values.
template <typename Edit>
void Layer::editImpl(Edit&& edit, bool report) {
    auto copy = mutableBaseImpl();
    edit(*copy);
    baseImpl = std::move(copy);
    if (report)
        observer_->onLayerChanged(*this);
}

void Layer::setSourceLayer(const std::string& sourceLayer) {
    if (sourceLayer != baseImpl->sourceLayer) {
        // Not reported as an ordinary change, because a changed source layer has its own callback,
        // called next.
        editImpl([&](Impl& impl) { impl.sourceLayer = sourceLayer; }, false);
        observer_->onLayerSourceChanged(*this);
    }
}

void Layer::setFilter(const Filter& filter) {
    if (!(filter == baseImpl->filter))
        editImpl([&](Impl& impl) { impl.filter = filter; }, true);
}

void Layer::setVisibility(VisibilityType visibility) {
    if (visibility != baseImpl->visibility)
        editImpl([&](Impl& impl) { impl.visibility = visibility; }, true);
}

void Layer::setMinZoom(float zoom) {
    if (zoom != baseImpl->minZoom)
        editImpl([&](Impl& impl) { impl.minZoom = zoom; }, true);
}

void Layer::setMaxZoom(float zoom) {
    if (zoom != baseImpl->maxZoom)
        editImpl([&](Impl& impl) { impl.maxZoom = zoom; }, true);
}

std::optional<conversion::ConversionError> Layer::setProperty(const std::string& name,
                                                              const conversion::ConvertibleValue& value) {
    // An error here is not final: the key may be one of the generic ones below. If it is, this
    // error is dropped and the generic conversion decides.
    auto error = setPropertyInternal(name, value);
    if (!error)
        return std::nullopt;

    conversion::ConversionError conversionError;
    if (name == "filter") {
        auto filter = conversion::convertStyleValue<Filter>(value, conversionError);
        if (!filter)
            return conversionError;
        setFilter(*filter);
        return std::nullopt;
    }
    if (name == "source" || name == "source-layer") {
        auto text = conversion::convertStyleValue<std::string>(value, conversionError);
        if (!text)
            return conversionError;
        // A type whose record has 1 here takes no source. The call logs a warning and leaves the
        // layer unchanged, yet returns no error; a value that is not text has already been
        // reported above.
        if (getTypeInfo()->source == 1) {
            cannotSetOnLayer(name, baseImpl->id);
            return std::nullopt;
        }
        if (name == "source-layer") {
            setSourceLayer(*text);
        } else if (*text != baseImpl->source) {
            editImpl([&](Impl& impl) { impl.source = *text; }, false);
            observer_->onLayerSourceChanged(*this);
        }
        return std::nullopt;
    }
    if (name == "minzoom" || name == "maxzoom") {
        auto zoom = conversion::convertStyleValue<float>(value, conversionError);
        if (!zoom)
            return conversionError;
        if (name == "minzoom")
            setMinZoom(*zoom);
        else
            setMaxZoom(*zoom);
        return std::nullopt;
    }
    if (name == "visibility") {
        // Undefined resets the property to Visible, the Impl's initial value.
        if (value.isUndefined()) {
            setVisibility(VisibilityType::Visible);
            return std::nullopt;
        }
        auto visibility = conversion::convertStyleValue<VisibilityType>(value, conversionError);
        if (!visibility)
            return conversionError;
        setVisibility(*visibility);
        return std::nullopt;
    }
    // No generic key matched, so the error from the layer type stands, be it for an unknown key or
    // for a bad value.
    return error;
}

// Writes id and type unconditionally and the rest only where it differs from the Impl's defaults:
// infinite zoom limits, for instance, are left out.
FeatureValue Layer::serialize() const {
    const Impl& impl = *baseImpl;
    PropertyMap result;
    result.emplace("id", impl.id);
    result.emplace("type", std::string(impl.getTypeInfo()->type));
    if (!impl.source.empty())
        result.emplace("source", impl.source);
    if (!impl.sourceLayer.empty())
        result.emplace("source-layer", impl.sourceLayer);
    if (impl.filter.isSet())
        result.emplace("filter", impl.filter.serialize());
    if (impl.minZoom != -std::numeric_limits<float>::infinity())
        result.emplace("minzoom", static_cast<double>(impl.minZoom));
    if (impl.maxZoom != std::numeric_limits<float>::infinity())
        result.emplace("maxzoom", static_cast<double>(impl.maxZoom));
    // serializeProperty adds to a section that already exists, so layout values written later join
    // this entry instead of replacing it.
    if (impl.visibility == VisibilityType::None)
        result.emplace("layout", PropertyMap{{"visibility", std::string("none")}});
    return result;
}

// The first paint property creates {"paint": {key: value}} and later ones are added to that
// object. A section that is not an object is replaced; a layer value that is not an object is left
// as it is.
void Layer::serializeProperty(FeatureValue& layer, const StyleProperty& property, const char* key, bool isPaint) {
    auto* object = layer.getIf<PropertyMap>();
    if (!object)
        return;
    const char* section = isPaint ? "paint" : "layout";
    auto it = object->find(section);
    if (it != object->end()) {
        if (auto* members = it->second.getIf<PropertyMap>()) {
            members->emplace(key, property.value);
            return;
        }
    }
    (*object)[section] = PropertyMap{{key, property.value}};
}

// The id is left out, so layers that differ only by id get equal keys. Array elements keep
// neighbouring texts apart: source "ab" with an empty source layer cannot be confused with "a" and
// "b".
std::string layoutGroupingKey(const Layer::Impl& impl) {
    rapidjson::GenericStringBuffer<rapidjson::UTF8<char>, rapidjson::CrtAllocator> buffer;
    LayoutJsonWriter writer(buffer);
    writer.SetMaxDecimalPlaces(324);
    writer.StartArray();
    // The record's address stands for the type, so keys can be compared only within one run of the
    // process.
    writer.Uint64(reinterpret_cast<std::uintptr_t>(impl.getTypeInfo()));
    writer.String(impl.source.c_str(), static_cast<rapidjson::SizeType>(impl.source.size()));
    writer.String(impl.sourceLayer.c_str(), static_cast<rapidjson::SizeType>(impl.sourceLayer.size()));
    writer.Double(impl.minZoom);
    writer.Double(impl.maxZoom);
    writer.Int(static_cast<int>(impl.visibility));
    if (impl.filter.expression && *impl.filter.expression) {
        conversion::stringifyValue(writer, (*impl.filter.expression)->serialize());
    } else {
        // Null holds the filter's place, so the layout values that follow keep their position.
        writer.Null();
    }
    impl.stringifyLayout(writer);
    writer.EndArray();
    return {buffer.GetString(), buffer.GetSize()};
}

}  // namespace vdr::style
