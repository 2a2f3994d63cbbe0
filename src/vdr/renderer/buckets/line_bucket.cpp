/*
 * Turns a tile's line features into packed vertices, triangles and draw segments, and keeps each
 * layer's paint values beside them. Features enter through insertFeature, which sends their lines
 * to addGeometry and then passes the new vertex count to the binders. addGeometry trims repeated
 * ends, gathers the options and hands the points to a LineGeometryBuilder, which makes its
 * vertices with packLineVertex. A line too long for one segment is halved, and one reaching too
 * far for the packed position is first cut into pieces. At query time queryRadius reads the
 * binders and paint values back.
 */
#include <vdr/renderer/buckets/line_bucket.hpp>

#include <vdr/gfx/geometry_too_long_exception.hpp>
#include <vdr/renderer/buckets/bucket_binder_util.hpp>
#include <vdr/renderer/buckets/line_geometry_builder.hpp>
#include <vdr/renderer/buckets/queried_properties.hpp>
#include <vdr/style/layers/generated/line_layer_properties.hpp>
#include <vdr/style/render_layer_base.hpp>
#include <vdr/util/logging.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace vdr {

namespace {

// round(63 e) + 128 within a byte; NaN, which only degenerate joins make, packs as 0.
std::uint8_t packExtrude(double e) {
    // An extrude of 1 packs as 191, -1 as 65 and 2 as 254, so lengths a little over 2 reach the
    // clamp at 255.
    const double v = std::round(63 * e) + 128;
    // Negated so that NaN, which fails the comparison, takes this branch along with the negative
    // values.
    if (!(v >= 0)) {
        return 0;
    }
    return v > 255 ? 255 : std::uint8_t(v);
}

// A missing value, or one of a type not handled here, counts as 0.
double clipValue(const FeatureValue* value) {
    if (!value) {
        return 0;
    }
    if (const auto* d = value->getIf<double>()) {
        return *d;
    }
    if (const auto* i = value->getIf<std::int64_t>()) {
        return double(*i);
    }
    if (const auto* u = value->getIf<std::uint64_t>()) {
        return double(*u);
    }
    return 0;
}

// Shared by the line buckets of all threads; the atomic exchange lets one of them win, so the
// warning is logged once per process.
std::atomic<bool> invalidGeometryLogged{false};

// Measures points[first, end); a range of fewer than two points gives 0.
double pathLength(const TilePointList& points, std::size_t first, std::size_t end) {
    double length = 0;
    for (std::size_t i = first; i + 1 < end; ++i)
        length += std::hypot(double(points[i + 1].x) - points[i].x, double(points[i + 1].y) - points[i].y);
    return length;
}

// The progress range of the part from..to (distances along the whole line of
// length total), so that progress keeps its place along the whole line.
LineGeometryOptions::Clip partOfClip(const LineGeometryOptions::Clip& whole, double total, double from, double to) {
    // Without length there is nothing to divide by, so the part takes the whole range; the negated
    // test also catches NaN.
    if (!(total > 0))
        return {whole.start, whole.end, to - from};
    // A clip of 0.2 to 0.6 over a length of 100 gives the part from 25 to 50 the range 0.3 to 0.4
    // and the length 25.
    const double range = whole.end - whole.start;
    return {whole.start + range * from / total, whole.start + range * to / total, to - from};
}

// A part of a line or ring drawn as an open line of its own: a ring's parts
// end butt, since the ring has no ends.
LineGeometryOptions openPart(const LineGeometryOptions& options) {
    LineGeometryOptions part = options;
    part.featureType = FeatureGeometryType::LineString;
    if (options.featureType == FeatureGeometryType::Polygon)
        part.beginCap = part.endCap = style::LineCapType::Butt;
    return part;
}

// A line whose vertices 16-bit indices cannot address in one segment (a long
// recorded track, say) is drawn as two halves meeting at its middle point,
// each halved again as needed, butt where they meet.
template <typename Builder>
void addLineInParts(Builder& builder, const TilePointList& line, const LineGeometryOptions& options) {
    try {
        // When addLine fails it takes its vertices back before it throws, so the halves can go to
        // the same builder as if it had not run.
        builder.addLine(line, options);
        return;
    } catch (const gfx::GeometryTooLongException&) {
        // From four points up, both halves are shorter than the line, so the recursion ends; below
        // that the exception goes on to the caller.
        if (line.size() < 4)
            throw;
    }
    const std::size_t middle = line.size() / 2;
    // The middle point belongs to both halves so that no gap opens: five points give 0 to 2 and 2
    // to 4.
    const TilePointList halves[2] = {TilePointList(line.begin(), line.begin() + std::ptrdiff_t(middle) + 1),
                                     TilePointList(line.begin() + std::ptrdiff_t(middle), line.end())};
    const double split = pathLength(halves[0], 0, halves[0].size());
    const double total = split + pathLength(halves[1], 0, halves[1].size());
    for (int h = 0; h < 2; ++h) {
        // openPart leaves the outer caps of an open line as they are, so just the end at the cut
        // is changed below.
        LineGeometryOptions part = openPart(options);
        (h == 0 ? part.endCap : part.beginCap) = style::LineCapType::Butt;
        if (options.clip)
            part.clip =
                h == 0 ? partOfClip(*options.clip, total, 0, split) : partOfClip(*options.clip, total, split, total);
        addLineInParts(builder, halves[h], part);
    }
}

// The reach of a position packed doubled into a signed 16-bit component.
constexpr int lowestPackable = -16384;
// Doubled and with the flag bit added, 16383 becomes 32767, while -16384 doubled is -32768:
// together exactly the signed 16-bit range.
constexpr int highestPackable = 16383;

bool packable(const TilePoint& point) {
    return point.x >= lowestPackable && point.x <= highestPackable && point.y >= lowestPackable &&
           point.y <= highestPackable;
}

// A run of points drawn as an open line, with the distances that place its share of the clip
// range.
struct PackablePiece {
    TilePointList points;
    double startDistance = 0;  // along the whole line, to the piece's first point
    double endDistance = 0;
};

// The runs of points[first, len) within packable reach, each segment cut at the
// edge of the reach (Liang-Barsky). A ring is walked from a point out of reach
// and back to it, so that no piece ends where the ring only closes.
std::vector<PackablePiece> packablePieces(const TilePointList& points, std::size_t first, std::size_t len, bool ring) {
    std::vector<PackablePiece> pieces;
    PackablePiece current;
    const auto finish = [&] {
        // A lone point, left when a segment merely touches the edge of the reach, makes no line
        // and is dropped.
        if (current.points.size() >= 2)
            pieces.push_back(std::move(current));
        current = PackablePiece();
    };
    TilePointList walk(points.begin() + std::ptrdiff_t(first), points.begin() + std::ptrdiff_t(len));
    if (ring) {
        // The closing repeat is removed before the rotation, or it would end up as a duplicate in
        // the middle; the new first point is then appended to close the ring again.
        if (walk.front() == walk.back())
            walk.pop_back();
        // addGeometry comes here just when some point is out of reach, so one is found.
        const auto out = std::find_if_not(walk.begin(), walk.end(), packable);
        std::rotate(walk.begin(), out, walk.end());
        walk.push_back(walk.front());
    }
    double distance = 0;
    for (std::size_t i = 0; i + 1 < walk.size(); ++i) {
        const double x0 = walk[i].x, y0 = walk[i].y;
        const double dx = double(walk[i + 1].x) - x0, dy = double(walk[i + 1].y) - y0;
        const double length = std::hypot(dx, dy);
        // t0 and t1 bound the visible share of the segment. From x 0 to 32766, with y in reach,
        // the right edge gives 16383 / 32766, so t1 becomes 0.5 and the piece ends at x 16383.
        double t0 = 0, t1 = 1;
        bool visible = true;
        const std::pair<double, double> edges[] = {{-dx, x0 - lowestPackable},
                                                   {dx, highestPackable - x0},
                                                   {-dy, y0 - lowestPackable},
                                                   {dy, highestPackable - y0}};
        for (const auto& [p, q] : edges) {
            // A segment parallel to this edge lies wholly on one side of it, and there is no
            // crossing to divide out.
            if (p == 0) {
                visible = visible && q >= 0;
            } else if (p < 0) {
                t0 = std::max(t0, q / p);
            } else {
                t1 = std::min(t1, q / p);
            }
        }
        if (!visible || t0 > t1) {
            finish();
            // The hidden length still counts, so that later pieces keep their place along the
            // line.
            distance += length;
            continue;
        }
        const auto pointAt = [&](double t) {
            const auto coordinate = [](double v) {
                // Rounding in t may put a crossing slightly past the edge, so the value is clamped
                // before the narrowing cast.
                return std::int16_t(std::lround(std::clamp(v, double(lowestPackable), double(highestPackable))));
            };
            return TilePoint(coordinate(x0 + t * dx), coordinate(y0 + t * dy));
        };
        if (t0 > 0)
            finish();
        if (current.points.empty()) {
            current.points.push_back(pointAt(t0));
            current.startDistance = distance + t0 * length;
        }
        const TilePoint last = pointAt(t1);
        // A short step can round to the point already stored; such repeats are left out.
        if (last != current.points.back())
            current.points.push_back(last);
        current.endDistance = distance + t1 * length;
        if (t1 < 1)
            finish();
        distance += length;
    }
    finish();
    return pieces;
}

}  // namespace

LineVertex packLineVertex(TilePoint point, double extrudeX, double extrudeY, bool round, bool up, std::int8_t direction,
                          std::int32_t lineDistance) {
    LineVertex v;
    // Doubling frees the low bit for the flag: x 100 with round set is stored as 201.
    v.posNormal = {std::int16_t(point.x * 2 + (round ? 1 : 0)), std::int16_t(point.y * 2 + (up ? 1 : 0))};
    const std::uint8_t directionCode = direction < 0 ? 0 : direction == 0 ? 1 : 2;
    // The third byte holds the low 6 bits of the distance above the 2-bit direction code, the
    // fourth byte the next 8 bits. Distance 1000 with direction 1 gives 162 and 15; reading back,
    // 15 * 64 plus 162 / 4 in whole numbers is 1000.
    v.data = {packExtrude(extrudeX), packExtrude(extrudeY),
              std::uint8_t(((std::uint32_t(lineDistance) * 4) & 0xFF) | directionCode),
              std::uint8_t((std::uint32_t(lineDistance) >> 6) & 0xFF)};
    return v;
}

LineBucket::LineBucket(LineLayoutValues layout_, const LayerPropertiesByID& layers, float zoom_,
                       std::uint32_t overscaling_)
    : layout(std::move(layout_)), zoom(zoom_), overscaling(overscaling_) {
    for (const auto& [id, snapshot] : layers) {
        // No run-time check backs this cast; it rests on the caller passing line layers alone.
        auto line = std::static_pointer_cast<const style::LineLayerProperties>(snapshot);
        const auto& paint = line->evaluated;
        LineBinders set;
        set.lineBlur = makePaintValueBinder(paint.lineBlur, 0.0f, zoom);
        set.lineColor = makePaintValueBinder(paint.lineColor, Color{0, 0, 0, 1}, zoom);
        set.lineFloorwidth = makePaintValueBinder(paint.lineFloorwidth, 1.0f, zoom);
        set.lineGapWidth = makePaintValueBinder(paint.lineGapWidth, 0.0f, zoom);
        set.lineOffset = makePaintValueBinder(paint.lineOffset, 0.0f, zoom);
        set.lineOpacity = makePaintValueBinder(paint.lineOpacity, 1.0f, zoom);
        set.linePattern = makePatternBinder(paint.linePattern, zoom);
        set.lineWidth = makePaintValueBinder(paint.lineWidth, 1.0f, zoom);
        binders.emplace(id, std::move(set));
        properties.emplace(id, std::move(line));
    }
}

LineBucket::~LineBucket() {
    vertices->release();
}

void LineBucket::insertFeature(const TileDataFeature& feature, const GeometryCollection& geometry,
                               const ImagePositions& patternPositions, const PatternLayerMap& patterns,
                               std::size_t featureIndex, const CanonicalTileID& canonical) {
    for (const TilePointList& line : geometry) {
        addGeometry(line, feature, canonical);
    }
    // Runs after the lines are added, since the vertex count passed here has to include this
    // feature's vertices.
    for (const auto& [id, set] : binders) {
        populateBinderSet(set, feature, vertices->elements(), featureIndex, patternPositions,
                          patternDependencyFor(patterns, id), canonical);
    }
}

void LineBucket::addGeometry(const TilePointList& line, const TileDataFeature& feature,
                             const CanonicalTileID& canonical) {
    const FeatureGeometryType type = feature.getType();
    const std::size_t minimum = type == FeatureGeometryType::Polygon ? 3 : 2;
    std::size_t len = line.size();
    while (len >= 2 && line[len - 1] == line[len - 2]) {
        --len;
    }
    std::size_t first = 0;
    while (first + 1 < len && line[first] == line[first + 1]) {
        ++first;
    }
    if (len < minimum) {
        // A line that became too short by losing repeated points is dropped in silence; the
        // warning is for input too short to begin with.
        if (line.size() < minimum && !invalidGeometryLogged.exchange(true)) {
            Logger::record(LogSeverity::Warning, LogEvent::General, "Invalid geometry in line layer");
        }
        return;
    }

    LineGeometryOptions options;
    options.featureType = type;
    // Looked up in place under keys made once: a line pays no string and no value copy. A default
    // lookup may reuse its slot, so the first value is read before the second lookup.
    static const std::string clipStartKey = "ostrel_clip_start";
    static const std::string clipEndKey = "ostrel_clip_end";
    const FeatureValue* clipStart = feature.findValue(clipStartKey);
    const bool hasClipStart = clipStart != nullptr;
    const double clipStartValue = clipValue(clipStart);
    const FeatureValue* clipEnd = feature.findValue(clipEndKey);
    double total = 0;
    // Progress needs both ends of the clip. The total is measured between the trimmed ends because
    // the builder trims the same way before it counts distance.
    if (hasClipStart && clipEnd) {
        total = pathLength(line, first, len);
        options.clip = LineGeometryOptions::Clip{clipStartValue, clipValue(clipEnd), total};
    }
    if (const auto* expression = layout.lineJoin.expression()) {
        options.join =
            expression->evaluate(style::EvaluationContext(zoom, &feature, &canonical), style::LineJoinType::Miter);
    } else {
        options.join = layout.lineJoin.constantOr(style::LineJoinType::Miter);
    }
    options.beginCap = layout.lineCap;
    options.endCap = type == FeatureGeometryType::Polygon ? style::LineCapType::Butt : layout.lineCap;
    options.roundLimit = layout.lineRoundLimit;
    options.overscaling = overscaling;
    options.miterLimit = options.join == style::LineJoinType::Bevel ? 1.05f : layout.lineMiterLimit;

    // The builder works on the bucket's own vertices, segments and triangles, so successive lines
    // append to the same buffers and may share the last segment.
    LineGeometryBuilder builder(
        *vertices, packLineVertex, segments,
        [](std::size_t vertexOffset, std::size_t indexOffset) {
            DrawSegment segment;
            segment.vertexOffset = std::uint32_t(vertexOffset);
            segment.indexOffset = std::uint32_t(indexOffset);
            return segment;
        },
        [](DrawSegment& segment) -> DrawSegment& { return segment; }, *triangles);
    // The untrimmed line can be passed on, as the builder drops repeated ends itself.
    if (std::all_of(line.begin() + std::ptrdiff_t(first), line.begin() + std::ptrdiff_t(len), packable)) {
        addLineInParts(builder, line, options);
        return;
    }
    // Positions are packed doubled into 16 bits: a line reaching farther than
    // that (a tile buffer of a whole tile, say) would wrap across the tile.
    // Its parts within reach are drawn instead; the rest lies at least a tile
    // beyond the tile's edge, where nothing of it shows.
    LineGeometryOptions pieceOptions = openPart(options);
    for (const auto& piece : packablePieces(line, first, len, type == FeatureGeometryType::Polygon)) {
        // The builder starts its distance at 0 for each piece, so the piece needs its own share of
        // the clip to keep the progress continuous.
        if (options.clip)
            pieceOptions.clip = partOfClip(*options.clip, total, piece.startDistance, piece.endDistance);
        addLineInParts(builder, piece.points, pieceOptions);
    }
}

void LineBucket::updateFeatureStates(const FeatureStates& states, const TileDataLayer& layer,
                                     const std::string& layerID, const ImagePositions& patternPositions) {
    updateBucketFeatureStates(binders, uploaded, *vertices, layerID, states, layer, patternPositions);
}

void LineBucket::upload(gfx::UploadPass&) {
    // The flag is all that changes here; updateFeatureStates passes it on.
    uploaded = true;
}

bool LineBucket::hasGeometry() const {
    return !segments.empty();
}

float LineBucket::queryRadius(const RenderLayerBase& layer) const {
    const auto* current = queriedProperties(layer, properties);
    // Without properties for the layer the radius is 0.
    if (!current) {
        return 0;
    }
    const auto& paint = current->evaluated;
    auto set = binders.find(layer.baseImpl->id);
    const bool has = set != binders.end();
    const float offset = largestValue(has ? set->second.lineOffset.get() : nullptr, paint.lineOffset, 0);
    const float width = largestValue(has ? set->second.lineWidth.get() : nullptr, paint.lineWidth, 1);
    const float gap = largestValue(has ? set->second.lineGapWidth.get() : nullptr, paint.lineGapWidth, 0);
    const auto& translate = paint.lineTranslate;
    // A gap splits the line into two strokes, so the reach is half the gap plus a full width.
    // Offset 3, width 4, gap 6 and translate (3, 4) give 3 + 7 + 5 = 15; without the gap it is 3 +
    // 2 + 5 = 10.
    return std::fabs(offset) + (gap == 0 ? width : 2 * width + gap) * 0.5f +
           std::sqrt(translate[0] * translate[0] + translate[1] * translate[1]);
}

}  // namespace vdr
