/*
 * Uploads the tiles of one source and keeps its debug drawables, the tile text and borders, in
 * step with them. The layer groups are shared between sources, so each drawable carries its
 * source's name and its tile ID, and both are checked before it is changed or removed. For each
 * group shown, drawables of vanished tiles go first, then those left are refreshed and missing
 * ones built.
 */
#include <vdr/renderer/sources/tile_source_render_item.hpp>

#include <vdr/gfx/color_mode.hpp>
#include <vdr/gfx/context.hpp>
#include <vdr/gfx/cull_face_mode.hpp>
#include <vdr/gfx/draw_mode.hpp>
#include <vdr/gfx/drawable.hpp>
#include <vdr/gfx/drawable_builder.hpp>
#include <vdr/gfx/texture2d.hpp>
#include <vdr/gfx/uniform_buffer_array.hpp>
#include <vdr/renderer/frame_draw_context.hpp>
#include <vdr/renderer/layer_group_factory.hpp>
#include <vdr/renderer/shared_draw_resources.hpp>
#include <vdr/renderer/tile_debug_text.hpp>
#include <vdr/renderer/tile_draw_item.hpp>
#include <vdr/renderer/tile_layer_group.hpp>
#include <vdr/util/premultiplied_image.hpp>

#include <array>
#include <unordered_map>
#include <unordered_set>

namespace vdr {

namespace {

// Bits of the frame's debug options; either of the two text bits turns on the same text.
constexpr std::uint32_t borderBit = 0x02;
constexpr std::uint32_t textBits = 0x04 | 0x08;
// Keys of the shared layer groups, so they must stay distinct.
constexpr std::int32_t textOutlineKind = 0;
constexpr std::int32_t textKind = 1;
constexpr std::int32_t borderKind = 2;
constexpr std::size_t debugUniformSlot = 3;

// Sent to the shader as raw bytes: 64 for the matrix, 16 for the colour, 4 for the scale and 12 of
// padding make 96, a multiple of 16.
struct alignas(16) DebugUBO {
    std::array<float, 16> matrix;
    std::array<float, 4> color;
    float overlayScale;
    float pad1, pad2, pad3;
};
static_assert(sizeof(DebugUBO) == 96);

// Narrows the matrix to float; the braces also zero the padding.
DebugUBO debugBlock(const mat4& matrix, std::array<float, 4> color) {
    DebugUBO block{};
    for (std::size_t i = 0; i < 16; ++i)
        block.matrix[i] = float(matrix[i]);
    block.color = color;
    block.overlayScale = 1;
    return block;
}

TileLayerGroup& groupOf(RenderItem::DebugLayerGroups& groups, gfx::Context& context, std::int32_t kind,
                        const char* name) {
    // Indexing adds a null entry for a new kind, which is filled at once. The reference returned
    // is good until that kind is erased.
    auto& group = groups[kind];
    if (!group)
        group = makeTileLayerGroup(context, kind, 64, name);
    return *group;
}

// Takes out this source's drawables of tiles that are no longer rendered.
void removeStale(TileLayerGroup& group, const std::string& name, const std::unordered_set<OverscaledTileID>& live) {
    // IDs are gathered first because the group must not be changed while it is being visited; the
    // set also drops repeats when a tile has several drawables.
    std::unordered_set<OverscaledTileID> stale;
    group.visitDrawables([&](gfx::Drawable& drawable) {
        if (drawable.getName() == name && drawable.getTileID() && !live.count(*drawable.getTileID()))
            stale.insert(*drawable.getTileID());
    });
    // Removal goes by tile ID alone, so it also takes out other sources' drawables, which are put
    // back.
    for (const auto& id : stale) {
        // The same tile of another source keeps its drawables.
        for (auto& drawable : group.removeDrawables(RenderPass::Translucent, id))
            if (drawable->getName() != name)
                group.addDrawable(RenderPass::Translucent, id, std::move(drawable));
    }
}

// Builds every debug drawable of one source with one shader and texture.
class DebugDrawables {
public:
    DebugDrawables(FrameDrawContext& frame_, std::shared_ptr<gfx::CompiledShader> shader, std::string name_)
        : frame(frame_), name(std::move(name_)), builder(frame.context.makeDrawableBuilder("debug-builder")) {
        builder->setDrawableName(name);
        builder->setShader(std::move(shader));
        builder->setRenderPass(std::uint8_t(RenderPass::Translucent));
        builder->setColorMode(gfx::ColorMode::unblended());
        builder->setCullFaceMode(gfx::CullFaceMode::disabled());
        // The shader's overlay: one transparent pixel.
        overlay = frame.context.makeTexture();
        overlay->setImage(std::make_shared<PremultipliedRgbaImage>(Size{1, 1}));
    }

    // Refreshes the block of this source's drawables of each tile, or builds them when there are none.
    void update(TileLayerGroup& group, const std::vector<TileDrawItem>& tiles, std::array<float, 4> color,
                float lineWidth, bool buildForUnusedTiles, const gfx::VertexVector2S* vertices,
                const std::shared_ptr<gfx::IndexVector>& indices, const gfx::SegmentVector* segments,
                gfx::PrimitiveType primitive) {
        // Indexed once, so the loop below need not search the group for each tile.
        std::unordered_map<OverscaledTileID, std::vector<gfx::Drawable*>> existing;
        group.visitDrawables([&](gfx::Drawable& drawable) {
            if (drawable.getName() == name && drawable.getTileID())
                existing[*drawable.getTileID()].push_back(&drawable);
        });
        for (const TileDrawItem& tile : tiles) {
            if (!tile.debugGeometry)
                continue;
            const OverscaledTileID& id = tile.getOverscaledTileID();
            const DebugUBO block = debugBlock(tile.matrix, color);
            // Only the uniform block, with matrix and colour, is renewed each frame. Geometry and
            // line width stay as first built, so a changed width reaches new drawables only.
            if (auto it = existing.find(id); it != existing.end()) {
                for (gfx::Drawable* drawable : it->second)
                    drawable->mutableUniformBuffers().createOrUpdate(debugUniformSlot, block, frame.context);
                continue;
            }
            // Stops new drawables only: a tile that has some is refreshed above even when no
            // rendered layer uses it.
            if (!buildForUnusedTiles && !tile.usedByRenderedLayers)
                continue;
            const TileDebugText& text = *tile.debugGeometry;
            // Null geometry means the tile's own text. Borders pass the same square for every
            // tile, and the matrix puts it in place.
            build(group, id, block, lineWidth, vertices ? *vertices : *text.vertices, indices ? indices : text.indices,
                  segments ? *segments : text.segments, primitive);
        }
    }

private:
    void build(TileLayerGroup& group, const OverscaledTileID& id, const DebugUBO& block, float lineWidth,
               const gfx::VertexVector2S& vertices, const std::shared_ptr<gfx::IndexVector>& indices,
               const gfx::SegmentVector& segments, gfx::PrimitiveType primitive) {
        builder->setLineWidth(lineWidth);
        builder->setTexture(overlay, 0);
        builder->addVertices(vertices.vector(), 0, vertices.elements());
        builder->setSegments(gfx::DrawMode{primitive, lineWidth}, indices, segments);
        builder->flush(frame.context);
        // One flush may yield several drawables. Each gets the tile ID, without which later
        // updates and removeStale would pass it over.
        for (auto& drawable : builder->takeDrawables()) {
            drawable->setTileID(id);
            drawable->mutableUniformBuffers().createOrUpdate(debugUniformSlot, block, frame.context);
            group.addDrawable(RenderPass::Translucent, id, std::move(drawable));
        }
    }

    // The frame must be declared before the builder, since members are initialised in this order
    // and the builder is made from the frame's context.
    FrameDrawContext& frame;
    const std::string name;
    std::unique_ptr<gfx::DrawableBuilder> builder;
    std::shared_ptr<gfx::Texture2D> overlay;
};

}  // namespace

TileSourceRenderItem::TileSourceRenderItem(std::shared_ptr<std::vector<TileDrawItem>> renderTiles_,
                                           std::string sourceID_)
    : renderTiles(std::move(renderTiles_)), sourceID(std::move(sourceID_)) {}

TileSourceRenderItem::~TileSourceRenderItem() = default;

void TileSourceRenderItem::upload(gfx::UploadPass& pass) const {
    for (const auto& item : *renderTiles)
        item.upload(pass);
}

void TileSourceRenderItem::updateDebugDrawables(DebugLayerGroups& groups, FrameDrawContext& frame) const {
    const std::uint32_t options = frame.debugOptions;
    if (!(options & (borderBit | textBits)) || !frame.shaders)
        return;
    auto shader = frame.context.findGroupShader(*frame.shaders, "DebugShader");
    if (!shader)
        return;

    // The prefix and source ID tell this source's drawables from others in the same group.
    const std::string name = "debug-" + sourceID;
    DebugDrawables drawables(frame, std::move(shader), name);
    // Holds every render tile, used by a layer or not, so a tile loses its drawables only when it
    // leaves the list.
    std::unordered_set<OverscaledTileID> live;
    for (const auto& tile : *renderTiles)
        live.insert(tile.getOverscaledTileID());

    if (options & textBits) {
        TileLayerGroup& outline = groupOf(groups, frame.context, textOutlineKind, "debug-text-outline");
        TileLayerGroup& text = groupOf(groups, frame.context, textKind, "debug-text");
        removeStale(outline, name, live);
        removeStale(text, name, live);
        // White lines twice as wide as the black ones give the text a rim: at a pixel ratio of 2
        // they are 8 and 4 wide. The outline is built for unused tiles too, the black text is not.
        drawables.update(outline, *renderTiles, {1, 1, 1, 1}, frame.pixelRatio * 4, true, nullptr, nullptr, nullptr,
                         gfx::PrimitiveType::Lines);
        drawables.update(text, *renderTiles, {0, 0, 0, 1}, frame.pixelRatio * 2, false, nullptr, nullptr, nullptr,
                         gfx::PrimitiveType::Lines);
    } else {
        // Drops the whole group, and with it the text of every source.
        groups.erase(textOutlineKind);
        groups.erase(textKind);
    }

    if (options & borderBit) {
        TileLayerGroup& border = groupOf(groups, frame.context, borderKind, "debug-border");
        removeStale(border, name, live);
        const gfx::VertexVector2S vertices = SharedDrawResources::tileVertices();
        // One index vector is made per call and shared by all borders built in it.
        const auto indices = std::make_shared<gfx::IndexVector>(SharedDrawResources::tileLineStripIndices().vector());
        const gfx::SegmentVector segments = SharedDrawResources::tileLineStripSegments();
        drawables.update(border, *renderTiles, {1, 0, 0, 1}, frame.pixelRatio * 4, false, &vertices, indices, &segments,
                         gfx::PrimitiveType::LineStrip);
    } else {
        groups.erase(borderKind);
    }
}

}  // namespace vdr
