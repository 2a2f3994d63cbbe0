/*
 * Checks what a tile source's render item makes for debugging, on a fake GL backend. Stub tiles
 * are prepared into draw items, which get their debug text from an installed maker; the render
 * item then turns them into drawables in group 0 for outlines, 1 for text and 2 for borders. The
 * option bits go into both steps. The groups belong to the fixture and last from one run to the
 * next, so several runs act like successive frames.
 */
#include <vdr/renderer/sources/tile_source_render_item.hpp>

#include "support/fake_gl_backend.hpp"

#include <vdr/gfx/command_recorder.hpp>
#include <vdr/gfx/compiled_shader.hpp>
#include <vdr/gfx/drawable.hpp>
#include <vdr/gfx/shader_group.hpp>
#include <vdr/gfx/shader_registry.hpp>
#include <vdr/gfx/uniform_buffer.hpp>
#include <vdr/gfx/uniform_buffer_array.hpp>
#include <vdr/gfx/upload_pass.hpp>
#include <vdr/gl/gl_drawable.hpp>
#include <vdr/renderer/frame_draw_context.hpp>
#include <vdr/renderer/frame_matrices.hpp>
#include <vdr/renderer/source_prepare_parameters.hpp>
#include <vdr/renderer/tile_debug_text.hpp>
#include <vdr/renderer/tile_draw_item.hpp>
#include <vdr/renderer/tile_layer_group.hpp>
#include <vdr/tile/tile.hpp>
#include <vdr/tile/tile_draw_data.hpp>
#include <vdr/util/transform_state.hpp>

#include <gtest/gtest.h>

#include <map>
#include <optional>

using namespace vdr;
using vdr::test::FakeGlBackend;
using vdr::test::FakeGlFunctions;

namespace {

class DebugTile final : public Tile {
public:
    explicit DebugTile(const OverscaledTileID& id_) : Tile(Kind::Geometry, id_, "roads", nullptr) {
        renderable = loaded = true;
    }
    // Counts the uploads of its render data.
    class Data final : public TileDrawData {
    public:
        // Refers to the tile's own counter, so the count survives when prepare replaces the data.
        // The tile must outlive it.
        explicit Data(int& uploads_) : uploads(uploads_) {}
        void upload(gfx::UploadPass&) override { ++uploads; }
        int& uploads;
    };
    std::unique_ptr<TileDrawData> createRenderSnapshot() override { return std::make_unique<Data>(uploads); }
    int uploads = 0;
    void cancel() override {}
    bool updateLayerProperties(const std::shared_ptr<const LayerPropertySnapshot>&) override { return true; }
};

// Debug text of one line, made as the buckets would; counts what it made.
struct TextMaker {
    int made = 0;
    std::vector<std::string> suffixes;

    TileDebugText::Maker maker() {
        // Captures this, so the maker must be uninstalled before the TextMaker is destroyed; the
        // fixture's destructor does that.
        return [this](const OverscaledTileID&, const TileDebugText::State& state, const std::string& suffix) {
            ++made;
            suffixes.push_back(suffix);
            auto text = std::make_unique<TileDebugText>();
            text->state = state;
            text->vertices->emplaceBack(gfx::Vertex2S{50, 200});
            text->vertices->emplaceBack(gfx::Vertex2S{100, 200});
            text->indices->emplaceBack(0);
            text->indices->emplaceBack(1);
            text->segments = {gfx::Segment{0, 0, 2, 2, 0}};
            return text;
        };
    }
};

// The debug shader as a registry hands it out; what the program is matters only when drawing.
class PresetShaderGroup final : public gfx::ShaderGroup {
public:
    class Program final : public gfx::CompiledShader {
    public:
        std::string_view kindName() const override { return "preset"; }
    };
    // Gives the same program for every request, whatever the properties, so a drawable's shader
    // can be compared by pointer.
    std::shared_ptr<gfx::CompiledShader> variantFor(gfx::Context&, const gfx::UniformPropertySet&,
                                                    std::string_view) override {
        return program;
    }
    const std::shared_ptr<gfx::CompiledShader> program = std::make_shared<Program>();
};

using Groups = RenderItem::DebugLayerGroups;

class TileSourceRenderItemTest : public ::testing::Test {
protected:
    // The transform state needs its size and camera before matrices is built from it, which is why
    // that member is optional. The tiles take columns 0, 1 and 2 in row 1 of zoom 2, and the
    // checks tell them apart by column.
    TileSourceRenderItemTest() {
        registry.addGroup(debugShader, "DebugShader");
        TileDebugText::setMaker(texts.maker());
        state.setSize({256, 256});
        state.setCenterZoom(GeoPoint(0, 0), 2);
        matrices.emplace(state);
        for (std::uint32_t x = 0; x < 3; ++x)
            tiles.push_back(std::make_unique<DebugTile>(OverscaledTileID{2, 0, {2, x, 1}}));
    }
    // The maker is global and points into this fixture, so leaving it set would let a later test
    // call into a destroyed object.
    ~TileSourceRenderItemTest() override { TileDebugText::setMaker(nullptr); }

    // Render tiles of the given tiles, prepared with the debug options; the first counts as unused by layers.
    std::shared_ptr<std::vector<TileDrawItem>> prepare(std::vector<int> which, std::uint32_t options) {
        auto items = std::make_shared<std::vector<TileDrawItem>>();
        for (int i : which) {
            // Set before prepare, which takes the flag over into the item. Tile 0 is the one
            // without layers, so it separates drawables that need a used tile from those that do
            // not.
            tiles[i]->usedByRenderedLayers = i != 0;
            items->emplace_back(WorldTileID{0, tiles[i]->id.canonical}, *tiles[i]);
            items->back().prepare(SourcePrepareParameters{*matrices, options, nullptr, "roads"});
        }
        return items;
    }
    // Acts out one frame: the context and the render item are temporary, while groups keeps what
    // was made. Text has to be there from prepare already, so callers pass the same bits to both
    // helpers.
    void run(const std::shared_ptr<std::vector<TileDrawItem>>& items, std::uint32_t options,
             const std::string& source = "roads") {
        FrameDrawContext::Resources resources;
        resources.shaders = withShader ? &registry : &empty;
        FrameDrawContext frame(context, 1.0f, backend, MapMode::Continuous, options, 0, *matrices, resources, 0,
                               std::array<double, 3>{});
        TileSourceRenderItem(items, source).updateDebugDrawables(groups, frame);
    }
    // Drawables of a group by tile column, for one source.
    std::map<std::uint32_t, int> drawables(std::int32_t kind, const std::string& name = "debug-roads") {
        std::map<std::uint32_t, int> columns;
        // The lookup throws when the group does not exist. Filtering by name keeps other sources'
        // drawables in the same group out of the count.
        groups.at(kind)->visitDrawables([&](gfx::Drawable& drawable) {
            if (drawable.getName() == name)
                ++columns[drawable.getTileID().value().canonical.x];
        });
        return columns;
    }
    std::vector<std::int32_t> kinds() const {
        std::vector<std::int32_t> out;
        for (const auto& [kind, group] : groups)
            out.push_back(kind);
        return out;
    }

    FakeGlFunctions fake;
    FakeGlBackend backend{fake};
    gl::GlContext& context = backend.getGlContext();
    std::shared_ptr<PresetShaderGroup> debugShader = std::make_shared<PresetShaderGroup>();
    gfx::ShaderRegistry registry;
    gfx::ShaderRegistry empty;
    bool withShader = true;
    TextMaker texts;
    TransformState state;
    std::optional<FrameMatrices> matrices;
    std::vector<std::unique_ptr<DebugTile>> tiles;
    // Declared last and therefore destroyed first, while the context its drawables were made with
    // is still alive.
    Groups groups;
};

}  // namespace

TEST_F(TileSourceRenderItemTest, RenderTilesTakeDebugTextOnlyWhileDebugOptionsAreOnAndKeepItWhileTheTileStays) {
    auto items = prepare({0, 1}, 0x04);
    ASSERT_NE((*items)[0].debugGeometry, nullptr);
    EXPECT_EQ(texts.made, 2);
    EXPECT_EQ(texts.suffixes, (std::vector<std::string>{"roads", "roads"}));
    EXPECT_TRUE((*items)[0].debugGeometry->state.complete);

    TileDrawItem& item = (*items)[1];
    const TileDebugText* first = item.debugGeometry.get();
    item.prepare(SourcePrepareParameters{*matrices, 0x04, nullptr, "roads"});
    EXPECT_EQ(item.debugGeometry.get(), first);
    // The count backs up the pointer check, since a new text could happen to get a freed one's
    // address.
    EXPECT_EQ(texts.made, 2);

    // Another state of the tile or other options make new text.
    tiles[1]->pending = true;
    // Three changes in turn bring one new text each: pending is set (3 made), the options go from
    // 0x04 to 0x0C (4), and the expiry time changes while 0x0C is on (5).
    item.prepare(SourcePrepareParameters{*matrices, 0x04, nullptr, "roads"});
    EXPECT_FALSE(item.debugGeometry->state.complete);
    item.prepare(SourcePrepareParameters{*matrices, 0x0C, nullptr, "roads"});
    tiles[1]->expires = Timestamp(std::chrono::seconds(1000));
    item.prepare(SourcePrepareParameters{*matrices, 0x0C, nullptr, "roads"});
    EXPECT_EQ(texts.made, 5);

    item.prepare(SourcePrepareParameters{*matrices, 0, nullptr, "roads"});
    EXPECT_EQ(item.debugGeometry, nullptr);
}

TEST_F(TileSourceRenderItemTest, TextBitsMakeTheTextGroupsAndTheBorderBitTheBorderGroup) {
    run(prepare({0, 1, 2}, 0x04), 0x04);
    EXPECT_EQ(kinds(), (std::vector<std::int32_t>{0, 1}));
    EXPECT_EQ(groups.at(0)->getName(), "debug-text-outline");
    EXPECT_EQ(groups.at(1)->getName(), "debug-text");
    // Outlines for every tile with text; the text itself only where a rendered layer uses the tile.
    EXPECT_EQ(drawables(0), (std::map<std::uint32_t, int>{{0, 1}, {1, 1}, {2, 1}}));
    EXPECT_EQ(drawables(1), (std::map<std::uint32_t, int>{{1, 1}, {2, 1}}));
    groups.at(0)->visitDrawables([&](gfx::Drawable& drawable) {
        EXPECT_EQ(drawable.getLineWidth(), 4);
        EXPECT_EQ(drawable.getRenderPass(), std::uint8_t(RenderPass::Translucent));
        ASSERT_NE(drawable.getUniformBuffers().get(3), nullptr);
        EXPECT_EQ(drawable.getUniformBuffers().get(3)->getSize(), 96u);
        EXPECT_NE(drawable.getTexture(0), nullptr);
        EXPECT_EQ(drawable.getShader(), debugShader->program);
    });
    // Half the outline's width, so about 1 pixel of outline is left on each side of the text's
    // lines.
    groups.at(1)->visitDrawables([](gfx::Drawable& drawable) { EXPECT_EQ(drawable.getLineWidth(), 2); });

    const auto frameOptions = 0x02;
    // The text groups of the run before must go, as their bits are now off.
    run(prepare({0, 1, 2}, frameOptions), frameOptions);
    EXPECT_EQ(kinds(), (std::vector<std::int32_t>{2}));
    EXPECT_EQ(groups.at(2)->getName(), "debug-border");
    EXPECT_EQ(drawables(2), (std::map<std::uint32_t, int>{{1, 1}, {2, 1}}));

    // With none of the three bits the item leaves the groups as they are.
    run(prepare({0, 1, 2}, 0x10), 0x10);
    EXPECT_EQ(kinds(), (std::vector<std::int32_t>{2}));
    EXPECT_EQ(drawables(2).size(), 2u);

    // 0x0E combines 0x02, 0x04 and 0x08, so the text and border groups exist side by side.
    run(prepare({0, 1, 2}, 0x0E), 0x0E);
    EXPECT_EQ(kinds(), (std::vector<std::int32_t>{0, 1, 2}));
}

TEST_F(TileSourceRenderItemTest, ATileThatIsGoneLosesItsDrawablesAndTheOthersAreRefreshedInPlace) {
    run(prepare({0, 1, 2}, 0x06), 0x06);
    std::map<std::uint32_t, gfx::Drawable*> before;
    // The addresses tell later whether a drawable was refreshed or replaced. Tile 0 gets no
    // border, hence two entries.
    groups.at(2)->visitDrawables([&](gfx::Drawable& d) { before[d.getTileID()->canonical.x] = &d; });
    ASSERT_EQ(before.size(), 2u);

    // Another source drew the same tile.
    const OverscaledTileID shared = tiles[2]->id;
    // Same group and same tile, but another source's name, which sets it apart when the drawables
    // of tile 2 are removed.
    auto foreign = std::make_unique<gl::GlDrawable>(context, "debug-water");
    foreign->setTileID(shared);
    groups.at(2)->addDrawable(RenderPass::Translucent, shared, std::move(foreign));

    run(prepare({0, 1}, 0x06), 0x06);
    EXPECT_EQ(drawables(0), (std::map<std::uint32_t, int>{{0, 1}, {1, 1}}));
    EXPECT_EQ(drawables(1), (std::map<std::uint32_t, int>{{1, 1}}));
    EXPECT_EQ(drawables(2), (std::map<std::uint32_t, int>{{1, 1}}));
    EXPECT_EQ(drawables(2, "debug-water"), (std::map<std::uint32_t, int>{{2, 1}}));
    // Only column 1 is compared. The map also holds the address of tile 2's removed drawable,
    // which must not be dereferenced any more.
    groups.at(2)->visitDrawables([&](gfx::Drawable& d) {
        if (d.getName() == "debug-roads") {
            EXPECT_EQ(&d, before.at(1));
        }
    });
}

TEST_F(TileSourceRenderItemTest, WithoutTheDebugShaderNothingIsMade) {
    // Switches run to the empty registry. The items still carry their debug text, so the lack of
    // groups comes from the missing shader alone.
    withShader = false;
    run(prepare({0, 1}, 0x0E), 0x0E);
    EXPECT_TRUE(groups.empty());
}

TEST_F(TileSourceRenderItemTest, UploadReachesEveryRenderTileItWasMadeWith) {
    // Tile 0 is not used by layers and still has its data uploaded; tile 1 is left out of the
    // items, so its count must stay at 0.
    auto items = prepare({0, 2}, 0);
    const TileSourceRenderItem item(items, "roads");
    EXPECT_EQ(item.getName(), "roads");
    EXPECT_FALSE(item.hasRenderPass(RenderPass::Translucent));
    auto recorder = context.makeCommandRecorder();
    {
        auto upload = recorder->createUploadPass("upload", backend.defaultSurface());
        item.upload(*upload);
    }
    EXPECT_EQ(tiles[0]->uploads, 1);
    EXPECT_EQ(tiles[1]->uploads, 0);
    EXPECT_EQ(tiles[2]->uploads, 1);
}
