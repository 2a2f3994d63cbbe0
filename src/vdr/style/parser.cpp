/*
 * Turns the JSON text of a style into the public result fields of Parser. The parse method builds
 * a document tree that lives only for that call and hands each known member to its own step, which
 * converts it and stores the result or logs a warning. Layers take two passes, because one may
 * refer to another that stands later in the document: parseLayers first indexes them by id in
 * layersByID, then parseLayer makes each one. Sources, layers and sprites are appended and not
 * cleared here, so a Parser serves one document.
 */
#include <vdr/style/parser.hpp>

#include <vdr/style/conversion/constant.hpp>
#include <vdr/style/conversion/json_document.hpp>
#include <vdr/style/conversion/layer.hpp>
#include <vdr/style/conversion/light.hpp>
#include <vdr/style/conversion/source.hpp>
#include <vdr/util/json_convertible.hpp>
#include <vdr/util/json_error.hpp>
#include <vdr/util/logging.hpp>

#include <stdexcept>
#include <unordered_set>

namespace vdr::style {

namespace {

using conversion::ConversionError;
using conversion::convertStyleValue;
using conversion::makeJsonConvertible;

// Stays in force when the document has no "transition" or one that fails to convert.
constexpr Duration defaultTransitionDuration = 300'000'000;

void warn(const std::string& message) {
    logMessage(LogSeverity::Warning, LogEvent::ParseStyle, message);
}

// Callers make sure that object is a JSON object, as FindMember requires. Null means the member is
// absent; a member holding JSON null still gives a pointer. The pointer is valid only while the
// document lives.
const JsonValue* member(const JsonValue& object, const char* name) {
    const auto found = object.FindMember(name);
    return found == object.MemberEnd() ? nullptr : &found->value;
}

}  // namespace

Parser::Parser() : transition(defaultTransitionDuration) {}

Parser::~Parser() = default;

std::exception_ptr Parser::parse(const std::string& json) {
    JsonDocument document;
    const auto result = conversion::parseJsonDocument(document, json, conversion::maxConversionDepth);
    if (result.IsError())
        return std::make_exception_ptr(
            std::runtime_error(conversion::formatJsonDocumentError(result, conversion::maxConversionDepth)));
    if (!document.IsObject())
        return std::make_exception_ptr(std::runtime_error("style must be an object"));

    // The members are read in this order whatever their order in the text.
    if (const auto* value = member(document, "version"))
        parseVersion(*value);
    // A name, zoom, bearing, pitch or glyphs member of the wrong type is passed over without a
    // warning, and the field keeps its earlier value.
    if (const auto* value = member(document, "name"); value && value->IsString())
        name.assign(value->GetString(), value->GetStringLength());
    if (const auto* value = member(document, "center"))
        parseCenter(*value);
    if (const auto* value = member(document, "zoom"); value && value->IsNumber())
        zoom = value->GetDouble();
    if (const auto* value = member(document, "bearing"); value && value->IsNumber())
        bearing = value->GetDouble();
    if (const auto* value = member(document, "pitch"); value && value->IsNumber())
        pitch = value->GetDouble();
    if (const auto* value = member(document, "transition"))
        parseTransition(*value);
    if (const auto* value = member(document, "light"))
        parseLight(*value);
    if (const auto* value = member(document, "sources"))
        parseSources(*value);
    if (const auto* value = member(document, "layers"))
        parseLayers(*value);
    if (const auto* value = member(document, "sprite"))
        parseSprites(*value);
    if (const auto* value = member(document, "glyphs"); value && value->IsString())
        glyphURL.assign(value->GetString(), value->GetStringLength());

    // Built only for its warnings: the symbol layers report font stacks that
    // are not literals while collecting them. A failure there is no reason to
    // refuse an otherwise sound document.
    try {
        fontStacks();
    } catch (const std::exception& e) {
        warn(e.what());
    }

    return nullptr;
}

void Parser::parseVersion(const JsonValue& value) {
    // 8.0 is read as a floating-point number and does not count as 8.
    if (!value.IsInt() || value.GetInt() != 8) {
        warn(
            "current renderer implementation only supports style spec version 8; using an outdated style will "
            "cause rendering errors");
    }
}

void Parser::parseCenter(const JsonValue& value) {
    ConversionError error;
    if (auto point = convertStyleValue<GeoPoint>(makeJsonConvertible(value), error))
        center = *point;
    else
        warn("center coordinate must be a longitude, latitude pair");
}

void Parser::parseTransition(const JsonValue& value) {
    ConversionError error;
    if (auto timing = convertStyleValue<TransitionTiming>(makeJsonConvertible(value), error))
        transition = *timing;
    else
        warn(error.message);
}

void Parser::parseLight(const JsonValue& value) {
    ConversionError error;
    if (auto converted = convertStyleValue<Light>(makeJsonConvertible(value), error))
        light = std::move(*converted);
    else
        warn(error.message);
}

void Parser::parseSources(const JsonValue& value) {
    if (!value.IsObject()) {
        warn("sources must be an object");
        return;
    }
    for (const auto& entry : value.GetObject()) {
        ConversionError error;
        std::string id(entry.name.GetString(), entry.name.GetStringLength());
        auto source =
            convertStyleValue<std::unique_ptr<Source>>(makeJsonConvertible(entry.value), error, std::move(id));
        if (source)
            sources.push_back(std::move(*source));
        else
            warn(error.message);
    }
}

void Parser::parseLayers(const JsonValue& value) {
    if (!value.IsArray()) {
        warn("layers must be an array");
        return;
    }
    // Keeps the document order, which the unordered map layersByID loses and the final list needs.
    std::vector<std::string> ids;
    for (const auto& element : value.GetArray()) {
        if (!element.IsObject()) {
            warn("layer must be an object");
            continue;
        }
        const auto* id = member(element, "id");
        if (!id) {
            warn("layer must have an id");
            continue;
        }
        if (!id->IsString()) {
            warn("layer id must be a string");
            continue;
        }
        std::string layerID(id->GetString(), id->GetStringLength());
        // The first layer with an id wins, as emplace leaves an existing entry alone: of the ids
        // a, b, a the third object is skipped. The entry points into the document, so it must not
        // outlive parse.
        if (!layersByID.emplace(layerID, LayerEntry{&element, nullptr}).second) {
            warn("duplicate layer id " + layerID);
            continue;
        }
        ids.push_back(std::move(layerID));
    }
    // Every id must be indexed before this loop, or a ref to a later layer would be reported as
    // unknown.
    for (const auto& id : ids)
        parseLayer(id);
    for (const auto& id : ids) {
        auto& entry = layersByID.at(id);
        // Null for a layer that failed to convert or whose ref chain led to no layer; the cause
        // has been logged by then.
        if (entry.layer)
            layers.push_back(std::move(entry.layer));
    }
    // Drops the pointers into the document, which is destroyed when parse returns.
    layersByID.clear();
}

// Makes the layer of one id and, on the way, those it refers to. With a naming b and b naming c,
// the walk leaves chain as a, b and current as c; c is converted, then b is cloned from c and a
// from b. When parseLayers later asks for b and c, their layers exist and the walk stops at once.
void Parser::parseLayer(const std::string& id) {
    // Follows the "ref" chain without recursion, so that a long chain in a
    // document cannot exhaust the stack; the chain is the reference stack.
    std::vector<std::string> chain;
    std::unordered_set<std::string> onChain;
    std::string current = id;
    while (true) {
        auto& entry = layersByID.at(current);
        if (entry.layer)
            break;
        // For a naming b and b naming a, the walk comes back to a, whose layer is still null, so
        // the loop below stops at once and neither layer is made.
        if (onChain.count(current)) {
            warn("layer reference of '" + current + "' is circular");
            break;
        }
        const auto* ref = member(*entry.value, "ref");
        if (!ref) {
            ConversionError error;
            auto layer = convertStyleValue<std::unique_ptr<Layer>>(makeJsonConvertible(*entry.value), error);
            if (layer)
                entry.layer = std::move(*layer);
            else
                warn(error.message);
            break;
        }
        if (!ref->IsString()) {
            warn("layer ref of '" + current + "' must be a string");
            break;
        }
        std::string target(ref->GetString(), ref->GetStringLength());
        if (!layersByID.count(target)) {
            warn("layer '" + current + "' references unknown layer " + target);
            break;
        }
        chain.push_back(current);
        onChain.insert(current);
        current = std::move(target);
    }
    // Each referring layer, from the innermost out, copies the layer it names.
    while (!chain.empty()) {
        const Layer* referenced = layersByID.at(current).layer.get();
        auto& entry = layersByID.at(chain.back());
        // The chain ended without a layer, so none of those leading to it can be cloned; they stay
        // null and are left out.
        if (!referenced)
            break;
        if (!entry.layer) {
            entry.layer = referenced->cloneRef(chain.back());
            // Only the paint of a referring layer is its own; its errors are dropped.
            (void)convertLayerPaint(*entry.layer, makeJsonConvertible(*entry.value));
        }
        current = chain.back();
        chain.pop_back();
    }
}

// Accepts a single string, stored under the id "default", or an array of objects that bring their
// own ids.
void Parser::parseSprites(const JsonValue& value) {
    if (value.IsString()) {
        sprites.emplace_back("default", std::string(value.GetString(), value.GetStringLength()));
        return;
    }
    if (!value.IsArray()) {
        warn("sprite must be an object or string");
        return;
    }
    std::unordered_set<std::string> ids;
    for (const auto& element : value.GetArray()) {
        if (!element.IsObject()) {
            warn("sprite child must be an object");
            continue;
        }
        ConversionError error;
        auto sprite = convertStyleValue<Sprite>(makeJsonConvertible(element), error);
        if (!sprite) {
            warn(error.message);
            continue;
        }
        // Of sprites with the same id the first is kept.
        if (!ids.insert(sprite->id).second) {
            warn("sprite ids must be unique");
            continue;
        }
        sprites.push_back(std::move(*sprite));
    }
}

// Reads the layers in place, so it has to run before they are moved out of the parser.
FontStackSet Parser::fontStacks() const {
    std::vector<Immutable<Layer::Impl>> impls;
    impls.reserve(layers.size());
    for (const auto& layer : layers)
        impls.push_back(layer->impl());
    return collectFontStacks(impls);
}

}  // namespace vdr::style
