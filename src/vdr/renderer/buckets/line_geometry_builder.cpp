/*
 * Tessellates one line or ring at a time into a strip of triangles along its points. addLine walks
 * the points, picks a join or cap from the angle between neighbouring segments, and emits vertices
 * through addVertexPair and addFanVertex. Both use addTriangleFor, which links a new vertex to the
 * two held in e1 and e2 as offsets from startVertex. The running distance is shared by these
 * methods and stored with the vertices. Triangles are collected aside and copied to the index
 * buffer at the end, once the line is known to fit a segment; otherwise its vertices are removed
 * and an exception is thrown.
 */
#include <vdr/renderer/buckets/line_geometry_builder.hpp>

#include <vdr/gfx/geometry_too_long_exception.hpp>

#include <cmath>
#include <limits>
#include <numbers>

namespace vdr {

namespace {

using style::LineCapType;
using style::LineJoinType;

struct Vec {
    double x = 0;
    double y = 0;
};

Vec operator+(Vec a, Vec b) {
    return {a.x + b.x, a.y + b.y};
}
Vec operator-(Vec a, Vec b) {
    return {a.x - b.x, a.y - b.y};
}
Vec operator*(Vec a, double s) {
    return {a.x * s, a.y * s};
}
Vec operator-(Vec a) {
    return {-a.x, -a.y};
}
double dot(Vec a, Vec b) {
    return a.x * b.x + a.y * b.y;
}
double length(Vec a) {
    return std::sqrt(a.x * a.x + a.y * a.y);
}
// A quarter turn: (1, 0) becomes (0, 1). addLine makes its segment normals this way, and
// addVertexPair relies on it to get the line's direction back from a normal.
Vec perp(Vec a) {
    return {-a.y, a.x};
}
Vec unit(Vec a) {
    const double l = length(a);
    // A zero vector stays zero instead of becoming NaN; addLine needs this where a line doubles
    // back and its two normals cancel out.
    return l == 0 ? a : Vec{a.x / l, a.y / l};
}
Vec vec(TilePoint p) {
    return {double(p.x), double(p.y)};
}
// The sign tells which way the second vector turns from the first, and so which side of a corner
// is the outer one.
double cross(Vec a, Vec b) {
    return a.x * b.y - a.y * b.x;
}

// Half away from zero, as the corner cuts are specified.
Vec roundedVec(Vec v) {
    return {std::round(v.x), std::round(v.y)};
}

TilePoint roundedPoint(Vec v) {
    return {std::int16_t(std::round(v.x)), std::int16_t(std::round(v.y))};
}

// cos 37.5 degrees, kept at float precision.
const double sharpCornerCosine = double(0.7933533f);
// Below this miter length a corner is so shallow that a bevel join is drawn as a miter.
constexpr double bevelThreshold = 1.05;
// Close to the longest extrude the packed byte can hold, where 2 becomes 254.
constexpr double extrudeLimit = 2;
constexpr double nearParallelLimit = 100;
constexpr double fanStepDegrees = 20;
constexpr double distanceLimit = 16384;
// Full progress, once halved in currentLineDistance, becomes 16383, the most that 14 bits hold.
constexpr double progressScale = 32767;

// The distance from a sharp corner at which extra vertices go. It shrinks as overscaling grows; 0
// is handled apart as it would divide by zero, and above 16 the extra vertices land on the corner
// itself.
double sharpCornerOffset(std::uint32_t overscaling) {
    if (overscaling == 0) {
        return 240;
    }
    if (overscaling <= 16) {
        return double(tileExtent) / (512.0 * overscaling) * 15;
    }
    return 0;
}

}  // namespace

LineGeometryBuilder::LineGeometryBuilder(LineVertexVector& vertices_, MakeVertex makeVertex_,
                                         DrawSegmentList& segments_, MakeSegment makeSegment_, LastSegment lastSegment_,
                                         gfx::IndexVector& indices_)
    : vertices(vertices_),
      makeVertex(std::move(makeVertex_)),
      segments(segments_),
      makeSegment(std::move(makeSegment_)),
      lastSegment(std::move(lastSegment_)),
      indices(indices_) {}

std::int32_t LineGeometryBuilder::currentLineDistance() const {
    double value = distance;
    if (options.clip) {
        // A total of 0 makes the quotient NaN or infinite, and 0 is stored instead. Halfway along
        // a clip from 0.25 to 0.75 the progress is 0.5, stored as 8191.
        const double q = distance / options.clip->totalDistance;
        value = std::isfinite(q) ? (options.clip->start + q * (options.clip->end - options.clip->start)) * progressScale
                                 : 0;
    }
    return std::int32_t(value * 0.5);
}

void LineGeometryBuilder::addTriangleFor(std::int32_t index) {
    e3 = index;
    // A negative index means the strip has just begun or was broken, so its first two vertices
    // make no triangle.
    if (e1 >= 0 && e2 >= 0) {
        triangles.push_back(std::uint32_t(e1));
        triangles.push_back(std::uint32_t(e2));
        triangles.push_back(std::uint32_t(e3));
    }
}

// Adds one vertex on either side of the point. Ends of 0 put them straight across the line;
// positive ends slide them forwards along it and negative ones backwards, in lengths of the
// normal.
void LineGeometryBuilder::addVertexPair(TilePoint point, Normal normal, double endLeft, double endRight, bool round) {
    const std::int32_t lineDistance = currentLineDistance();
    // A fractional or infinite end offset only matters by its sign.
    auto direction = [](double end) -> std::int8_t {
        return std::isnan(end) ? 0 : std::int8_t(std::fmax(-128.0, std::fmin(127.0, std::trunc(end))));
    };

    Vec extrude{normal.x, normal.y};
    if (endLeft != 0) {
        extrude = extrude + Vec{normal.y * endLeft, -normal.x * endLeft};
    }
    vertices.emplaceBack(makeVertex(point, extrude.x, extrude.y, round, false, direction(endLeft), lineDistance));
    addTriangleFor(std::int32_t(vertices.elements() - 1 - startVertex));
    e1 = e2;
    e2 = e3;

    extrude = Vec{-normal.x, -normal.y};
    if (endRight != 0) {
        extrude = extrude + Vec{normal.y * endRight, -normal.x * endRight};
    }
    vertices.emplaceBack(makeVertex(point, extrude.x, extrude.y, round, true, direction(-endRight), lineDistance));
    addTriangleFor(std::int32_t(vertices.elements() - 1 - startVertex));
    e1 = e2;
    e2 = e3;

    // The pair is added twice at one place, first with the long distance and then with 0, so the
    // next segment does not interpolate back from the old value. The inner call finds distance at
    // 0 and goes no deeper. With a clip the stored value is progress, which needs no restart.
    if (!options.clip && distance > distanceLimit) {
        // The line restarts its distance here; later vertices count from 0.
        distance = 0;
        addVertexPair(point, normal, endLeft, endRight, round);
    }
}

// Adds one vertex on the outer side of a corner. The outer one of e1 and e2 moves on to it while
// the other stays on the inner vertex, so the triangles fan out from there.
void LineGeometryBuilder::addFanVertex(TilePoint point, Normal extrude, bool turnsLeft) {
    vertices.emplaceBack(makeVertex(point, extrude.x, extrude.y, false, turnsLeft, 0, currentLineDistance()));
    addTriangleFor(std::int32_t(vertices.elements() - 1 - startVertex));
    if (turnsLeft) {
        e2 = e3;
    } else {
        e1 = e3;
    }
}

void LineGeometryBuilder::addLine(const TilePointList& points, const LineGeometryOptions& options_) {
    options = options_;
    std::size_t len = points.size();
    while (len >= 2 && points[len - 1] == points[len - 2]) {
        --len;
    }
    std::size_t first = 0;
    while (first + 1 < len && points[first] == points[first + 1]) {
        ++first;
    }

    const bool isPolygon = options.featureType == FeatureGeometryType::Polygon;
    if (len < (isPolygon ? 3u : 2u)) {
        return;
    }
    const LineCapType beginCap = options.beginCap;
    const LineCapType endCap = isPolygon ? LineCapType::Butt : options.endCap;
    const double cornerOffset = sharpCornerOffset(options.overscaling);

    e1 = e2 = e3 = -1;
    distance = 0;
    bool startOfLine = true;
    std::optional<TilePoint> currentVertex;
    std::optional<TilePoint> prevVertex;
    std::optional<TilePoint> nextVertex;
    std::optional<Vec> prevNormal;
    std::optional<Vec> nextNormal;
    // A ring must repeat its first point at the end. Starting from the point before that repeat
    // gives the first point a previous segment, and so a join instead of a cap.
    if (isPolygon) {
        currentVertex = points[len - 2];
        nextNormal = perp(unit(vec(points[first]) - vec(points[len - 2])));
    }

    triangles.clear();
    triangles.reserve(3 * 6 * (len - first));
    if (vertices.empty() && vertices.vector().capacity() < 1024) {
        vertices.vector().reserve(1024);
    }
    startVertex = vertices.elements();

    for (std::size_t j = first; j < len; ++j) {
        // The last ring point stands on the first, so its next neighbour is the second point, and
        // the ring ends in the join it began with.
        if (isPolygon && j == len - 1) {
            nextVertex = points[first + 1];
        } else if (j + 1 < len) {
            nextVertex = points[j + 1];
        } else {
            nextVertex.reset();
        }
        // A repeated point is passed over before any state changes, as a segment of no length has
        // no normal.
        if (nextVertex && *nextVertex == points[j]) {
            continue;
        }
        if (nextNormal) {
            prevNormal = nextNormal;
        }
        if (currentVertex) {
            prevVertex = currentVertex;
        }
        currentVertex = points[j];
        // At the end of an open line nextNormal keeps the last segment's value, so both normals
        // agree there, just as they do at the start.
        if (nextVertex) {
            nextNormal = perp(unit(vec(*nextVertex) - vec(*currentVertex)));
        }
        if (!prevNormal) {
            prevNormal = nextNormal;
        }
        const Vec prevN = *prevNormal;
        const Vec nextN = *nextNormal;

        const Vec joinNormal = unit(prevN + nextN);
        const double cosHalfAngle = dot(joinNormal, nextN);
        // A right-angled turn has a cosine of 0.707 and a miter of 1.414; a full reversal has a
        // zero joinNormal and an infinite miter.
        const double miterLength = cosHalfAngle != 0 ? 1 / cosHalfAngle : std::numeric_limits<double>::infinity();
        const bool isSharpCorner = cosHalfAngle < sharpCornerCosine && prevVertex && nextVertex;

        // The segment before a ring's first point is drawn when the ring closes, so it is not cut
        // here.
        if (isSharpCorner && j > first) {
            const Vec toCurrent = vec(*currentVertex) - vec(*prevVertex);
            const double l = length(toCurrent);
            // Cuts the segment near the corner so that the corner's effect on interpolated values
            // stays within a short stretch. With offset 60 and sharp corners at both ends, a
            // segment of 200 is cut 60 after the first; the remaining 140 is over 120, so it is
            // cut again 60 before the second.
            if (l > 2 * cornerOffset) {
                const TilePoint newPrev =
                    roundedPoint(vec(*currentVertex) - roundedVec(toCurrent * (cornerOffset / l)));
                distance += length(vec(newPrev) - vec(*prevVertex));
                addVertexPair(newPrev, {prevN.x, prevN.y}, 0, 0, false);
                // The distance up to the cut is already counted, so the step to the corner must
                // start from here.
                prevVertex = newPrev;
            }
        }

        const bool middle = prevVertex && nextVertex;
        LineJoinType join = options.join;
        LineCapType cap = LineCapType::Butt;
        if (middle) {
            auto miterOr = [&](double limit) {
                // With a limit of 1.2, a miter of 1.1 stays, 1.41 becomes a bevel and 2.5 a flip
                // bevel.
                if (miterLength > limit && miterLength > extrudeLimit) {
                    return LineJoinType::FlipBevel;
                }
                return miterLength > limit ? LineJoinType::Bevel : LineJoinType::Miter;
            };
            switch (options.join) {
                case LineJoinType::Miter:
                    join = miterOr(options.miterLimit);
                    break;
                case LineJoinType::Bevel:
                    if (miterLength < bevelThreshold) {
                        join = LineJoinType::Miter;
                    } else if (miterLength > extrudeLimit) {
                        join = LineJoinType::FlipBevel;
                    }
                    break;
                case LineJoinType::Round:
                    // Shallow corners skip the rounding, those up to a miter of 2 get a fan, and
                    // sharper ones stay Round, drawn as two round ends.
                    if (miterLength < options.roundLimit) {
                        join = miterOr(options.miterLimit);
                    } else if (miterLength <= extrudeLimit) {
                        join = LineJoinType::FakeRound;
                    }
                    break;
                case LineJoinType::FakeRound:
                case LineJoinType::FlipBevel:
                    break;
            }
        } else {
            cap = nextVertex ? beginCap : endCap;
        }

        if (prevVertex) {
            distance += length(vec(*currentVertex) - vec(*prevVertex));
        }

        const TilePoint current = *currentVertex;
        const Normal prevNormalOut{prevN.x, prevN.y};
        const Normal nextNormalOut{nextN.x, nextN.y};
        if (middle && join == LineJoinType::Miter) {
            const Vec n = joinNormal * miterLength;
            addVertexPair(current, {n.x, n.y}, 0, 0, false);
        } else if (middle && join == LineJoinType::FlipBevel) {
            Vec n;
            // In a full reversal the formula below would multiply infinity by zero, so a plain
            // normal is used.
            if (miterLength > nearParallelLimit) {
                n = -nextN;
            } else {
                // This works out as 1 over the sine of the half angle: at 75 degrees the miter
                // would be 3.86, but the bevel is 1.035 and fits the packed extrude.
                const double bevelLength = miterLength * length(prevN + nextN) / length(prevN - nextN);
                const double direction = cross(prevN, nextN) > 0 ? -1 : 1;
                n = perp(joinNormal) * (bevelLength * direction);
            }
            addVertexPair(current, {n.x, n.y}, 0, 0, false);
            // The second pair swaps the two sides, so the strip flips over at the corner.
            addVertexPair(current, {-n.x, -n.y}, 0, 0, false);
        } else if (middle && (join == LineJoinType::Bevel || join == LineJoinType::FakeRound)) {
            const bool turnsLeft = cross(prevN, nextN) > 0;
            // Slides the inner vertex back along the first segment and forward along the next, so
            // both pairs meet at the inner corner. A miter of 1.25 gives an offset of -0.75.
            const double offset = -std::sqrt(miterLength * miterLength - 1);
            const double a = turnsLeft ? offset : 0;
            const double b = turnsLeft ? 0 : offset;
            // At a ring's first point nothing has been drawn that could be ended here; the closing
            // point adds that half of the join.
            if (!startOfLine) {
                addVertexPair(current, prevNormalOut, a, b, false);
            }
            if (join == LineJoinType::FakeRound) {
                // Estimates the turn from the half angle without an arc cosine. A right angle
                // gives about 87.7 degrees, so n is 4 and three fan vertices follow. fmax guards
                // against a cosine rounded to just over 1.
                const auto n = unsigned(std::round(2 * std::sqrt(std::fmax(0.0, 2 - 2 * cosHalfAngle)) * 180 /
                                                   std::numbers::pi / fanStepDegrees));
                if (n > 1) {
                    const double cosAngle = dot(prevN, nextN);
                    // A and B bend t so that the mixed normals turn in nearly equal steps. For a
                    // right angle, t 0.25 becomes 0.293, which points at 22.5 degrees, a quarter
                    // of the turn.
                    const double A = 1.0904 + cosAngle * (cosAngle * (3.55645 - 1.43519 * cosAngle) - 3.2452);
                    const double B = 0.848013 + cosAngle * (0.215638 * cosAngle - 1.06021);
                    for (unsigned k = 1; k < n; ++k) {
                        double t = double(k) / n;
                        if (t != 0.5) {
                            const double t2 = t - 0.5;
                            t = t + (t - 1) * t * t2 * (B + A * t2 * t2);
                        }
                        Vec extrude = unit(nextN * t + prevN * (1 - t));
                        // On a left turn the outer side is the one opposite the normals.
                        if (turnsLeft) {
                            extrude = -extrude;
                        }
                        addFanVertex(current, {extrude.x, extrude.y}, turnsLeft);
                    }
                }
            }
            if (nextVertex) {
                addVertexPair(current, nextNormalOut, -a, -b, false);
            }
        } else if ((middle && join == LineJoinType::Round) || (!middle && cap == LineCapType::Round)) {
            if (!startOfLine) {
                addVertexPair(current, prevNormalOut, 0, 0, false);
                addVertexPair(current, prevNormalOut, 1, 1, true);
                // Breaks the strip, so that the rounded end is not joined to the next segment by
                // triangles.
                e1 = e2 = -1;
            }
            if (nextVertex) {
                addVertexPair(current, nextNormalOut, -1, -1, true);
                addVertexPair(current, nextNormalOut, 0, 0, false);
            }
        } else if (cap == LineCapType::Butt) {
            if (!startOfLine) {
                addVertexPair(current, prevNormalOut, 0, 0, false);
            }
            if (nextVertex) {
                addVertexPair(current, nextNormalOut, 0, 0, false);
            }
        } else {
            if (!startOfLine) {
                // The square cap: the same push by one normal as a round end, but without the
                // round flag.
                addVertexPair(current, prevNormalOut, 1, 1, false);
                e1 = e2 = -1;
            }
            if (nextVertex) {
                addVertexPair(current, nextNormalOut, -1, -1, false);
            }
        }

        // At the last point of a ring the next segment has already been drawn, so it is not cut
        // again.
        if (isSharpCorner && j < len - 1) {
            const Vec toNext = vec(*nextVertex) - vec(current);
            const double l = length(toNext);
            if (l > 2 * cornerOffset) {
                const TilePoint newCurrent = roundedPoint(vec(current) + roundedVec(toNext * (cornerOffset / l)));
                distance += length(vec(newCurrent) - vec(current));
                addVertexPair(newCurrent, nextNormalOut, 0, 0, false);
                currentVertex = newCurrent;
            }
        }
        startOfLine = false;
    }

    const std::size_t added = vertices.elements() - startVertex;
    // Indices and segments are still untouched, so dropping the vertices undoes the whole line.
    if (added > maxSegmentVertices) {
        // 16-bit indices cannot address this line; leave nothing of it behind.
        vertices.vector().resize(startVertex);
        throw gfx::GeometryTooLongException();
    }
    DrawSegment* segment = nullptr;
    // The last segment is reused while its vertices and the new ones together stay within the
    // limit, which relies on it ending right where this line's vertices begin.
    if (!segments.empty() && lastSegment(segments.back()).vertexLength + added <= maxSegmentVertices) {
        segment = &lastSegment(segments.back());
    } else {
        segments.push_back(makeSegment(startVertex, indices.elements()));
        segment = &segments.back();
    }
    // Taken before vertexLength grows: after 10 earlier vertices, triangle 0, 1, 2 is stored as
    // 10, 11, 12.
    const auto base = std::uint16_t(segment->vertexLength);
    if (indices.empty()) {
        indices.reserve(triangles.size());
    }
    for (std::size_t i = 0; i + 2 < triangles.size(); i += 3) {
        indices.appendTriangle(std::uint16_t(base + triangles[i]), std::uint16_t(base + triangles[i + 1]),
                               std::uint16_t(base + triangles[i + 2]));
    }
    segment->vertexLength += std::uint32_t(added);
    segment->indexLength += std::uint32_t(triangles.size());
}

}  // namespace vdr
