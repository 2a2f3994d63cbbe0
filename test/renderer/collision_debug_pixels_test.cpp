// The collision debug boxes of a placed label on OpenGL ES, judged against QPainter rectangles drawn
// where the placement's collision index holds the label's boxes.
#include "support/coverage_masks.hpp"
#include "support/no_atlases.hpp"
#include "support/render_layer_frame.hpp"

#include <support/symbol_layout_fixture.hpp>

#include <vdr/gfx/drawable.hpp>
#include <vdr/layout/cross_tile_symbol_index.hpp>
#include <vdr/layout/placement.hpp>
#include <vdr/layout/placement_parameters.hpp>
#include <vdr/renderer/buckets/symbol_bucket.hpp>
#include <vdr/renderer/buckets/symbol_makers.hpp>
#include <vdr/renderer/frame_matrices.hpp>
#include <vdr/renderer/layers/render_symbol_layer.hpp>
#include <vdr/renderer/tile_layer_group.hpp>
#include <vdr/style/layers/generated/symbol_layer_properties.hpp>
#include <vdr/tile/feature_index.hpp>
#include <vdr/tile/layer_render_data.hpp>

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using namespace vdr;
using Values = std::vector<std::pair<std::string, std::string>>;

class CollisionDebugFrames : public vdr::test::LayerFrameFixture {};

// The pixels a mask's outlines enclose, the outlines included: all that the outside cannot reach.
template <typename In>
QImage enclosed(const QImage& image, In outline) {
    // The copy starts opaque and the flood clears what it reaches, so alpha 0 doubles as the
    // visited mark. What is still opaque at the end is the outlines and whatever they shut off. An
    // outline with a gap lets the flood in and keeps only its own line.
    QImage out(image.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(qRgba(255, 255, 255, 255));
    std::vector<QPoint> open;
    const auto reach = [&](int x, int y) {
        // The bounds test comes first because both pixel reads after it need a position inside the
        // image. Outline pixels are refused too, which keeps them opaque and stops the flood
        // there.
        if (!image.rect().contains(x, y) || qAlpha(out.pixel(x, y)) == 0 || outline(image.pixel(x, y)))
            return;
        // Clearing the pixel before it is stacked keeps its neighbours from stacking it again.
        out.setPixel(x, y, qRgba(0, 0, 0, 0));
        open.emplace_back(x, y);
    };
    // The flood is seeded from the image's border, so a box has to lie wholly in view: one that
    // the border cuts open would be emptied from there.
    for (int i = 0; i < image.width(); ++i) {
        reach(i, 0);
        reach(i, image.height() - 1);
        reach(0, i);
        reach(image.width() - 1, i);
    }
    // Steps go to the four side neighbours only. A diagonal step could slip between two outline
    // pixels that touch just at a corner.
    while (!open.empty()) {
        const QPoint p = open.back();
        open.pop_back();
        reach(p.x() + 1, p.y());
        reach(p.x() - 1, p.y());
        reach(p.x(), p.y() + 1);
        reach(p.x(), p.y() - 1);
    }
    return out;
}

// Layout, placement and drawing are run by hand here, and all three work on one shared bucket and
// one camera state. That is what makes the boxes in the collision index comparable with the pixels
// of the frame.
TEST_F(CollisionDebugFrames, APlacedLabelsBoxesLieWhereTheCollisionIndexHoldsThem) {
    registerSymbolMakers();
    const OverscaledTileID id{3, 0, {3, 4, 2}};
    // An icon with its text below it; both nearly transparent, so the frame shows the debug boxes.
    const Values layout = {{"text-field", R"(["get", "name"])"},
                           {"icon-image", R"("pin")"},
                           {"text-size", "24"},
                           {"text-offset", "[0, 1.5]"}};
    style::SymbolLayer styleLayer("labels", "source");
    for (const auto& [name, json] : layout) {
        style::conversion::ConversionError error;
        style::conversion::withJsonDocument(json, error, [&](const style::conversion::ConvertibleValue& value) {
            EXPECT_FALSE(styleLayer.setProperty(name, value)) << name;
        });
    }
    styleLayer.setTextOpacity(0.01f);
    styleLayer.setIconOpacity(0.01f);
    RenderSymbolLayer render(styleLayer.impl());
    const TransformState state = cameraOver(id.canonical, 3);
    render.evaluate(style::PropertyEvaluationParameters(3));

    symbol_test::Laid laid;
    laid.paint = static_cast<const style::SymbolLayerProperties&>(*render.getEvaluatedProperties()).evaluated;
    // The layout takes the same property list as the style layer, and its paint values come from
    // the render layer, which must have been evaluated by now.
    laid.make(layout,
              {symbol_test::Feature(FeatureGeometryType::Point, {{{4096, 4096}}}, {{"name", std::string("abc")}})}, id);
    const symbol_test::Glyphs glyphs;
    const symbol_test::Icons icons;
    laid.layout->prepareLabels(glyphs.glyphs, glyphs.positions, icons.images, icons.positions);
    FeatureIndex index(nullptr);
    LayerRenderDataMap data;
    laid.layout->createBucket(icons.positions, index, data, true, true, id.canonical);
    // The entry is looked up by the layer's name, and the check ends the test before the next line
    // would dereference a missing one.
    ASSERT_NE(data.find("labels"), nullptr);
    const auto bucket = std::static_pointer_cast<SymbolBucket>(data.find("labels")->bucket);

    // The frame's placement over the tile as the frame draws it.
    auto parameters = std::make_shared<PlacementParameters>();
    parameters->transformState = state;
    parameters->debugOptions = 0x10;
    PlacementTile tile;
    tile.id = id;
    mat4 world;
    state.matrixFor(world, WorldTileID{0, id.canonical});
    multiplyMat4(tile.matrix, FrameMatrices(state).projMatrix, world);
    LayerPlacementData placementLayer{"labels", {{bucket.get(), tile, nullptr, "source", std::nullopt}}};
    CrossTileSymbolIndex crossTile;
    crossTile.addLayer(placementLayer, 3);
    auto placement = Placement::create(parameters, std::make_shared<Placement>());
    placement->placeLayers({&placementLayer});
    // This has to run before the frame, because the source below hands the same bucket to the
    // renderer and the debug boxes depend on the placement's result.
    placement->updateLayerBuckets(placementLayer, state, true);

    vdr::test::BucketTilesSource source;
    source.addTile(id, "labels", bucket, render.getEvaluatedProperties(), vdr::test::noAtlases());
    scene->layers = {&render};
    frame(render, state, 0, &source);
    ASSERT_TRUE(render.getCollisionLayerGroup());
    std::set<std::string> names;
    // A set drops repeated names, so the comparison tells which kinds of box were drawn and not
    // how many drawables there are. A further kind would fail it.
    static_cast<TileLayerGroup&>(*render.getCollisionLayerGroup()).visitDrawables([&](gfx::Drawable& d) {
        names.insert(d.getName());
    });
    EXPECT_EQ(names, (std::set<std::string>{"labels-collision/icon/box", "labels-collision/text/box"}));
    const QImage pixels = readFrame();
    save(pixels, "veldra_collision_boxes");

    // The boxes the index holds, in screen pixels.
    auto& collisionIndex = placement->getCollisionIndex();
    // The index keeps its boxes shifted by this margin, so it is taken off each coordinate to get
    // screen pixels. With a margin of 100, for example, a stored x of 228 is pixel 128.
    const float margin = collisionIndex.getMargin();
    std::vector<QRectF> boxes;
    // The query area is far larger than the frame, so boxes are found wherever they lie. Returning
    // false must not end the search, since two boxes are expected from the one query.
    collisionIndex.placed().query({-1e6f, -1e6f, 1e6f, 1e6f},
                                  [&](const IndexedFeatureRef&, const ScreenCollisionIndex::Grid::Box& box) {
                                      boxes.emplace_back(QPointF(box.minX - margin, box.minY - margin),
                                                         QPointF(box.maxX - margin, box.maxY - margin));
                                      return false;
                                  });
    ASSERT_EQ(boxes.size(), 2u) << "the icon's box and the text's";
    // QPainter's rectangles, filled, so that the two ways of putting a one-pixel line on a pixel edge do not
    // count.
    const auto reference = [&](double dx, double dy) {
        QImage image(pixels.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        for (const QRectF& box : boxes)
            painter.fillRect(box.translated(dx, dy), QColor(0, 0, 255));
        return image;
    };
    // A placed box is half-transparent blue, over nothing here.
    const auto drawnBlue = [](QRgb p) { return qBlue(p) > 60 && qRed(p) < 30 && qGreen(p) < 30; };
    // Only alpha counts in the comparison, so it does not matter that one mask is white and the
    // other blue.
    const auto covered = [](QRgb p) { return qAlpha(p) > 127; };
    const QImage seen = enclosed(pixels, drawnBlue);
    const QImage expected = reference(0, 0);
    save(seen, "veldra_collision_boxes_enclosed");
    save(expected, "veldra_collision_boxes_expected");
    // The limit leaves room for about a pixel of line width around a box. A 40 by 20 box seen one
    // pixel larger on each side scores 800 / 924, about 0.87, and passes. Shifted by four pixels
    // both ways it scores 576 / 1024, about 0.56, well under the limit of the check that follows.
    EXPECT_GE(vdr::test::maskIntersectionOverUnion(seen, expected, covered, covered), 0.85);
    // The judge tells the boxes from the same boxes four pixels over and down.
    EXPECT_LT(vdr::test::maskIntersectionOverUnion(seen, reference(4, 4), covered, covered), 0.7);
}

}  // namespace
