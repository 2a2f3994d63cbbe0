/*
 * Turns one source layer of a tile into label candidates. The constructor evaluates the leading
 * layer's style, filters the features, splits their text into runs and records the glyphs and
 * images they need. Text with runs of a non-zero glyph type must then pass through completeShaping
 * before prepareLabels shapes text and icons. For each feature prepareLabels calls
 * addSymbolFeature, which finds the anchors and appends to symbolInstances. It uses up the
 * features' geometry, so it does its work once; createBucket hands the result to the registered
 * maker.
 */
#include <vdr/layout/symbol_layout.hpp>

#include <vdr/layout/clip_lines.hpp>
#include <vdr/layout/label_offsets.hpp>
#include <vdr/layout/merge_lines.hpp>
#include <vdr/layout/pole_of_inaccessibility.hpp>
#include <vdr/layout/symbol_bucket_maker.hpp>
#include <vdr/style/bucket_parameters.hpp>
#include <vdr/style/glyph_provider.hpp>
#include <vdr/style/layers/generated/symbol_layer_properties.hpp>
#include <vdr/text/shaping.hpp>
#include <vdr/tile/feature_index.hpp>
#include <vdr/util/bidi.hpp>
#include <vdr/util/i18n.hpp>
#include <vdr/util/logging.hpp>
#include <vdr/util/sort_key_order.hpp>
#include <vdr/util/text_conversions.hpp>
#include <vdr/util/tile_geometry_util.hpp>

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
    // Without dataDriven the expression is evaluated with no feature at hand, so whatever the
    // style says the property ends up constant.
    if (!dataDriven || (expression.isFeatureConstant && expression.isRuntimeConstant))
        value = expression.evaluate(EvaluationContext(zoom), defaultValue);
}

// Also accepts values that never went through resolve, such as the raw text size; an undefined one
// gives the fallback.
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
    // Walks one sequence at a time and throws on the first fault; i stays on a lead byte at the
    // top of each round.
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
            // Reached by a stray continuation byte (0x80 to 0xBF) and by 0xF8 and above.
            throw std::runtime_error("invalid UTF-8 lead byte");
        }
        // Must come before the loop below, which reads length - 1 further bytes.
        if (i + length > text.size())
            throw std::runtime_error("truncated UTF-8 sequence");
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                throw std::runtime_error("invalid UTF-8 continuation byte");
            // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and then
            // 0x20AC.
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // Indexed by sequence length, the smallest code point that needs that many bytes. It
        // rejects overlong forms: C0 80 decodes to 0, below 0x80. Surrogates and values above
        // 0x10FFFF, such as F4 90 80 80 (0x110000), fail as well.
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

// The base class is initialised first, so it reads the type before the pointer is moved into the
// member. The geometry is read through the member, since the parameter is empty by then.
SymbolSourceFeature::SymbolSourceFeature(std::unique_ptr<TileDataFeature> feature_, std::uint32_t index_)
    : TileDataFeature(feature_->getType()),
      feature(std::move(feature_)),
      geometry(feature->getGeometries()),
      index(index_) {}

FontStack SymbolLayout::defaultFontStack() {
    return {"Open Sans Regular", "Arial Unicode MS Regular"};
}

// Works on a copy. Properties resolved with false end as constants, and later code reads them with
// asConstant(); those resolved with true may still be expressions and have to go through
// evaluateFor. Changing a flag here means changing the readers too.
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

    // Auto rotation alignment becomes Viewport for point placement and Map for either line
    // placement.
    const AlignmentType alongPlacement =
        l.symbolPlacement.asConstant() == SymbolPlacementType::Point ? AlignmentType::Viewport : AlignmentType::Map;
    const AlignmentType iconRotation = resolveAuto(l.iconRotationAlignment.asConstant(), alongPlacement);
    const AlignmentType textRotation = resolveAuto(l.textRotationAlignment.asConstant(), alongPlacement);
    l.iconRotationAlignment = iconRotation;
    l.textRotationAlignment = textRotation;
    // Auto pitch alignment follows the resolved rotation alignment, so rotation has to be settled
    // first. On a line with everything Auto, both become Map.
    l.textPitchAlignment = resolveAuto(l.textPitchAlignment.asConstant(), textRotation);
    l.iconPitchAlignment = resolveAuto(l.iconPitchAlignment.asConstant(), iconRotation);
    return l;
}

// The first layer speaks for the whole group: its layout and filter decide for all, so the group
// must not be empty. tilePixelRatio is tile units per pixel: 8192 / 512 = 16 without overscaling,
// 8192 / 1024 = 8 at a factor of 2.
SymbolLayout::SymbolLayout(const BucketParameters& parameters, const LayerPropertyGroup& layers,
                           std::unique_ptr<TileDataLayer> sourceLayer_, const LayoutParameters& layoutParameters)
    : sourceLayer(std::move(sourceLayer_)),
      overscaling(float(parameters.tileID.overscaleFactor())),
      zoom(float(parameters.tileID.overscaledZ)),
      canonicalID(parameters.tileID.canonical),
      mode(parameters.mode),
      pixelRatio(parameters.pixelRatio),
      tileSize(std::uint32_t(512 * overscaling)),
      tilePixelRatio(8192.0f / float(tileSize)),
      bidi(std::make_unique<DefaultBiDi>()),
      sourceLayerName(sourceLayer->getName()) {
    const auto& leaderSnapshot = layers.at(0);
    const auto& leader = static_cast<const SymbolLayer::Impl&>(*leaderSnapshot->baseImpl);
    bucketLeaderID = leader.id;

    auto evaluated = std::make_shared<SymbolLayoutProperties>(evaluateSymbolLayout(leader.layout, zoom));
    layout = evaluated;
    const SymbolLayoutProperties& l = *evaluated;

    // These stay as the style wrote them. The sizes are needed at other zooms (zoom + 1 and 18),
    // which a value resolved at this zoom cannot give, and the offsets must still tell undefined
    // from the default that resolve fills in.
    textSize = leader.layout.textSize;
    iconSize = leader.layout.iconSize;
    textRadialOffset = leader.layout.textRadialOffset;
    textVariableAnchorOffset = leader.layout.textVariableAnchorOffset;

    // Only a constant empty value rules text or icons out; an expression might yield something for
    // some feature.
    const bool hasText = !(l.textField.isConstant() && l.textField.asConstant().isEmpty()) &&
                         !(l.textFont.isConstant() && l.textFont.asConstant().empty());
    const bool hasIcon = !(l.iconImage.isConstant() && l.iconImage.asConstant().empty());
    // Leaving here keeps features and layerProperties empty.
    if (!hasText && !hasIcon)
        return;

    const SymbolZOrderType zOrder = l.symbolZOrder.asConstant();
    // Asks the raw layout whether a sort key exists, because the evaluated one has 0 in place of
    // undefined. The two flags exclude each other: with Auto order a defined key selects sorting
    // by key, and without one sorting by Y applies if text or icons may overlap or ignore
    // placement.
    sortFeaturesByKey = zOrder != SymbolZOrderType::ViewportY && !leader.layout.symbolSortKey.isUndefined();
    sortFeaturesByY =
        (zOrder == SymbolZOrderType::ViewportY || (zOrder == SymbolZOrderType::Auto && !sortFeaturesByKey)) &&
        (l.textAllowOverlap.asConstant() || l.iconAllowOverlap.asConstant() || l.textIgnorePlacement.asConstant() ||
         l.iconIgnorePlacement.asConstant());

    const SymbolPlacementType placement = l.symbolPlacement.asConstant();
    if (placement == SymbolPlacementType::Point) {
        // Keeps the first occurrence of each mode in style order: vertical, horizontal, vertical
        // gives two entries. Other placements leave placementModes empty and
        // allowVerticalPlacement unchanged.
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
        // Runs on the bare source feature, before the wrapper below takes it over and reads its
        // geometry.
        if (!leader.filter(EvaluationContext(zoom, sourceFeature.get(), &canonicalID)))
            continue;

        // The index is the position in the source layer; it stays with the feature through sorting
        // and ends up in the label's feature reference.
        SymbolSourceFeature feature(std::move(sourceFeature), std::uint32_t(i));
        // Text fields and icon images can name images, so their context also carries the available
        // ones; the remaining properties use a context without them.
        const EvaluationContext imageContext(zoom, &feature, &layoutParameters.availableImages, &canonicalID);
        if (hasText) {
            const Formatted formatted = evaluateFor(l.textField, imageContext, Formatted());
            const EvaluationContext context(zoom, &feature, &canonicalID);
            const auto transform = evaluateFor(l.textTransform, context, TextTransformType::None);
            const FontStack baseFontStack = evaluateFor(l.textFont, context, defaultFontStack());
            addTextSections(feature, formatted, transform, baseFontStack, layoutParameters);
            // Has to follow addTextSections, which creates the formatted text read here.
            addGlyphDependencies(feature, layoutParameters);
        }
        if (hasIcon) {
            feature.icon = evaluateFor(l.iconImage, imageContext, ResolvedImage());
            layoutParameters.imageDependencies.emplace(feature.icon->id(), iconImageKind);
        }
        if (!feature.formattedText && !feature.icon)
            continue;

        if (sortFeaturesByKey)
            feature.sortKey = evaluateFor(l.symbolSortKey, EvaluationContext(zoom, &feature, &canonicalID), 0.0f);
        features.push_back(std::move(feature));
    }
    // The source index breaks ties, so equal keys keep their source order and end up adjacent. The
    // ranges built in addSymbolFeature depend on that adjacency.
    if (sortFeaturesByKey) {
        util::sortBySortKey(
            features.begin(), features.end(), [](const SymbolSourceFeature& f) { return f.sortKey; },
            [](const SymbolSourceFeature& f) { return f.index; });
    }

    // Comes after the sort, so merging sees the features in their final order. LineCenter
    // placement is not merged.
    if (placement == SymbolPlacementType::Line)
        mergeConnectedLines(features);
}

SymbolLayout::~SymbolLayout() = default;

void SymbolLayout::addTextSections(SymbolSourceFeature& feature, const Formatted& formatted,
                                   TextTransformType transform, const FontStack& baseFontStack,
                                   const LayoutParameters& layoutParameters) {
    // Set even if no section adds anything, so later code may dereference it for each feature of a
    // layer with text.
    auto& text = feature.formattedText.emplace();
    for (const auto& section : formatted.sections) {
        if (section.image) {
            layoutParameters.imageDependencies.emplace(section.image->id(), iconImageKind);
            text.addImageSection(section.image->id());
            continue;
        }
        // The check comes before anything is appended, so a section with bad bytes is logged and
        // contributes nothing while the other sections are kept.
        try {
            checkUtf8(section.text);
            std::string transformed = section.text;
            // Case changes come before the split, so the runs and the recorded dependencies hold
            // the text as it will be drawn.
            if (transform == TextTransformType::Uppercase)
                transformed = util::toUpper(transformed);
            else if (transform == TextTransformType::Lowercase)
                transformed = util::toLower(transformed);
            const std::u16string units = util::utf8ToUtf16(transformed);
            const double scale = section.fontScale.value_or(1.0);
            const FontStack& fontStack = section.fontStack ? *section.fontStack : baseFontStack;

            // Runs of a non-zero type are recorded as whole strings, because completeShaping looks
            // them up by font stack, type and exact text. Type 0 runs need only single glyphs,
            // which addGlyphDependencies collects.
            auto append = [&](const std::u16string& run, std::uint16_t type, bool lastRun) {
                text.addTextSection(run, scale, fontStack, type, lastRun, section.textColor);
                if (type != 0)
                    layoutParameters.glyphDependencies.textRuns[fontStack][type].insert(run);
            };
            std::u16string run;
            std::uint16_t runType = 0;
            std::uint16_t previousType = 0;
            for (const char16_t unit : units) {
                // A new run starts where the type changes: units a b X Y c with types 0 0 1 1 0
                // give "ab", "XY" and "c". The previous type is passed in, so a unit's type may
                // depend on its neighbour.
                const std::uint16_t type = glyphTypeOf(unit, fontStack, layoutParameters.fontTable, previousType);
                if (type != runType && !run.empty()) {
                    append(run, runType, false);
                    run.clear();
                }
                runType = type;
                previousType = type;
                run.push_back(unit);
            }
            // The closing run is appended outside the loop and is the only one marked last. An
            // empty section still adds one empty run of type 0.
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
    // Covers text that follows a line. Point labels get vertical text through
    // allowVerticalPlacement instead, and both ways need the text itself to allow it.
    const bool canVerticalize = l.textRotationAlignment.asConstant() == AlignmentType::Map &&
                                l.symbolPlacement.asConstant() != SymbolPlacementType::Point && allowsVertical;
    const auto& units = text.rawText();
    for (std::size_t i = 0; i < units.size(); ++i) {
        const TextSection& section = text.sectionAt(i);
        // This code unit stands for an image, so no glyph is requested for it.
        if (section.imageID)
            continue;
        auto& needs = layoutParameters.glyphDependencies.glyphs[section.fontStack];
        if (section.glyphType != 0) {
            // The type goes above the low 16 bits, where plain characters sit: type 3 asks for
            // 0x30000, which no single code unit can equal. Such text also makes the
            // completeShaping pass necessary.
            needs.insert(GlyphId(section.glyphType) << 16);
            shapingPassPending = true;
            continue;
        }
        needs.insert(GlyphId(units[i]));
        // The vertical form is requested in addition to the plain one, because the horizontal
        // shaping still uses the latter. A zero result means the character has no such form.
        if (canVerticalize || (allowVerticalPlacement && allowsVertical)) {
            if (const char16_t vertical = util::verticalizePunctuation(units[i]))
                needs.insert(GlyphId(vertical));
        }
    }
}

// Rebuilds each text that has face-shaped runs, putting the results in place of the original
// characters. Features without geometry or such runs are skipped, and so are those already marked
// shaped, which makes a repeated call harmless.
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
                // Stays empty, with null positions, when the results hold nothing for this stack,
                // type and text.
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
        // Regroups the units by section index. For indexes 0 0 1 1 1 the first run is flushed at i
        // = 2 with the index before the change, and the second after the loop.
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
        // Set before the old text is replaced; text is a reference to that old value and must not
        // be read after the move.
        rebuilt.setShaped(true);
        feature.formattedText = std::move(rebuilt);
    }
    shapingPassPending = false;
}

// An explicit anchor-offset collection wins; otherwise the anchor list is combined with a radial
// or plain offset. Both questions of "was it set" go to the raw values, since the evaluated layout
// has defaults. An explicit radial offset of 0 is passed as a value, not as missing.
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

void SymbolLayout::prepareLabels(const GlyphMap& glyphs, const GlyphPositions& glyphPositions, const ImageMap& imageMap,
                                 const ImagePositions& imagePositions) {
    const SymbolLayoutProperties& l = *layout;
    const bool isPoint = l.symbolPlacement.asConstant() == SymbolPlacementType::Point;
    const bool textAlongLine = l.textRotationAlignment.asConstant() == AlignmentType::Map && !isPoint;

    for (std::size_t k = 0; k < features.size(); ++k) {
        auto& feature = features[k];
        if (feature.geometry.empty())
            continue;
        const EvaluationContext here(zoom, &feature, &canonicalID);
        // Sizes used for layout are taken one zoom further in: a tile at zoom 14 is laid out with
        // the size for zoom 15. The size at the tile's own zoom goes to the shaping as well.
        const EvaluationContext next(zoom + 1, &feature, &canonicalID);
        const float layoutTextSize = evaluateFor(textSize, next, 16.0f);
        const float layoutTextSizeHere = evaluateFor(textSize, here, 16.0f);
        const float layoutIconSize = evaluateFor(iconSize, next, 1.0f);

        ShapedTextSet shapings;
        std::array<float, 2> textOffset{0, 0};
        // A text size of zero or less drops the text but leaves the icon to be handled below.
        if (feature.formattedText && layoutTextSize > 0) {
            SectionedText& text = *feature.formattedText;
            // Style values in ems are multiplied by 24 here, and addSymbolFeature divides the text
            // size by 24 again. A line height of 1.2 becomes 28.8 and, at text size 12, scales by
            // 0.5 to 14.4 pixels.
            const float lineHeight = l.textLineHeight.asConstant() * 24;
            const float spacing =
                util::permitsLetterSpacing(text.rawText()) ? evaluateFor(l.textLetterSpacing, here, 0.0f) * 24 : 0;
            const auto offsets = getTextVariableAnchorOffset(feature);
            const SymbolAnchorType textAnchor = evaluateFor(l.textAnchor, here, SymbolAnchorType::Center);
            // With variable anchors textOffset stays zero, because their offsets travel separately
            // with each instance. Otherwise a positive radial offset takes precedence over the
            // plain one.
            if (!offsets || offsets->empty()) {
                const float radial = evaluateFor(l.textRadialOffset, here, 0.0f);
                if (radial > 0) {
                    textOffset = radialOffsetVector(textAnchor, radial * 24);
                } else {
                    const auto offset = evaluateFor(l.textOffset, here, std::array<float, 2>{0, 0});
                    textOffset = {offset[0] * 24, offset[1] * 24};
                }
            }
            TextJustifyType justify =
                textAlongLine ? TextJustifyType::Center : evaluateFor(l.textJustify, here, TextJustifyType::Center);
            // The width limit applies to point labels only, 10 ems being 240 units; other
            // placements pass 0.
            const float maxWidth = isPoint ? evaluateFor(l.textMaxWidth, here, 10.0f) * 24 : 0;
            auto shape = [&](const SectionedText& source, SymbolAnchorType anchor, TextJustifyType justification,
                             WritingMode writingMode) {
                return shapeText(source, maxWidth, lineHeight, anchor, justification, spacing, textOffset, writingMode,
                                 *bidi, glyphs, glyphPositions, imagePositions, layoutTextSize, layoutTextSizeHere,
                                 allowVerticalPlacement);
            };
            // Works on a copy, since verticalizing changes the characters and the feature's own
            // text must stay horizontal. On lines it does nothing, as allowVerticalPlacement is
            // set for point placement only.
            auto shapeVerticalPoint = [&] {
                if (allowVerticalPlacement && text.allowsVerticalWritingMode()) {
                    SectionedText vertical = text;
                    vertical.verticalizePunctuation();
                    shapings.vertical = shape(vertical, textAnchor, TextJustifyType::Left, WritingMode::Vertical);
                }
            };

            // Makes one shaping per justification instead of one per anchor. With Auto the list
            // may repeat a justification, and a slot that already has glyphs is skipped.
            if (offsets && !offsets->empty() && !textAlongLine) {
                std::vector<TextJustifyType> justifications;
                if (justify != TextJustifyType::Auto) {
                    justifications.push_back(justify);
                } else {
                    for (const auto& entry : *offsets)
                        justifications.push_back(justifyForAnchor(entry.anchorType));
                }
                for (const auto justification : justifications) {
                    ShapedText& slot = justification == TextJustifyType::Right  ? shapings.horizontal
                                       : justification == TextJustifyType::Left ? shapings.left
                                                                                : shapings.center;
                    if (slot.hasGlyphs())
                        continue;
                    // Shaped around Center rather than textAnchor: the candidate anchors are
                    // handed to the instance as variable offsets.
                    ShapedText shaped = shape(text, SymbolAnchorType::Center, justification, WritingMode::Horizontal);
                    if (shaped.hasGlyphs()) {
                        const bool oneLine = shaped.lines.size() == 1;
                        slot = std::move(shaped);
                        // One line looks the same under every justification, so the loop stops
                        // with a single slot filled. SymbolInstanceGeometry relies on singleLine
                        // to find it and store its quads as right-justified.
                        if (oneLine) {
                            shapings.singleLine = true;
                            break;
                        }
                    }
                }
                shapeVerticalPoint();
            } else {
                // With a fixed anchor, Auto is settled by that anchor, and the result goes to the
                // horizontal slot whatever its justification.
                if (justify == TextJustifyType::Auto)
                    justify = justifyForAnchor(textAnchor);
                ShapedText shaped = shape(text, textAnchor, justify, WritingMode::Horizontal);
                if (shaped.hasGlyphs())
                    shapings.horizontal = std::move(shaped);
                shapeVerticalPoint();
                if (textAlongLine && text.allowsVerticalWritingMode()) {
                    SectionedText vertical = text;
                    vertical.verticalizePunctuation();
                    shapings.vertical = shape(vertical, textAnchor, justify, WritingMode::Vertical);
                }
            }
        }

        std::optional<ShapedIcon> shapedIcon;
        SymbolContent iconKind = SymbolContent::None;
        if (feature.icon) {
            // An image missing from the map just leaves the feature without an icon, but one that
            // is in the map and has no position throws.
            if (auto image = imageMap.find(feature.icon->id()); image != imageMap.end()) {
                auto position = imagePositions.find(feature.icon->id());
                if (position == imagePositions.end())
                    throw std::out_of_range("tesk::unordered_dense::map::at(): key not found");
                shapedIcon = placeIcon(position->second, evaluateFor(l.iconOffset, here, std::array<float, 2>{0, 0}),
                                       evaluateFor(l.iconAnchor, here, SymbolAnchorType::Center));
                iconKind = image->second->isSdf() ? SymbolContent::IconSDF : SymbolContent::IconRGBA;
                // Set once and kept for the whole layout. A rotation expression counts as rotated
                // without being evaluated, since it may differ for each feature.
                if (image->second->getPixelRatio() != pixelRatio)
                    iconsNeedLinear = true;
                else if (l.iconRotate.isExpression() || l.iconRotate.asConstant() != 0)
                    iconsNeedLinear = true;
            }
        }

        // Variable anchors may have filled only the centre or left slot, so the first one with
        // glyphs stands in. With none, this is the empty horizontal shaping.
        const ShapedText& defaultHorizontal = shapings.horizontal.hasGlyphs() ? shapings.horizontal
                                              : shapings.center.hasGlyphs()   ? shapings.center
                                              : shapings.left.hasGlyphs()     ? shapings.left
                                                                              : shapings.horizontal;
        iconsInText = defaultHorizontal.hasGlyphs() && defaultHorizontal.hasImages;
        if (defaultHorizontal.hasGlyphs() || shapedIcon) {
            addSymbolFeature(std::uint32_t(k), feature, shapings, std::move(shapedIcon), imageMap, textOffset,
                             layoutTextSize, layoutIconSize, iconKind);
        }
        // The instances hold their own lines by now. The feature stays in the list, so the index k
        // stored in them remains valid; only its geometry goes.
        feature.geometry.clear();
    }
    // The repeat records span all features of this pass, so equal names on different features keep
    // their distance too.
    compareText.clear();
    compareCells.clear();
}

// Returns true when an earlier anchor with the same text is nearer than repeatDistance. Otherwise
// it records this anchor and returns false, so asking twice about one anchor gives true the second
// time if the distance is positive.
bool SymbolLayout::anchorIsTooClose(const std::u16string& text, float repeatDistance, const LabelAnchor& anchor) {
    auto& anchors = compareText[text];
    const auto tooClose = [&](const LabelAnchor& other) {
        return std::hypot(anchor.x - other.x, anchor.y - other.y) < repeatDistance;
    };
    // Such distances give no usable cell size, so the whole list is scanned. For zero, negative or
    // NaN nothing is too close; for infinity any recorded finite anchor is.
    if (!(repeatDistance > 0) || !std::isfinite(repeatDistance)) {
        if (std::any_of(anchors.begin(), anchors.end(), tooClose))
            return true;
        anchors.push_back(anchor);
        return false;
    }
    // A closer anchor lies less than half a cell away on either axis, so in this cell or a neighbour.
    const double cell = 2.0 * double(repeatDistance);
    // With a distance of 2000 a cell is 4000 wide, so x = 5000 lies in column 1. Rounding down
    // puts x = -100 in column -1; truncation would fold it into column 0.
    const auto column = std::int64_t(std::floor(double(anchor.x) / cell));
    const auto row = std::int64_t(std::floor(double(anchor.y) / cell));
    // Column in the upper 32 bits, row in the lower. Narrowing the row first keeps the sign bits
    // of a negative row out of the column half.
    const auto key = [](std::int64_t x, std::int64_t y) {
        return (std::uint64_t(x) << 32) ^ std::uint64_t(std::uint32_t(y));
    };
    auto& cells = compareCells[text];
    for (std::int64_t x = column - 1; x <= column + 1; ++x) {
        for (std::int64_t y = row - 1; y <= row + 1; ++y) {
            const auto found = cells.find(key(x, y));
            if (found == cells.end())
                continue;
            for (const std::uint32_t index : found->second) {
                if (tooClose(anchors[index]))
                    return true;
            }
        }
    }
    // The size is read before the push, so it is the index the new anchor is about to get.
    cells[key(column, row)].push_back(std::uint32_t(anchors.size()));
    anchors.push_back(anchor);
    return false;
}

void SymbolLayout::addSymbolFeature(std::uint32_t layoutFeatureIndex, SymbolSourceFeature& feature,
                                    const ShapedTextSet& shapings, std::optional<ShapedIcon> shapedIcon,
                                    const ImageMap& imageMap, const std::array<float, 2>& textOffset,
                                    float layoutTextSize, float layoutIconSize, SymbolContent iconKind) {
    const SymbolLayoutProperties& l = *layout;
    const EvaluationContext here(zoom, &feature, &canonicalID);
    const auto iconOffset = evaluateFor(l.iconOffset, here, std::array<float, 2>{0, 0});
    // The size at zoom 18 feeds only the two line anchor searches; the collision boxes use the
    // layout size.
    const float textMaxSize = evaluateFor(textSize, EvaluationContext(18, &feature, &canonicalID), 16.0f);

    // Size 16 gives 16 / 24 = 0.667, and with 16 tile units per pixel a box scale of about 10.67.
    const float fontScale = layoutTextSize / 24;
    const float textBoxScale = tilePixelRatio * fontScale;
    const float textMaxBoxScale = tilePixelRatio * textMaxSize / 24;
    const float iconBoxScale = tilePixelRatio * layoutIconSize;
    // Below one pixel (the property's minimum) anchors would crowd or, spaced backwards, never end.
    const float symbolSpacing = tilePixelRatio * std::max(1.0f, l.symbolSpacing.asConstant());
    const float textPadding = l.textPadding.asConstant() * tilePixelRatio;
    const Padding padding = evaluateFor(l.iconPadding, here, Padding(2));
    const BoxPadding iconPadding{padding.top * tilePixelRatio, padding.right * tilePixelRatio,
                                 padding.bottom * tilePixelRatio, padding.left * tilePixelRatio};
    // The style gives degrees, the anchor searches get radians: 45 becomes about 0.785.
    const float textMaxAngle = l.textMaxAngle.asConstant() * float(M_PI) / 180;
    const float iconRotation = evaluateFor(l.iconRotate, here, 0.0f);
    const float textRotation = evaluateFor(l.textRotate, here, 0.0f);
    const auto variableOffsets = getTextVariableAnchorOffset(feature);

    const SymbolPlacementType placement = l.symbolPlacement.asConstant();
    const bool alongLine =
        l.textRotationAlignment.asConstant() == AlignmentType::Map && placement != SymbolPlacementType::Point;
    // The default spacing of 250 pixels is 4000 tile units at a ratio of 16, so equal texts closer
    // than 2000 are dropped.
    const float textRepeatDistance = symbolSpacing / 2;

    GlyphQuadLayout quadLayout;
    quadLayout.textRotate = textRotation;
    quadLayout.textRotationAlignment = l.textRotationAlignment.asConstant();

    // The instance count is read before this feature adds any, so all its labels share one
    // reference with the number of the first of them.
    const IndexedFeatureRef featureRef{
        feature.index, 0, sourceLayerName, bucketLeaderID, std::uint32_t(symbolInstances.size()), 0};

    const bool hasIconTextFit = l.iconTextFit.asConstant() != IconTextFitType::None;
    const ShapedText& defaultHorizontal = shapings.horizontal.hasGlyphs() ? shapings.horizontal
                                          : shapings.center.hasGlyphs()   ? shapings.center
                                          : shapings.left.hasGlyphs()     ? shapings.left
                                                                          : shapings.horizontal;
    std::optional<ShapedIcon> verticalIcon;
    if (shapedIcon && hasIconTextFit) {
        const auto fitPadding = l.iconTextFitPadding.asConstant();
        // The copy has to be taken before shapedIcon is stretched below; otherwise the vertical
        // icon would start from one already fitted to the horizontal text.
        if (allowVerticalPlacement && shapings.vertical.hasGlyphs()) {
            verticalIcon = shapedIcon;
            verticalIcon->stretchToText(shapings.vertical, l.iconTextFit.asConstant(), fitPadding, iconOffset,
                                        fontScale);
        }
        if (defaultHorizontal.hasGlyphs())
            shapedIcon->stretchToText(defaultHorizontal, l.iconTextFit.asConstant(), fitPadding, iconOffset, fontScale);
    }

    // Serves as the instances' key and as the text of the repeat test; it is empty for features
    // with only an icon.
    const std::u16string rawText = feature.formattedText ? feature.formattedText->rawText() : std::u16string();
    // Captures by reference, so it sees the icons as stretched above and must not be called before
    // that.
    auto makeGeometry = [&](TilePointList line) {
        return std::make_shared<SymbolInstanceGeometry>(std::move(line), shapings, shapedIcon, verticalIcon, quadLayout,
                                                        alongLine, textOffset, imageMap, iconRotation, iconKind,
                                                        hasIconTextFit, allowVerticalPlacement);
    };
    auto addInstance = [&](const LabelAnchor& anchor, const std::shared_ptr<SymbolInstanceGeometry>& geometry) {
        // The upper bounds are exclusive: an anchor at x = 8192 is x = 0 of the next tile, and
        // including it here would draw the label twice. Tile mode also keeps anchors outside.
        const bool inside = anchor.x >= 0 && anchor.x < 8192 && anchor.y >= 0 && anchor.y < 8192;
        if (!inside && mode != MapMode::Tile)
            return;
        symbolInstances.emplace_back(anchor, geometry, shapings, shapedIcon, verticalIcon, textBoxScale, textPadding,
                                     alongLine, textOffset, iconBoxScale, iconPadding, iconOffset, featureRef,
                                     layoutFeatureIndex, feature.index, rawText, overscaling, iconRotation,
                                     textRotation, variableOffsets, allowVerticalPlacement, iconKind);
        // Features arrive sorted by key, so comparing with the last range is enough. Three
        // instances with keys 1, 1, 2 give [0, 2) and [2, 3).
        if (sortFeaturesByKey) {
            const auto count = std::uint32_t(symbolInstances.size());
            if (!sortKeyRanges.empty() && sortKeyRanges.back().sortKey == feature.sortKey)
                sortKeyRanges.back().end = count;
            else
                sortKeyRanges.push_back({feature.sortKey, count - 1, count});
        }
    };

    // When vertical text exists, its extent decides how much room the anchor searches look for.
    const ShapedText& edges = shapings.vertical.hasGlyphs() ? shapings.vertical : defaultHorizontal;
    const float iconLeft = shapedIcon ? shapedIcon->left : 0;
    const float iconRight = shapedIcon ? shapedIcon->right : 0;
    if (placement == SymbolPlacementType::Line) {
        // Lines are clipped to the tile before the anchors are spread along them, and the anchors
        // of one clipped line share one geometry.
        for (const auto& line : clipLinesToTile(feature.geometry, 0, 0, 8192, 8192)) {
            const auto anchors = findLineAnchors(line, symbolSpacing, textMaxAngle, edges.left, edges.right, iconLeft,
                                                 iconRight, 24, textMaxBoxScale, overscaling);
            const auto geometry = makeGeometry(line);
            for (const auto& anchor : anchors) {
                // Labels without text skip the repeat test; otherwise all icon-only features would
                // count as the same text.
                if (!rawText.empty() && anchorIsTooClose(rawText, textRepeatDistance, anchor))
                    continue;
                addInstance(anchor, geometry);
            }
        }
    } else if (placement == SymbolPlacementType::LineCenter) {
        // Uses the whole unclipped line, so its centre may lie outside the tile, where addInstance
        // drops it unless in Tile mode.
        for (const auto& line : feature.geometry) {
            if (line.size() < 2)
                continue;
            if (auto anchor = centerLineAnchor(line, textMaxAngle, edges.left, edges.right, iconLeft, iconRight, 24,
                                               textMaxBoxScale))
                addInstance(*anchor, makeGeometry(line));
        }
    } else if (feature.getType() == FeatureGeometryType::Polygon) {
        for (const auto& polygon : groupPolygonRings(feature.geometry)) {
            // The pole is the inner point farthest from the outline, so holes and concave shapes
            // are taken into account. The first ring becomes the label's line.
            const Point<float> pole = poleOfInaccessibility(polygon, 16);
            addInstance(LabelAnchor{pole.x, pole.y, 0, 0}, makeGeometry(polygon[0]));
        }
    } else if (feature.getType() == FeatureGeometryType::LineString) {
        // Under point placement a line is labelled at its first vertex, hence the check for empty
        // lines.
        for (const auto& line : feature.geometry) {
            if (line.empty())
                continue;
            addInstance(LabelAnchor{float(line[0].x), float(line[0].y), 0, 0}, makeGeometry(line));
        }
    } else if (feature.getType() == FeatureGeometryType::Point) {
        // Each point of a multi-point feature becomes a label of its own, with a one-point line.
        for (const auto& points : feature.geometry) {
            for (const auto& point : points)
                addInstance(LabelAnchor{float(point.x), float(point.y), 0, 0}, makeGeometry({point}));
        }
    }
}

// The image positions and the feature index go unused. Throws std::logic_error when no maker is
// registered.
void SymbolLayout::createBucket(const ImagePositions&, FeatureIndex&, LayerRenderDataMap& renderData, bool firstLoad,
                                bool showCollisionBoxes, const CanonicalTileID& canonical) {
    // Symbols stay out of the feature index; queries find them through placement.
    makeSymbolBucket(*this, renderData, firstLoad, showCollisionBoxes, canonical);
}

}  // namespace vdr
