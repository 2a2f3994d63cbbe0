#include <vdr/layout/symbol_layout.hpp>

#include <vdr/layout/label_offsets.hpp>
#include <vdr/layout/merge_lines.hpp>
#include <vdr/style/bucket_parameters.hpp>
#include <vdr/style/glyph_provider.hpp>
#include <vdr/style/layers/generated/symbol_layer_properties.hpp>
#include <vdr/util/i18n.hpp>
#include <vdr/util/logging.hpp>
#include <vdr/util/text_conversions.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vdr {

using namespace style;

namespace {

// Non-data-driven values become constants at the zoom; data-driven ones
// keep their expression unless it is constant for features and images.
template <typename T>
void resolve(StyleValue<T>& value, const T& defaultValue, bool dataDriven, float zoom) {
    if (value.isUndefined()) {
        value = defaultValue;
        return;
    }
    if (value.isConstant())
        return;
    const auto& expression = value.asExpression();
    if (!dataDriven || (expression.isFeatureConstant && expression.isRuntimeConstant))
        value = expression.evaluate(EvaluationContext(zoom), defaultValue);
}

template <typename T>
T evaluateFor(const StyleValue<T>& value, const EvaluationContext& context, const T& fallback) {
    if (value.isConstant())
        return value.asConstant();
    if (value.isExpression())
        return value.asExpression().evaluate(context, fallback);
    return fallback;
}

// Strict UTF-8: the converter would turn bad bytes into replacement characters.
void checkUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t codePoint = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            codePoint = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            codePoint = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            codePoint = lead & 0x07;
        } else {
            throw std::runtime_error("invalid UTF-8 lead byte");
        }
        if (i + length > text.size())
            throw std::runtime_error("truncated UTF-8 sequence");
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                throw std::runtime_error("invalid UTF-8 continuation byte");
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (codePoint < smallest[length] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            throw std::runtime_error("invalid UTF-8 code point");
        i += length;
    }
}

AlignmentType resolveAuto(AlignmentType value, AlignmentType whenAuto) {
    return value == AlignmentType::Auto ? whenAuto : value;
}

}  // namespace

SymbolSourceFeature::SymbolSourceFeature(std::unique_ptr<TileDataFeature> feature_, std::uint32_t index_)
    : feature(std::move(feature_)), geometry(feature->getGeometries()), index(index_) {}

FontStack SymbolLayout::defaultFontStack() {
    return {"Open Sans Regular", "Arial Unicode MS Regular"};
}

SymbolLayoutProperties evaluateSymbolLayout(const SymbolLayoutProperties& source, float zoom) {
    SymbolLayoutProperties l = source;
    resolve(l.iconAllowOverlap, false, false, zoom);
    resolve(l.iconAnchor, SymbolAnchorType::Center, true, zoom);
    resolve(l.iconIgnorePlacement, false, false, zoom);
    resolve(l.iconImage, ResolvedImage(), true, zoom);
    resolve(l.iconKeepUpright, false, false, zoom);
    resolve(l.iconOffset, std::array<float, 2>{0, 0}, true, zoom);
    resolve(l.iconOptional, false, false, zoom);
    resolve(l.iconPadding, Padding(2), true, zoom);
    resolve(l.iconPitchAlignment, AlignmentType::Auto, false, zoom);
    resolve(l.iconRotate, 0.0f, true, zoom);
    resolve(l.iconRotationAlignment, AlignmentType::Auto, false, zoom);
    resolve(l.iconSize, 1.0f, true, zoom);
    resolve(l.iconTextFit, IconTextFitType::None, false, zoom);
    resolve(l.iconTextFitPadding, std::array<float, 4>{0, 0, 0, 0}, false, zoom);
    resolve(l.symbolAvoidEdges, false, false, zoom);
    resolve(l.symbolPlacement, SymbolPlacementType::Point, false, zoom);
    resolve(l.symbolScreenSpace, false, false, zoom);
    resolve(l.symbolSortKey, 0.0f, true, zoom);
    resolve(l.symbolSpacing, 250.0f, false, zoom);
    resolve(l.symbolZOrder, SymbolZOrderType::Auto, false, zoom);
    resolve(l.textAllowOverlap, false, false, zoom);
    resolve(l.textAnchor, SymbolAnchorType::Center, true, zoom);
    resolve(l.textField, Formatted(), true, zoom);
    resolve(l.textFont, SymbolLayout::defaultFontStack(), true, zoom);
    resolve(l.textIgnorePlacement, false, false, zoom);
    resolve(l.textJustify, TextJustifyType::Center, true, zoom);
    resolve(l.textKeepUpright, true, false, zoom);
    resolve(l.textLetterSpacing, 0.0f, true, zoom);
    resolve(l.textLineHeight, 1.2f, false, zoom);
    resolve(l.textMaxAngle, 45.0f, false, zoom);
    resolve(l.textMaxWidth, 10.0f, true, zoom);
    resolve(l.textOffset, std::array<float, 2>{0, 0}, true, zoom);
    resolve(l.textOptional, false, false, zoom);
    resolve(l.textPadding, 2.0f, false, zoom);
    resolve(l.textPitchAlignment, AlignmentType::Auto, false, zoom);
    resolve(l.textRadialOffset, 0.0f, true, zoom);
    resolve(l.textRotate, 0.0f, true, zoom);
    resolve(l.textRotationAlignment, AlignmentType::Auto, false, zoom);
    resolve(l.textSize, 16.0f, true, zoom);
    resolve(l.textTransform, TextTransformType::None, true, zoom);
    resolve(l.textVariableAnchor, std::vector<SymbolAnchorType>{}, false, zoom);
    resolve(l.textVariableAnchorOffset, VariableAnchorOffsetCollection(), true, zoom);
    resolve(l.textWritingMode, std::vector<TextWritingModeType>{}, false, zoom);

    const AlignmentType alongPlacement =
        l.symbolPlacement.asConstant() == SymbolPlacementType::Point ? AlignmentType::Viewport : AlignmentType::Map;
    const AlignmentType iconRotation = resolveAuto(l.iconRotationAlignment.asConstant(), alongPlacement);
    const AlignmentType textRotation = resolveAuto(l.textRotationAlignment.asConstant(), alongPlacement);
    l.iconRotationAlignment = iconRotation;
    l.textRotationAlignment = textRotation;
    l.textPitchAlignment = resolveAuto(l.textPitchAlignment.asConstant(), textRotation);
    l.iconPitchAlignment = resolveAuto(l.iconPitchAlignment.asConstant(), iconRotation);
    return l;
}

SymbolLayout::SymbolLayout(const BucketParameters& parameters, const LayerGroup& layers,
                           std::unique_ptr<TileDataLayer> sourceLayer_, const LayoutParameters& layoutParameters)
    : sourceLayer(std::move(sourceLayer_)),
      overscaling(float(parameters.tileID.overscaleFactor())),
      zoom(float(parameters.tileID.overscaledZ)),
      canonicalID(parameters.tileID.canonical),
      mode(parameters.mode),
      pixelRatio(parameters.pixelRatio),
      tileSize(std::uint32_t(512 * overscaling)),
      tilePixelRatio(8192.0f / float(tileSize)) {
    const auto& leaderSnapshot = layers.at(0);
    const auto& leader = static_cast<const SymbolLayer::Impl&>(*leaderSnapshot->baseImpl);
    bucketLeaderID = leader.id;

    auto evaluated = std::make_shared<SymbolLayoutProperties>(evaluateSymbolLayout(leader.layout, zoom));
    layout = evaluated;
    const SymbolLayoutProperties& l = *evaluated;

    textSize = leader.layout.textSize;
    iconSize = leader.layout.iconSize;
    textRadialOffset = leader.layout.textRadialOffset;
    textVariableAnchorOffset = leader.layout.textVariableAnchorOffset;

    const bool hasText = !(l.textField.isConstant() && l.textField.asConstant().isEmpty()) &&
                         !(l.textFont.isConstant() && l.textFont.asConstant().empty());
    const bool hasIcon = !(l.iconImage.isConstant() && l.iconImage.asConstant().empty());
    if (!hasText && !hasIcon)
        return;

    const SymbolZOrderType zOrder = l.symbolZOrder.asConstant();
    sortFeaturesByKey = zOrder != SymbolZOrderType::ViewportY && !leader.layout.symbolSortKey.isUndefined();
    sortFeaturesByY =
        (zOrder == SymbolZOrderType::ViewportY || (zOrder == SymbolZOrderType::Auto && !sortFeaturesByKey)) &&
        (l.textAllowOverlap.asConstant() || l.iconAllowOverlap.asConstant() || l.textIgnorePlacement.asConstant() ||
         l.iconIgnorePlacement.asConstant());

    const SymbolPlacementType placement = l.symbolPlacement.asConstant();
    if (placement == SymbolPlacementType::Point) {
        for (const auto writingMode : l.textWritingMode.asConstant()) {
            if (std::find(placementModes.begin(), placementModes.end(), writingMode) != placementModes.end())
                continue;
            placementModes.push_back(writingMode);
            if (writingMode == TextWritingModeType::Vertical)
                allowVerticalPlacement = true;
        }
    }

    for (const auto& layer : layers)
        layerProperties.emplace(layer->baseImpl->id, layer);

    for (std::size_t i = 0; i < sourceLayer->featureCount(); ++i) {
        auto sourceFeature = sourceLayer->getFeature(i);
        if (!leader.filter(EvaluationContext(zoom, sourceFeature.get(), &canonicalID)))
            continue;

        SymbolSourceFeature feature(std::move(sourceFeature), std::uint32_t(i));
        const EvaluationContext imageContext(zoom, &feature, &layoutParameters.availableImages, &canonicalID);
        if (hasText) {
            const Formatted formatted = evaluateFor(l.textField, imageContext, Formatted());
            const EvaluationContext context(zoom, &feature, &canonicalID);
            const auto transform = evaluateFor(l.textTransform, context, TextTransformType::None);
            const FontStack baseFontStack = evaluateFor(l.textFont, context, defaultFontStack());
            addTextSections(feature, formatted, transform, baseFontStack, layoutParameters);
            addGlyphDependencies(feature, layoutParameters);
        }
        if (hasIcon) {
            feature.icon = evaluateFor(l.iconImage, imageContext, ResolvedImage());
            layoutParameters.imageDependencies.emplace(feature.icon->id(), iconImageKind);
        }
        if (!feature.formattedText && !feature.icon)
            continue;

        if (sortFeaturesByKey) {
            feature.sortKey = evaluateFor(l.symbolSortKey, EvaluationContext(zoom, &feature, &canonicalID), 0.0f);
            // Before the first key not less than its own: among equal keys the later feature comes first.
            const auto at = std::lower_bound(features.begin(), features.end(), feature);
            features.insert(at, std::move(feature));
        } else {
            features.push_back(std::move(feature));
        }
    }

    if (placement == SymbolPlacementType::Line)
        mergeConnectedLines(features);
}

SymbolLayout::~SymbolLayout() = default;

void SymbolLayout::addTextSections(SymbolSourceFeature& feature, const Formatted& formatted,
                                   TextTransformType transform, const FontStack& baseFontStack,
                                   const LayoutParameters& layoutParameters) {
    auto& text = feature.formattedText.emplace();
    for (const auto& section : formatted.sections) {
        if (section.image) {
            layoutParameters.imageDependencies.emplace(section.image->id(), iconImageKind);
            text.addImageSection(section.image->id());
            continue;
        }
        try {
            checkUtf8(section.text);
            std::string transformed = section.text;
            if (transform == TextTransformType::Uppercase)
                transformed = util::toUpper(transformed);
            else if (transform == TextTransformType::Lowercase)
                transformed = util::toLower(transformed);
            const std::u16string units = util::utf8ToUtf16(transformed);
            const double scale = section.fontScale.value_or(1.0);
            const FontStack& fontStack = section.fontStack ? *section.fontStack : baseFontStack;

            auto append = [&](const std::u16string& run, std::uint16_t type, bool lastRun) {
                text.addTextSection(run, scale, fontStack, type, lastRun, section.textColor);
                if (type != 0)
                    layoutParameters.glyphDependencies.textRuns[fontStack][type].insert(run);
            };
            std::u16string run;
            std::uint16_t runType = 0;
            std::uint16_t previousType = 0;
            for (const char16_t unit : units) {
                const std::uint16_t type = glyphTypeOf(unit, fontStack, layoutParameters.fontTable, previousType);
                if (type != runType && !run.empty()) {
                    append(run, runType, false);
                    run.clear();
                }
                runType = type;
                previousType = type;
                run.push_back(unit);
            }
            append(run, runType, true);
        } catch (const std::exception&) {
            Logger::record(LogSeverity::Error, LogEvent::ParseTile,
                           "Encountered section with invalid UTF-8 in tile, source: " + sourceLayer->getName() +
                               " z: " + std::to_string(canonicalID.z) + " x: " + std::to_string(canonicalID.x) +
                               " y: " + std::to_string(canonicalID.y));
        }
    }
}

void SymbolLayout::addGlyphDependencies(SymbolSourceFeature& feature, const LayoutParameters& layoutParameters) {
    auto& text = *feature.formattedText;
    const auto& l = *layout;
    const bool allowsVertical = text.allowsVerticalWritingMode();
    const bool canVerticalize = l.textRotationAlignment.asConstant() == AlignmentType::Map &&
                                l.symbolPlacement.asConstant() != SymbolPlacementType::Point && allowsVertical;
    const auto& units = text.rawText();
    for (std::size_t i = 0; i < units.size(); ++i) {
        const TextSection& section = text.sectionAt(i);
        if (section.imageID)
            continue;
        auto& needs = layoutParameters.glyphDependencies.glyphs[section.fontStack];
        if (section.glyphType != 0) {
            needs.insert(GlyphId(section.glyphType) << 16);
            shapingPassPending = true;
            continue;
        }
        needs.insert(GlyphId(units[i]));
        if (canVerticalize || (allowVerticalPlacement && allowsVertical)) {
            if (const char16_t vertical = util::verticalizePunctuation(units[i]))
                needs.insert(GlyphId(vertical));
        }
    }
}

void SymbolLayout::completeShaping(const ShapingResults& results) {
    for (auto& feature : features) {
        if (feature.geometry.empty() || !feature.formattedText || !feature.formattedText->hasFaceSections() ||
            feature.formattedText->shaped())
            continue;
        const SectionedText& text = *feature.formattedText;
        SectionedText rebuilt;
        auto addRun = [&](std::size_t sectionIndex, const std::u16string& run) {
            const TextSection& section = text.sections()[sectionIndex];
            if (section.imageID) {
                // Images keep their id; they take the same code point again, in the same order.
                rebuilt.addImageSection(*section.imageID);
            } else if (section.glyphType == 0) {
                rebuilt.addTextSection(run, section.scale, section.fontStack, 0, section.lastRun, section.textColor);
            } else {
                ShapedRun shaped;
                if (auto stack = results.find(section.fontStack); stack != results.end()) {
                    if (auto type = stack->second.find(section.glyphType); type != stack->second.end()) {
                        if (auto entry = type->second.find(run); entry != type->second.end())
                            shaped = entry->second;
                    }
                }
                rebuilt.addPositionedTextSection(shaped.text, section.scale, section.fontStack, section.glyphType,
                                                 section.lastRun, section.textColor, shaped.positions);
            }
        };
        const auto& units = text.rawText();
        const auto& indexes = text.sectionIndexes();
        std::u16string run;
        for (std::size_t i = 0; i < units.size(); ++i) {
            if (i > 0 && indexes[i] != indexes[i - 1]) {
                addRun(indexes[i - 1], run);
                run.clear();
            }
            run.push_back(units[i]);
        }
        if (!units.empty())
            addRun(indexes.back(), run);
        rebuilt.setShaped(true);
        feature.formattedText = std::move(rebuilt);
    }
    shapingPassPending = false;
}

std::optional<VariableAnchorOffsetCollection> SymbolLayout::getTextVariableAnchorOffset(
    const SymbolSourceFeature& feature) const {
    const SymbolLayoutProperties& l = *layout;
    const EvaluationContext context(zoom, &feature, &canonicalID);
    if (textVariableAnchorOffset.isUndefined()) {
        std::optional<float> radial;
        if (!textRadialOffset.isUndefined())
            radial = evaluateFor(l.textRadialOffset, context, 0.0f);
        return variableAnchorOffsets(l.textVariableAnchor.asConstant(), radial,
                                     evaluateFor(l.textOffset, context, std::array<float, 2>{0, 0}));
    }
    return variableAnchorOffsets(evaluateFor(l.textVariableAnchorOffset, context, VariableAnchorOffsetCollection()));
}

void SymbolLayout::createBucket(const ImagePositions&, FeatureIndex&, LayerRenderDataMap&, bool, bool,
                                const CanonicalTileID&) {
    // Labels and buckets are made by the later stages of the layout; nothing is registered yet.
}

}  // namespace vdr
