#pragma once

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QSize>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vdr {
class TileDataFeature;
}

namespace vdr::test {

// A top-down view (no pitch, no bearing) of a map whose tiles are 512 pixels wide at their own zoom.
struct FlatCamera {
    double latitude = 0;
    double longitude = 0;
    double zoom = 0;
    QSize size;

    // The screen position of a point given in tile units (0..8192) of tile z/x/y.
    QPointF project(int z, int x, int y, double tx, double ty) const;
    QPointF project(double lat, double lon) const;
    // The tiles of zoom z that the view reaches, as {x, y} pairs.
    std::vector<std::pair<int, int>> coveringTiles(int z) const;
};

// One vector tile as its raw protocol-buffer bytes.
struct ReferenceTile {
    int z = 0;
    int x = 0;
    int y = 0;
    std::string data;
};

// What the reference draws for one style layer, in style order.
struct ReferenceLayer {
    enum class Kind { Fill, Line, Circle };
    Kind kind = Kind::Fill;
    // The tiles' source layer; empty when the layer draws `points` instead.
    std::string sourceLayer;
    // The colour of every feature, unless `colorOf` picks one per feature.
    QColor color;
    std::function<QColor(const TileDataFeature&)> colorOf;
    // Fills: the outline colour, none for no outline.
    std::optional<QColor> outline;
    // Lines: the width; circles: the radius.
    double size = 1;
    double opacity = 1;
    QColor strokeColor;
    double strokeWidth = 0;
    // Circles of a source other than the tiles, as {latitude, longitude}.
    std::vector<QPointF> points;
};

// Draws the tiles' geometry with QPainter, each tile clipped to its square as the renderer's tile
// clipping does, over an opaque background.
QImage paintReference(const FlatCamera& camera, QColor background, const std::vector<ReferenceTile>& tiles,
                      const std::vector<ReferenceLayer>& layers);

// How well the pixels of one colour class agree between two pictures.
struct ClassOverlap {
    QColor color;
    long rendered = 0;
    long reference = 0;
    long both = 0;
    double iou() const;
};

// Gives every pixel the nearest colour of `palette` (none when no colour is within `maxDistance`, summed over
// the channels) and measures, for each of the first `classCount` palette colours, the pixels of that class in
// both pictures.
std::vector<ClassOverlap> classOverlaps(const QImage& rendered, const QImage& reference,
                                        const std::vector<QColor>& palette, std::size_t classCount, int maxDistance);

// Expects every class with at least `minPixels` pixels in the reference to cover the same pixels in both pictures
// (intersection over union at least `minIoU`), and smaller classes to stay small in the rendering too. Answers how
// many classes were large enough to judge.
int expectClassesCover(const std::vector<ClassOverlap>& overlaps, long minPixels, double minIoU);

// The pixels of two pictures of one size whose red, green or blue differ by more than the tolerance (every pixel,
// and one more, when the sizes differ).
long pixelsBeyond(const QImage& a, const QImage& b, int tolerance);

// The pixel count ImageMagick's `compare -metric AE -fuzz <fuzz>%` gives for two pictures of one size, or the
// reason it could not run.
struct AbsoluteError {
    std::optional<double> pixels;
    std::string reason;
};
AbsoluteError imageMagickAbsoluteError(const QImage& a, const QImage& b, double fuzzPercent);

// Reads the tiles of an MBTiles archive through Qt Sql (gzip-compressed or not).
std::vector<ReferenceTile> readMBTiles(const QString& path, int z, const std::vector<std::pair<int, int>>& tiles);

}  // namespace vdr::test
