#pragma once

namespace vdr {

// A validated geographic coordinate: never NaN, latitude within -90..90,
// longitude finite (and within [-180, 180) once wrapped).
class GeoPoint {
public:
    // Throws std::domain_error for invalid numbers.
    GeoPoint(double latitude = 0, double longitude = 0, bool wrap = false);

    double latitude() const { return lat_; }
    double longitude() const { return lon_; }

    GeoPoint wrapped() const { return GeoPoint(lat_, lon_, true); }

    friend bool operator==(const GeoPoint& a, const GeoPoint& b) { return a.lat_ == b.lat_ && a.lon_ == b.lon_; }

private:
    double lat_;
    double lon_;
};

// A box given by its south-west and north-east corners; nothing orders them.
class GeoBounds {
public:
    GeoBounds(const GeoPoint& southwest, const GeoPoint& northeast) : sw_(southwest), ne_(northeast) {}

    double south() const { return sw_.latitude(); }
    double west() const { return sw_.longitude(); }
    double north() const { return ne_.latitude(); }
    double east() const { return ne_.longitude(); }

    const GeoPoint& southwest() const { return sw_; }
    const GeoPoint& northeast() const { return ne_; }
    GeoPoint northwest() const { return GeoPoint(north(), west()); }
    GeoPoint southeast() const { return GeoPoint(south(), east()); }

    // Grows the box to hold the point; never across the antimeridian.
    void extend(const GeoPoint& point);

    friend bool operator==(const GeoBounds& a, const GeoBounds& b) { return a.sw_ == b.sw_ && a.ne_ == b.ne_; }

private:
    GeoPoint sw_;
    GeoPoint ne_;
};

}  // namespace vdr
