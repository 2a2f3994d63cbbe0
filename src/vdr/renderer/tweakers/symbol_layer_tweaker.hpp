#pragma once

#include <vdr/gfx/drawable.hpp>
#include <vdr/renderer/tweakers/evaluated_layer_tweaker.hpp>

#include <array>
#include <cstdint>
#include <memory>

namespace vdr {

namespace gfx {
class UniformBuffer;
}  // namespace gfx

// What the symbol tweaker reads of one symbol drawable.
class SymbolDrawableData final : public gfx::DrawableData {
public:
    // 0 text, 1 raster icon, 2 SDF icon.
    enum Type : std::uint8_t { Text = 0, Icon = 1, SdfIcon = 2 };

    SymbolDrawableData(bool isHalo_, bool bucketVariablePlacement_, std::uint8_t symbolType_,
                       std::uint8_t pitchAlignment_, std::uint8_t rotationAlignment_, std::uint8_t placement_,
                       std::uint8_t textFit_)
        : isHalo(isHalo_),
          bucketVariablePlacement(bucketVariablePlacement_),
          symbolType(symbolType_),
          pitchAlignment(pitchAlignment_),
          rotationAlignment(rotationAlignment_),
          placement(placement_),
          textFit(textFit_) {}

    const bool isHalo;
    // Follows the bucket's flag each update.
    bool bucketVariablePlacement;
    const std::uint8_t symbolType;
    // Alignment values: 0 map.
    const std::uint8_t pitchAlignment;
    const std::uint8_t rotationAlignment;
    // Non-zero along a line.
    const std::uint8_t placement;
    // Non-zero when the icon is fitted to its text.
    const std::uint8_t textFit;
};

// The std140 blocks of the three symbol shaders; bools are 32-bit words.
struct SymbolDrawableUBO {
    std::array<float, 16> matrix;
    std::array<float, 16> labelPlaneMatrix;
    std::array<float, 16> coordMatrix;
    std::array<float, 2> texsize;
    std::array<float, 2> texsizeIcon;
    std::uint32_t isTextProp;
    std::uint32_t rotateSymbol;
    std::uint32_t pitchWithMap;
    std::uint32_t isSizeZoomConstant;
    std::uint32_t isSizeFeatureConstant;
    float sizeT;
    float size;
    float fillColorT;
    float haloColorT;
    float opacityT;
    float haloWidthT;
    float haloBlurT;
};
static_assert(sizeof(SymbolDrawableUBO) == 256);

struct SymbolTilePropsUBO {
    std::uint32_t isText;
    std::uint32_t isHalo;
    float gammaScale;
    float pad1;
};
static_assert(sizeof(SymbolTilePropsUBO) == 16);

struct SymbolEvaluatedPropsUBO {
    std::array<float, 4> textFillColor;
    std::array<float, 4> textHaloColor;
    float textOpacity;
    float textHaloWidth;
    float textHaloBlur;
    float pad1;
    std::array<float, 4> iconFillColor;
    std::array<float, 4> iconHaloColor;
    float iconOpacity;
    float iconHaloWidth;
    float iconHaloBlur;
    float pad2;
};
static_assert(sizeof(SymbolEvaluatedPropsUBO) == 96);

// Places the text, icon and SDF icon drawables of one symbol layer each frame.
class SymbolLayerTweaker final : public EvaluatedLayerTweaker {
public:
    static constexpr std::size_t drawableSlot = 1;
    static constexpr std::size_t tilePropsSlot = 2;
    static constexpr std::size_t evaluatedSlot = 3;

    using EvaluatedLayerTweaker::EvaluatedLayerTweaker;
    ~SymbolLayerTweaker() override;

    void execute(LayerGroupBase& group, const FrameDrawContext& frame) override;

private:
    std::shared_ptr<gfx::UniformBuffer> evaluatedPropsUniformBuffer;
};

}  // namespace vdr
