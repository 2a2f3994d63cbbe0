#pragma once

#include <vdr/gfx/index_vector.hpp>
#include <vdr/renderer/buckets/draw_segment.hpp>
#include <vdr/renderer/buckets/line_vertex.hpp>
#include <vdr/util/style_types.hpp>
#include <vdr/util/tile_geometry.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace vdr {

// The layout decisions for one line.
struct LineGeometryOptions {
    struct Clip {
        double start = 0;
        double end = 1;
        double totalDistance = 0;
    };
    FeatureGeometryType featureType = FeatureGeometryType::LineString;
    style::LineJoinType join = style::LineJoinType::Miter;
    float miterLimit = 2;
    style::LineCapType beginCap = style::LineCapType::Butt;
    style::LineCapType endCap = style::LineCapType::Butt;
    float roundLimit = 1;
    std::uint32_t overscaling = 1;
    // With a clip, vertices carry progress along the clipped range instead of a length.
    std::optional<Clip> clip;
};

// Tessellates lines into triangles over extruded vertex pairs, with joins,
// caps, cut sharp corners and a running line distance. Made per feature on
// the tile worker that builds the bucket.
class LineGeometryBuilder {
public:
    using MakeVertex = std::function<LineVertex(TilePoint point, double extrudeX, double extrudeY, bool round, bool up,
                                                std::int8_t direction, std::int32_t lineDistance)>;
    using MakeSegment = std::function<DrawSegment(std::size_t vertexOffset, std::size_t indexOffset)>;
    using LastSegment = std::function<DrawSegment&(DrawSegment&)>;

    LineGeometryBuilder(LineVertexVector& vertices, MakeVertex makeVertex, DrawSegmentList& segments,
                        MakeSegment makeSegment, LastSegment lastSegment, gfx::IndexVector& indices);

    // Throws gfx::GeometryTooLongException, writing nothing, for a line whose
    // vertices would not fit one segment.
    void addLine(const TilePointList& points, const LineGeometryOptions& options);

private:
    struct Normal {
        double x = 0;
        double y = 0;
    };
    void addVertexPair(TilePoint point, Normal normal, double endLeft, double endRight, bool round);
    void addFanVertex(TilePoint point, Normal extrude, bool turnsLeft);
    void addTriangleFor(std::int32_t e3);
    std::int32_t currentLineDistance() const;

    LineVertexVector& vertices;
    MakeVertex makeVertex;
    DrawSegmentList& segments;
    MakeSegment makeSegment;
    LastSegment lastSegment;
    gfx::IndexVector& indices;
    std::int32_t e1 = -1;
    std::int32_t e2 = -1;
    std::int32_t e3 = -1;

    LineGeometryOptions options;
    double distance = 0;
    std::size_t startVertex = 0;
    std::vector<std::uint32_t> triangles;
};

}  // namespace vdr
