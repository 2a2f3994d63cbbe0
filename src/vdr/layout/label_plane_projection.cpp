/*
 * Lays out the glyphs of line labels for the current camera and writes their dynamic vertices.
 * reprojectLineSymbols builds two matrices, one into the label plane and one from there to clip
 * space, then handles the symbols in order. For each visible one, placeGlyphsAlongLine fits the
 * end glyphs, checks reading direction and places the rest through placeGlyphOnLine, which walks
 * the projected line from the anchor. A label that fails is hidden with the same number of
 * vertices, so the buffer stays in step with the glyphs. Symbol order matters, because a vertical
 * label depends on the result of the one before it.
 */
#include <vdr/layout/label_plane_projection.hpp>

#include <vdr/util/transform_state.hpp>

#include <cmath>
#include <limits>
#include <numbers>

namespace vdr {

namespace {

constexpr float pi = std::numbers::pi_v<float>;

PlanePoint sub(const PlanePoint& a, const PlanePoint& b) {
    return {a.x - b.x, a.y - b.y};
}
PlanePoint add(const PlanePoint& a, const PlanePoint& b) {
    return {a.x + b.x, a.y + b.y};
}
PlanePoint mul(const PlanePoint& a, float s) {
    return {a.x * s, a.y * s};
}
float length(const PlanePoint& a) {
    return std::sqrt(a.x * a.x + a.y * a.y);
}
PlanePoint toPlane(const TilePoint& p) {
    return {float(p.x), float(p.y)};
}

// Bit flags: a symbol that supports both modes has both bits set.
constexpr std::uint8_t horizontalMode = 1;
constexpr std::uint8_t verticalMode = 2;

// Takes two points in clip space, where y points up, and returns nothing when the label can stay
// as it is. The aspect ratio makes the two axes comparable: in an 800 by 400 viewport, differences
// of 0.3 in x and 0.5 in y are 120 and 100 pixels, and 0.5 > 0.3 * 2 is false, so the label stays
// horizontal.
std::optional<LineFitResult> orientationCheck(std::uint8_t writingModes, const PlanePoint& a, const PlanePoint& b,
                                              float aspectRatio) {
    if (writingModes == (horizontalMode | verticalMode)) {
        if (std::abs(b.y - a.y) > std::abs(b.x - a.x) * aspectRatio)
            return LineFitResult::UseVertical;
    }
    // Vertical text has to run from top to bottom, other text from left to right. A label with
    // both modes that was not steep enough above takes the left to right test.
    if (writingModes == verticalMode) {
        if (a.y < b.y)
            return LineFitResult::NeedsFlip;
    } else if (a.x > b.x) {
        return LineFitResult::NeedsFlip;
    }
    return std::nullopt;
}

}  // namespace

mat4 labelPlaneMatrix(const mat4& tileMatrix, bool pitchWithMap, bool rotateWithMap, const TransformState& state,
                      float pixelsToTileUnits) {
    mat4 m;
    identityMat4(m);
    // Pitched labels stay in the map plane, so tileMatrix is not applied here; glyphPlaneMatrix
    // applies it later. The bearing is added when the label should not turn with the map.
    if (pitchWithMap) {
        scaleMat4(m, m, 1.0 / pixelsToTileUnits, 1.0 / pixelsToTileUnits, 1);
        if (!rotateWithMap)
            rotateZMat4(m, m, state.getBearing());
    } else {
        // The steps act on a point in reverse order: tileMatrix first, then the shift, then the
        // scale. In an 800 by 400 viewport the clip point (-1, 1) becomes pixel (0, 0), and (0, 0)
        // becomes (400, 200).
        const Size size = state.getSize();
        scaleMat4(m, m, size.width * 0.5, -(size.height * 0.5), 1);
        translateMat4(m, m, 1, -1, 0);
        multiplyMat4(m, m, tileMatrix);
    }
    return m;
}

mat4 glyphPlaneMatrix(const mat4& tileMatrix, bool pitchWithMap, bool rotateWithMap, const TransformState& state,
                      float pixelsToTileUnits) {
    mat4 m;
    // Undoes the label plane's scale and rotation before applying tileMatrix, so both functions
    // must be given the same flags and pixelsToTileUnits.
    if (pitchWithMap) {
        m = tileMatrix;
        scaleMat4(m, m, pixelsToTileUnits, pixelsToTileUnits, 1);
        if (!rotateWithMap)
            rotateZMat4(m, m, -state.getBearing());
    } else {
        // tileMatrix is not needed, as these points are already projected: this maps pixels back
        // to clip space, with (0, 0) going to (-1, 1).
        const Size size = state.getSize();
        identityMat4(m);
        scaleMat4(m, m, 1, -1, 1);
        translateMat4(m, m, -1, -1, 0);
        scaleMat4(m, m, 2.0 / size.width, 2.0 / size.height, 1);
    }
    return m;
}

// Divides by w for perspective. Callers that may meet a point behind the camera must check that w
// is positive before using the point.
PlaneProjection projectToPlane(const PlanePoint& point, const mat4& matrix) {
    vec4 p{point.x, point.y, 0, 1};
    transformVec4(p, p, matrix);
    return {{float(p[0] / p[3]), float(p[1] / p[3])}, float(p[3])};
}

// featureConstant wins over zoomConstant. Otherwise the symbol's two sizes are interpolated: 12
// and 18 with t = 0.5 give 15.
float sizeForSymbol(const SizeAtZoom& size, const PlacedSymbol& symbol) {
    if (size.featureConstant)
        return size.size;
    if (size.zoomConstant)
        return symbol.lowerSize;
    return symbol.lowerSize + size.t * (symbol.upperSize - symbol.lowerSize);
}

// The four corners of a glyph's quad share one position and angle.
void pushGlyphVertices(const PlanePoint& point, float angle, std::vector<SymbolDynamicVertex>& vertices) {
    const SymbolDynamicVertex v{point.x, point.y, angle};
    vertices.insert(vertices.end(), 4, v);
}

// Hidden glyphs still take four vertices each, at minus infinity, so the glyphs after them keep
// their places in the buffer.
void hideGlyphVertices(std::size_t glyphCount, std::vector<SymbolDynamicVertex>& vertices) {
    if (vertices.empty())
        vertices.reserve(4 * glyphCount);
    constexpr float hidden = -std::numeric_limits<float>::infinity();
    vertices.insert(vertices.end(), 4 * glyphCount, SymbolDynamicVertex{hidden, hidden, 0});
}

PlanePoint truncatedSegmentPoint(const PlanePoint& previousTilePoint, const PlanePoint& currentTilePoint,
                                 const PlanePoint& previousProjected, float minimumLength, const mat4& matrix) {
    // The helper point lies one tile unit from the previous point on the side away from the
    // current one, which keeps it clear of the vertex behind the camera. The direction from its
    // projection to previousProjected is then extended by minimumLength.
    PlanePoint d = sub(previousTilePoint, currentTilePoint);
    const float dl = length(d);
    if (dl != 0)
        d = mul(d, 1 / dl);
    const PlanePoint q = projectToPlane(add(previousTilePoint, d), matrix).point;
    const PlanePoint s = sub(previousProjected, q);
    return add(previousProjected, mul(s, minimumLength / length(s)));
}

// Walks from the anchor, vertex by vertex, until the glyph's distance is covered, measuring in the
// label plane. Returns nothing when the line ends first.
std::optional<GlyphOnLine> placeGlyphOnLine(float offsetX, float lineOffsetX, float lineOffsetY, bool flip,
                                            const PlanePoint& projectedAnchor, const PlanePoint& tileAnchor,
                                            std::uint32_t anchorSegment, const TilePointList& line,
                                            const std::vector<float>& tileDistances, const mat4& matrix,
                                            bool withTileDistance) {
    // Flipping reverses the walk, so the line offset changes sign with it. With offsetX 10 and
    // lineOffsetX 3, a flipped glyph walks 7 backwards, an unflipped one 13 forwards.
    const float combined = flip ? offsetX - lineOffsetX : offsetX + lineOffsetX;
    int dir = combined > 0 ? 1 : -1;
    float angle = 0;
    if (flip) {
        dir = -dir;
        angle = pi;
    }
    // Walking backwards reverses the segment's measured direction, and half a turn restores it.
    // For a flipped label the two half turns cancel, so its glyphs face against the line's point
    // order.
    if (dir < 0)
        angle += pi;

    // Chosen so that the first step lands on the end of the anchor's segment that lies in the
    // walking direction.
    const std::int64_t start = dir > 0 ? std::int64_t(anchorSegment) : std::int64_t(anchorSegment) + 1;
    std::int64_t index = start;
    PlanePoint current = projectedAnchor;
    PlanePoint prev = projectedAnchor;
    float walked = 0;
    float last = 0;
    const float target = std::abs(combined);
    // walked covers the finished segments and last the current one. The test lets even a target of
    // 0 take one step, and on leaving, last is above zero, so the division below works. Projected
    // segments of 30 and 40 with target 50 stop in the second, with t = (50 - 30) / 40 = 0.5.
    while (walked + last <= target) {
        index += dir;
        if (index < 0 || index >= std::int64_t(line.size()))
            return std::nullopt;
        prev = current;
        const PlaneProjection q = projectToPlane(toPlane(line[std::size_t(index)]), matrix);
        if (q.w > 0) {
            current = q.point;
        } else {
            const PlanePoint from = walked == 0 ? tileAnchor : toPlane(line[std::size_t(index - dir)]);
            // The substitute reaches one unit past the remaining distance, so the walk ends on
            // this segment and does not continue from an invented point.
            current = truncatedSegmentPoint(from, toPlane(line[std::size_t(index)]), prev, target - walked + 1, matrix);
        }
        walked += last;
        last = length(sub(current, prev));
    }

    const float t = (target - walked) / last;
    const PlanePoint d = sub(current, prev);
    const PlanePoint normal{-d.y, d.x};
    GlyphOnLine glyph;
    // Multiplying by dir keeps the sideways shift on the same side of the line whichever way the
    // walk went.
    glyph.point = add(add(prev, mul(d, t)), mul(normal, lineOffsetY * float(dir) / length(d)));
    glyph.angle = angle + std::atan2(d.y, d.x);
    if (withTileDistance) {
        const std::int64_t previous = index - dir;
        GlyphTileDistance distance;
        // Zero while the glyph is still on the anchor's own segment, where no vertex has been
        // passed.
        distance.previousTileDistance =
            (previous == start || previous < 0 || previous >= std::int64_t(tileDistances.size()))
                ? 0.0f
                : tileDistances[std::size_t(previous)];
        distance.lastSegmentScreenDistance = target - walked;
        glyph.tileDistance = distance;
    }
    return glyph;
}

// Placing the outermost glyphs first shows whether the label has room before the inner ones are
// computed. A missing end, or a symbol without glyphs, gives no result.
std::optional<std::pair<GlyphOnLine, GlyphOnLine>> fitLabelEnds(float fontScale, float lineOffsetX, float lineOffsetY,
                                                                bool flip, const PlanePoint& projectedAnchor,
                                                                const PlanePoint& tileAnchor,
                                                                const PlacedSymbol& symbol, const mat4& matrix,
                                                                bool withTileDistance) {
    if (symbol.glyphOffsets.empty())
        return std::nullopt;
    auto first =
        placeGlyphOnLine(symbol.glyphOffsets.front() * fontScale, lineOffsetX, lineOffsetY, flip, projectedAnchor,
                         tileAnchor, symbol.segment, symbol.line, symbol.tileDistances, matrix, withTileDistance);
    if (!first)
        return std::nullopt;
    auto last =
        placeGlyphOnLine(symbol.glyphOffsets.back() * fontScale, lineOffsetX, lineOffsetY, flip, projectedAnchor,
                         tileAnchor, symbol.segment, symbol.line, symbol.tileDistances, matrix, withTileDistance);
    if (!last)
        return std::nullopt;
    return std::make_pair(*first, *last);
}

// Vertices are appended only on the way to Fits. The other results return before touching the
// buffer, so the caller can retry flipped or hide the label without removing anything.
LineFitResult placeGlyphsAlongLine(const PlacedSymbol& symbol, float fontSize, bool flip, bool keepUpright,
                                   const mat4& tileMatrix, const mat4& labelPlane, const mat4& glyphPlane,
                                   std::vector<SymbolDynamicVertex>& vertices, const PlanePoint& projectedAnchor,
                                   float aspectRatio) {
    // Glyph and line offsets are scaled by the font size relative to 24, so size 12 halves them.
    const float fontScale = fontSize / 24.0f;
    const float lineOffsetX = symbol.lineOffset[0] * fontScale;
    const float lineOffsetY = symbol.lineOffset[1] * fontScale;
    const PlanePoint tileAnchor{symbol.anchorPoint[0], symbol.anchorPoint[1]};
    const std::size_t glyphCount = symbol.glyphOffsets.size();

    // Absent for a glyph that does not fit: it is drawn hidden.
    std::vector<std::optional<GlyphOnLine>> glyphs;
    if (glyphCount >= 2) {
        auto ends = fitLabelEnds(fontScale, lineOffsetX, lineOffsetY, flip, projectedAnchor, tileAnchor, symbol,
                                 labelPlane, false);
        if (!ends)
            return LineFitResult::NoRoom;
        // The flipped attempt skips this check and so cannot ask for another flip.
        if (keepUpright && !flip) {
            const PlanePoint a = projectToPlane(ends->first.point, glyphPlane).point;
            const PlanePoint b = projectToPlane(ends->second.point, glyphPlane).point;
            if (auto r = orientationCheck(symbol.writingModes, a, b, aspectRatio))
                return *r;
        }
        glyphs.reserve(glyphCount);
        glyphs.emplace_back(ends->first);
        // The end glyphs are already placed. An inner one that finds no place stays empty in the
        // list and keeps its position.
        for (std::size_t i = 1; i + 1 < glyphCount; ++i) {
            glyphs.push_back(placeGlyphOnLine(symbol.glyphOffsets[i] * fontScale, lineOffsetX, lineOffsetY, flip,
                                              projectedAnchor, tileAnchor, symbol.segment, symbol.line,
                                              symbol.tileDistances, labelPlane, false));
        }
        glyphs.emplace_back(ends->second);
    } else if (glyphCount == 1) {
        // A single glyph has no second end to compare with, so the direction comes from the anchor
        // and the next line vertex, if there is one.
        if (keepUpright && !flip && std::size_t(symbol.segment) + 1 < symbol.line.size()) {
            const PlanePoint a = projectToPlane(tileAnchor, tileMatrix).point;
            const PlanePoint e = toPlane(symbol.line[symbol.segment + 1]);
            const PlaneProjection q = projectToPlane(e, tileMatrix);
            // A length of 1 is enough, as only the direction matters to the check.
            const PlanePoint b = q.w > 0 ? q.point : truncatedSegmentPoint(tileAnchor, e, a, 1, tileMatrix);
            if (auto r = orientationCheck(symbol.writingModes, a, b, aspectRatio))
                return *r;
        }
        auto glyph =
            placeGlyphOnLine(symbol.glyphOffsets[0] * fontScale, lineOffsetX, lineOffsetY, flip, projectedAnchor,
                             tileAnchor, symbol.segment, symbol.line, symbol.tileDistances, labelPlane, false);
        if (!glyph)
            return LineFitResult::NoRoom;
        glyphs.emplace_back(*glyph);
    }

    if (vertices.empty())
        vertices.reserve(4 * glyphs.size());
    for (const auto& glyph : glyphs) {
        if (glyph)
            pushGlyphVertices(glyph->point, glyph->angle, vertices);
        else
            hideGlyphVertices(1, vertices);
    }
    return LineFitResult::Fits;
}

void reprojectLineSymbols(std::vector<SymbolDynamicVertex>& vertices, const std::vector<PlacedSymbol>& symbols,
                          const mat4& tileMatrix, bool pitchWithMap, bool rotateWithMap, bool keepUpright,
                          std::uint8_t tileCanonicalZ, const SizeAtZoom& size, const TransformState& state) {
    const double zoom = state.getZoom();
    // A tile spans 8192 units and 512 pixels at its own zoom. At zoom 15 a tile of zoom 14 is
    // drawn twice as large, giving 8192 / 1024 = 8 units per pixel.
    const float pixelsToTileUnits = float(8192.0 / (std::pow(2.0, zoom - tileCanonicalZ) * 512.0));
    const mat4 labelPlane = labelPlaneMatrix(tileMatrix, pitchWithMap, rotateWithMap, state, pixelsToTileUnits);
    const mat4 glyphPlane = glyphPlaneMatrix(tileMatrix, pitchWithMap, rotateWithMap, state, pixelsToTileUnits);
    const Size viewport = state.getSize();
    // Extends the visible range by 256 pixels on each side: for a width of 1024 the limit is 1.5
    // in clip units.
    const double xBand = 2.0 * 256.0 / viewport.width + 1;
    const double yBand = 2.0 * 256.0 / viewport.height + 1;
    const float aspectRatio = float(viewport.width) / float(viewport.height);
    const float cameraToCenter = state.getCameraToCenterDistance();

    vertices.clear();
    // Set when the symbol just tried asked for its vertical form. A vertical-only symbol is drawn
    // only in that case, so it has to follow its horizontal counterpart in the list.
    bool useVertical = false;
    for (const PlacedSymbol& symbol : symbols) {
        const std::size_t glyphCount = symbol.glyphOffsets.size();
        if (symbol.hidden || (symbol.writingModes == verticalMode && !useVertical)) {
            hideGlyphVertices(glyphCount, vertices);
            continue;
        }
        vec4 p{symbol.anchorPoint[0], symbol.anchorPoint[1], 0, 1};
        transformVec4(p, p, tileMatrix);
        const double x = p[0] / p[3];
        const double y = p[1] / p[3];
        if (x < -xBand || x > xBand || y < -yBand || y > yBand) {
            hideGlyphVertices(glyphCount, vertices);
            useVertical = false;
            continue;
        }
        // Equals 1 where w matches the camera's distance to the centre. At twice that distance it
        // is 1.5, so size 24 becomes 16 for a viewport label and 36 for a pitched one.
        const float ratio = float(0.5 + 0.5 * p[3] / cameraToCenter);
        const float fontSize = sizeForSymbol(size, symbol);
        const float pitched = pitchWithMap ? fontSize * ratio : fontSize / ratio;
        const PlanePoint anchor = projectToPlane({symbol.anchorPoint[0], symbol.anchorPoint[1]}, labelPlane).point;
        LineFitResult r = placeGlyphsAlongLine(symbol, pitched, false, keepUpright, tileMatrix, labelPlane, glyphPlane,
                                               vertices, anchor, aspectRatio);
        // UseVertical hides this symbol too, since the vertical one that follows takes its place.
        bool hide = r == LineFitResult::NoRoom || r == LineFitResult::UseVertical;
        if (r == LineFitResult::NeedsFlip) {
            hide = placeGlyphsAlongLine(symbol, pitched, true, keepUpright, tileMatrix, labelPlane, glyphPlane,
                                        vertices, anchor, aspectRatio) == LineFitResult::NoRoom;
        }
        if (hide)
            hideGlyphVertices(glyphCount, vertices);
        // Uses the first attempt's result, because a flipped attempt never returns UseVertical.
        useVertical = r == LineFitResult::UseVertical;
    }
}

}  // namespace vdr
