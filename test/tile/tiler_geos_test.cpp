// The tiler's cuts judged by GEOS on real country outlines: at the deepest zoom
// (no simplification) the pieces of every tile must cover what the input covers
// inside the tile square widened by the buffer, up to the rounding of points to
// tile units.
#include <vdr/geometry/geojson_tiler.hpp>
#include <vdr/util/geo_json_reader.hpp>

#include <geos_c.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

using namespace vdr;

namespace {

constexpr std::uint8_t zoom = 6;
constexpr double extent = 8192;
constexpr double buffer = 64;
// 8192 * 64 = 524288 units. The tiler options in the tests repeat 8192 and 64 as plain numbers, so
// extent and buffer must be changed together with them.
constexpr double worldUnits = extent * (1 << zoom);  // world width in tile units at zoom

// Keeps GEOS from printing; the tests notice a failed call by its null result instead.
void ignoreMessage(const char*, void*) {}

// Owns the GEOS context. Each GeomPtr uses the handle in its destructor, so a Geos has to be
// declared before the geometries made with it, and is passed by reference so that the context is
// finished once.
struct Geos {
    GEOSContextHandle_t h = GEOS_init_r();
    Geos() {
        GEOSContext_setNoticeMessageHandler_r(h, ignoreMessage, nullptr);
        GEOSContext_setErrorMessageHandler_r(h, ignoreMessage, nullptr);
    }
    ~Geos() { GEOS_finish_r(h); }
};

// Owns one geometry, which may be null when a GEOS call failed. Moving empties the source, so a
// geometry is destroyed once even when a vector moves its elements.
struct GeomPtr {
    GEOSContextHandle_t h;
    GEOSGeometry* g;
    GeomPtr(GEOSContextHandle_t h_, GEOSGeometry* g_) : h(h_), g(g_) {}
    GeomPtr(GeomPtr&& o) noexcept : h(o.h), g(o.g) { o.g = nullptr; }
    GeomPtr(const GeomPtr&) = delete;
    ~GeomPtr() {
        if (g)
            GEOSGeom_destroy_r(h, g);
    }
};

std::vector<GeoFeature> readCountries() {
    std::ifstream in(std::string(VELDRA_FIXTURES) + "/tile/tiler/countries.geojson");
    std::stringstream text;
    text << in.rdbuf();
    JsonDocument doc;
    doc.Parse(text.str().c_str());
    return parseGeoJson(doc).get<GeoFeatureCollection>();
}

// World point in global tile units at the test zoom, shifted by whole worlds.
Point<double> global(const Point<double>& lonLat, double shift) {
    // Uses the tiler's own projection, so the comparison with GEOS judges cutting and rounding,
    // not the projection. Longitude 0, latitude 0 with a shift of 1 becomes (786432, 262144).
    const TilerPoint p = projectTilerPoint(lonLat.x, lonLat.y);
    return {(p.x + shift) * worldUnits, p.y * worldUnits};
}

std::string ringWkt(const LinearRing<double>& ring, double shift) {
    std::ostringstream out;
    // 17 significant digits bring a double through text and back unchanged, so GEOS cuts the same
    // points as the tiler.
    out.precision(17);
    out << "(";
    // No closing point is added: the ring must already end on its first point, or GEOS will not
    // read it as part of a polygon.
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const auto p = global(ring[i], shift);
        out << (i ? "," : "") << p.x << " " << p.y;
    }
    out << ")";
    return out.str();
}

std::string multiPolygonWkt(const GeoGeometry& geometry, double shift) {
    std::vector<Polygon<double>> polygons;
    if (auto* mp = geometry.getIf<MultiPolygon<double>>())
        polygons.assign(mp->begin(), mp->end());
    if (auto* p = geometry.getIf<Polygon<double>>())
        polygons.push_back(*p);
    std::string wkt = "MULTIPOLYGON(";
    for (std::size_t i = 0; i < polygons.size(); ++i) {
        wkt += i ? ",(" : "(";
        for (std::size_t r = 0; r < polygons[i].size(); ++r)
            wkt += (r ? "," : "") + ringWkt(polygons[i][r], shift);
        wkt += ")";
    }
    return wkt + ")";
}

std::string multiLineWkt(const GeoGeometry& geometry, double shift) {
    std::string wkt = "MULTILINESTRING(";
    // The flag spans both loops, because a comma is also needed between the last ring of one
    // polygon and the first of the next.
    bool first = true;
    // Accepts multi polygons only, unlike multiPolygonWkt, so the countries in the fixture must
    // all be of that type.
    for (const auto& polygon : geometry.get<MultiPolygon<double>>()) {
        for (const auto& ring : polygon) {
            wkt += (first ? "" : ",") + ringWkt(ring, shift);
            first = false;
        }
    }
    return wkt + ")";
}

// Shoelace sum over a closed ring; the sign depends on the winding. (0, 0), (10, 0), (0, 10), (0,
// 0) gives 100 / 2 = 50. The cast to double keeps the products out of integer arithmetic.
double signedArea(const std::vector<TilePoint>& ring) {
    double sum = 0;
    for (std::size_t i = 0; i + 1 < ring.size(); ++i) {
        sum += double(ring[i].x) * ring[i + 1].y - double(ring[i + 1].x) * ring[i].y;
    }
    return sum / 2;
}

double pathLength(const std::vector<TilePoint>& points) {
    double sum = 0;
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        sum += std::hypot(double(points[i + 1].x) - points[i].x, double(points[i + 1].y) - points[i].y);
    }
    return sum;
}

struct Measure {
    double area = 0;
    double length = 0;  // ring or line length, bounds the rounding error
    // Number of line segments measured. Each one can gain or lose a little length through
    // rounding, so the tolerance for lengths grows with it.
    std::size_t segments = 0;
};

// Adds to m, so several polygons can be summed. Ring 0 is the outline and later rings are holes,
// whatever their winding. Lengths are added for holes too, since their edges are rounded as well:
// a 100 by 100 square with a 10 by 10 hole gives area 9900 and length 440.
void measurePolygon(const Polygon<std::int16_t>& polygon, Measure& m) {
    for (std::size_t r = 0; r < polygon.size(); ++r) {
        const double a = std::abs(signedArea(polygon[r]));
        m.area += r == 0 ? a : -a;
        m.length += pathLength(polygon[r]);
    }
}

// The polygons of the features named `name` in one tile.
Measure measurePolygons(const std::vector<TileGeoFeature>& features, const std::string& name) {
    Measure m;
    for (const auto& f : features) {
        if (f.properties.at("name") != FeatureValue(name))
            continue;
        if (auto* p = f.geometry.getIf<Polygon<std::int16_t>>())
            measurePolygon(*p, m);
        if (auto* mp = f.geometry.getIf<MultiPolygon<std::int16_t>>())
            for (const auto& p : *mp)
                measurePolygon(p, m);
    }
    return m;
}

// Tiles of the test zoom that the feature's box (widened by one tile) reaches.
std::vector<std::pair<std::uint32_t, std::uint32_t>> tilesNear(const GeoGeometry& geometry) {
    TilerFeatures projected = projectTilerFeatures({GeoFeature{geometry, {}, {}}}, 0, false);
    const TilerBox box = projected[0].bbox;
    const int n = 1 << zoom;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> tiles;
    // Rows stop at the top and bottom of the world, whereas columns may run past its sides and are
    // wrapped below. The extra tile on each side brings in tiles that only the buffer reaches, and
    // tiles that should be empty.
    const int y0 = std::max(0, int(std::floor(box.minY * n)) - 1);
    const int y1 = std::min(n - 1, int(std::floor(box.maxY * n)) + 1);
    const int x0 = int(std::floor(box.minX * n)) - 1;
    const int x1 = int(std::floor(box.maxX * n)) + 1;
    for (int y = y0; y <= y1; ++y) {
        // Adding n before the remainder turns column -1 into 63, and column 65 becomes 1. A shape
        // as wide as the world lists some columns twice, which only repeats their check.
        for (int x = x0; x <= x1; ++x)
            tiles.emplace_back(std::uint32_t((x + n) % n), std::uint32_t(y));
    }
    return tiles;
}

class TilerGeos : public ::testing::Test {
protected:
    // The fixture is read once for the whole suite, and the tests only read from the shared
    // vector.
    static void SetUpTestSuite() { countries = new std::vector<GeoFeature>(readCountries()); }
    static void TearDownTestSuite() {
        delete countries;
        countries = nullptr;
    }
    static std::vector<GeoFeature>* countries;

    // Area or length of input ∩ buffered tile square, summed over the world and its two copies.
    double expected(const Geos& geos, const std::vector<GeomPtr>& shifted, std::uint32_t x, std::uint32_t y,
                    bool lengths) {
        // The square in global units with the buffer on each side: tile column 0 runs from -64 to
        // 8256. The part left of 0 is met by the copy of the world shifted by -1, which is why the
        // sum goes over all copies.
        const double x0 = x * extent - buffer, y0 = y * extent - buffer;
        const double x1 = (x + 1) * extent + buffer, y1 = (y + 1) * extent + buffer;
        GeomPtr box(geos.h, GEOSGeom_createRectangle_r(geos.h, x0, y0, x1, y1));
        double total = 0;
        for (const auto& g : shifted) {
            GeomPtr cut(geos.h, GEOSIntersection_r(geos.h, g.g, box.g));
            EXPECT_NE(cut.g, nullptr);
            double v = 0;
            if (lengths) {
                GEOSLength_r(geos.h, cut.g, &v);
            } else {
                GEOSArea_r(geos.h, cut.g, &v);
            }
            total += v;
        }
        return total;
    }
};
std::vector<GeoFeature>* TilerGeos::countries = nullptr;

// Reads the text from wkt three times, for the world and its copies to the left and right.
// makeValid repairs nothing: it adds a check that fails the test on an invalid polygon, whose
// intersections GEOS could not be relied on to get right.
std::vector<GeomPtr> readShifted(const Geos& geos, const std::function<std::string(double)>& wkt, bool makeValid) {
    GEOSWKTReader* reader = GEOSWKTReader_create_r(geos.h);
    std::vector<GeomPtr> out;
    for (double shift : {-1.0, 0.0, 1.0}) {
        GeomPtr g(geos.h, GEOSWKTReader_read_r(geos.h, reader, wkt(shift).c_str()));
        EXPECT_NE(g.g, nullptr);
        if (makeValid && GEOSisValid_r(geos.h, g.g) != 1) {
            ADD_FAILURE() << "input polygon is not valid";
        }
        out.push_back(std::move(g));
    }
    // The geometries do not depend on the reader, so it can go before they are returned.
    GEOSWKTReader_destroy_r(geos.h, reader);
    return out;
}

}  // namespace

TEST_F(TilerGeos, PolygonPiecesCoverTheInputInsideTheBufferedTile) {
    ASSERT_GE(countries->size(), 10u);
    // All countries go into one tiler, so a tile holds pieces of neighbours as well, and
    // measurePolygons picks them apart by name.
    GeoJSONTiler tiler(*countries, {0.0, 8192, 64, false, zoom, 5, 100000, false});
    Geos geos;
    std::size_t checkedTiles = 0;
    std::size_t nonEmpty = 0;
    for (const auto& country : *countries) {
        const auto name = country.properties.at("name").get<std::string>();
        const auto shifted = readShifted(
            geos, [&](double s) { return multiPolygonWkt(country.geometry, s); }, true);
        for (auto [x, y] : tilesNear(country.geometry)) {
            const Measure m = measurePolygons(tiler.getTile(zoom, x, y).features, name);
            // Half a unit on both axes is a move of at most about 0.707, so the area can change by
            // roughly that much per unit of outline; 0.75 rounds it up. The fixed 2.0 allows for
            // slivers that rounding leaves without any outline.
            const double want = expected(geos, shifted, x, y, false);
            // Each point moves by at most half a unit on each axis.
            EXPECT_NEAR(m.area, want, 0.75 * m.length + 2.0) << name << " " << int(zoom) << "/" << x << "/" << y;
            ++checkedTiles;
            nonEmpty += want > 0;
        }
    }
    // Guards against a pass with nothing compared, for instance when the tile ranges come out
    // wrong or GEOS finds no area anywhere.
    EXPECT_GT(checkedTiles, 1000u);
    EXPECT_GT(nonEmpty, 200u);
}

TEST_F(TilerGeos, LinePiecesMatchTheInputLengthAndTheirMetrics) {
    // Every ring of every country as a line of its own, with its projected length.
    std::vector<GeoFeature> lines;
    // Runs parallel to lines and is indexed by feature id below, so both vectors have to grow
    // together.
    std::vector<double> lengths;
    for (const auto& country : *countries) {
        for (const auto& polygon : country.geometry.get<MultiPolygon<double>>()) {
            for (const auto& ring : polygon) {
                LineString<double> line(ring.begin(), ring.end());
                double length = 0;
                for (std::size_t i = 0; i + 1 < line.size(); ++i) {
                    const auto a = projectTilerPoint(line[i].x, line[i].y);
                    const auto b = projectTilerPoint(line[i + 1].x, line[i + 1].y);
                    length += std::hypot(b.x - a.x, b.y - a.y);
                }
                // The id is the size before the push, and so the index of this line: the first
                // gets 0.
                lines.push_back({line, country.properties, std::uint64_t(lines.size())});
                lengths.push_back(length * worldUnits);
            }
        }
    }
    // Line metrics are on here, which supplies the start and end fractions read from each piece.
    GeoJSONTiler tiler(lines, {0.0, 8192, 64, true, zoom, 5, 100000, false});
    Geos geos;
    std::size_t pieces = 0;
    for (const auto& country : *countries) {
        const auto name = country.properties.at("name").get<std::string>();
        const auto shifted = readShifted(
            geos, [&](double s) { return multiLineWkt(country.geometry, s); }, false);
        for (auto [x, y] : tilesNear(country.geometry)) {
            Measure m;
            for (const auto& f : tiler.getTile(zoom, x, y).features) {
                if (f.properties.at("name") != FeatureValue(name))
                    continue;
                // With line metrics every piece is a line feature of its own.
                const auto& line = f.geometry.get<LineString<std::int16_t>>();
                const double length = pathLength(line);
                m.length += length;
                m.segments += line.size() - 1;
                const double start = f.properties.at("ostrel_clip_start").get<double>();
                const double end = f.properties.at("ostrel_clip_end").get<double>();
                // The fractions refer to the whole input line, from 0 to 1; the small allowance at
                // the end covers floating-point rounding.
                ASSERT_LE(0.0, start);
                ASSERT_LE(start, end);
                ASSERT_LE(end, 1.0 + 1e-12);
                // Turns the fractions back into tile units: 0.25 to 0.75 of a line of 1000 units
                // should be a piece 500 long. Both ends of a segment can move by about 0.707, so
                // each segment may be off by about 1.414, rounded up to 1.5.
                const double along = (end - start) * lengths[f.id.get<std::uint64_t>()];
                EXPECT_NEAR(along, length, 1.5 * (line.size() - 1) + 1.0) << name << " " << x << "/" << y;
                ++pieces;
            }
            // Besides the single pieces, their sum per tile is compared with GEOS, which would
            // reveal a piece that is missing or delivered twice.
            const double want = expected(geos, shifted, x, y, true);
            EXPECT_NEAR(m.length, want, 1.5 * m.segments + 2.0) << name << " " << int(zoom) << "/" << x << "/" << y;
        }
    }
    EXPECT_GT(pieces, 500u);
}

TEST_F(TilerGeos, APolygonWithManyHolesOverTheAntimeridianIsCutAsGeosCutsIt) {
    // A block from 174 to 186 degrees east with a 20 by 20 grid of diamond holes.
    Polygon<double> block;
    block.push_back({{174, -6}, {186, -6}, {186, 6}, {174, 6}, {174, -6}});
    for (int i = 0; i < 20; ++i) {
        for (int j = 0; j < 20; ++j) {
            // The centres are 0.57 apart and each diamond is 0.4 wide, so the holes do not touch.
            // They reach from 174.1 to 185.33 degrees east and from -5.9 to 5.33 north, inside the
            // block, which keeps the polygon valid for GEOS.
            const double cx = 174.3 + 0.57 * i, cy = -5.7 + 0.57 * j, r = 0.2;
            block.push_back({{cx - r, cy}, {cx, cy + r}, {cx + r, cy}, {cx, cy - r}, {cx - r, cy}});
        }
    }
    // The name is needed because measurePolygons selects features by it.
    const GeoFeature feature{block, {{"name", std::string("block")}}, {}};
    GeoJSONTiler tiler({feature}, {0.0, 8192, 64, false, zoom, 5, 100000, false});
    Geos geos;
    const auto shifted = readShifted(
        geos, [&](double s) { return multiPolygonWkt(feature.geometry, s); }, true);
    std::size_t nonEmpty = 0;
    // The block covers x from about 0.983 to 1.017 of the world, so the columns run from 61 to 66
    // and wrap to 61, 62, 63, 0, 1 and 2.
    for (auto [x, y] : tilesNear(feature.geometry)) {
        const Measure m = measurePolygons(tiler.getTile(zoom, x, y).features, "block");
        const double want = expected(geos, shifted, x, y, false);
        EXPECT_NEAR(m.area, want, 0.75 * m.length + 2.0) << int(zoom) << "/" << x << "/" << y;
        nonEmpty += want > 0;
    }
    // Tiles on both sides of the antimeridian hold pieces.
    EXPECT_GT(nonEmpty, 4u);
}
