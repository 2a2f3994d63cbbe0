/*
 * Turns a layer object into a Layer in a fixed order: check that the id and type are strings,
 * create the layer through the registry, then set the top-level members, the layout and the paint.
 * All of these go through the layer's setProperty, which answers with an error when it refuses a
 * value. The first refusal ends the conversion, and the half-built layer is destroyed with its
 * unique_ptr.
 */
#include <vdr/style/conversion/layer.hpp>

#include <vdr/style/layer_registry.hpp>

namespace vdr::style::conversion {

namespace {

// Sets every member of the object under its own name, stopping at the first refusal.
std::optional<ConversionError> setEachMember(Layer& layer, const ConvertibleValue& object) {
    // The callback's result steers the walk: an empty optional continues, and an error ends it and
    // becomes the return value.
    return object.eachMember(
        [&](const std::string& name, const ConvertibleValue& member) { return layer.setProperty(name, member); });
}

}  // namespace

bool setLayerMember(Layer& layer, const ConvertibleValue& value, const char* name, ConversionError& error) {
    const auto member = value.objectMember(name);
    if (!member)
        return true;
    if (auto refusal = layer.setProperty(name, *member)) {
        error = std::move(*refusal);
        return false;
    }
    return true;
}

// Works on a layer that already exists. After a refusal, the members set before it keep their new
// values, because nothing is rolled back.
std::optional<ConversionError> convertLayerPaint(Layer& layer, const ConvertibleValue& value) {
    const auto paint = value.objectMember("paint");
    if (!paint)
        return std::nullopt;
    if (!paint->isObject())
        return ConversionError{"paint must be an object"};
    return setEachMember(layer, *paint);
}

std::optional<std::unique_ptr<Layer>> Converter<std::unique_ptr<Layer>>::operator()(const ConvertibleValue& value,
                                                                                    ConversionError& error) const {
    // Lets each check set its message and return the empty result in one statement.
    const auto fail = [&](const char* message) -> std::optional<std::unique_ptr<Layer>> {
        error.message = message;
        return std::nullopt;
    };
    if (!value.isObject())
        return fail("layer must be an object");
    const auto idMember = value.objectMember("id");
    if (!idMember)
        return fail("layer must have an id");
    const auto id = idMember->toString();
    if (!id)
        return fail("layer id must be a string");
    const auto typeMember = value.objectMember("type");
    if (!typeMember)
        return fail("layer must have a type");
    const auto type = typeMember->toString();
    if (!type)
        return fail("layer type must be a string");

    // The registry gets the error object too, so a failed creation returns without another message
    // being written here.
    auto layer = LayerRegistry::get().createLayer(*type, *id, value, error);
    if (!layer)
        return std::nullopt;

    // The || chain stops at the first refusal, which keeps that member's message from being
    // overwritten by a later one.
    if (!setLayerMember(*layer, value, "minzoom", error) || !setLayerMember(*layer, value, "maxzoom", error) ||
        !setLayerMember(*layer, value, "filter", error))
        return std::nullopt;
    // Types without a source never read "source-layer", so a stray one is ignored.
    if (layer->getTypeInfo()->source == 0 && !setLayerMember(*layer, value, "source-layer", error))
        return std::nullopt;

    // An absent layout is accepted, but one that is present and not an object refuses the layer.
    if (const auto layout = value.objectMember("layout")) {
        if (!layout->isObject())
            return fail("layout must be an object");
        if (auto refusal = setEachMember(*layer, *layout)) {
            error = std::move(*refusal);
            return std::nullopt;
        }
    }
    if (auto refusal = convertLayerPaint(*layer, value)) {
        error = std::move(*refusal);
        return std::nullopt;
    }
    return layer;
}

}  // namespace vdr::style::conversion
