/*
 * Decodes vector tile bytes in stages. The first getLayer call indexes the layers by name; a layer
 * object then gathers its keys and the byte ranges of its features and values; a feature object
 * keeps its tags and geometry packed until a query walks them. The byte ranges borrow from one
 * shared string, which tile and layer hold on to. The layer index, decoded values, property map
 * and geometry are filled in by const methods without a lock, so concurrent calls on one object
 * need outside synchronisation.
 */
#include <vdr/tile/pbf_tile_data.hpp>

#include <vdr/geometry/polygon_correction.hpp>
#include <vdr/util/logging.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace vdr {

namespace {

// Field numbers of the vector tile messages.
constexpr std::uint32_t tileLayers = 3;
constexpr std::uint32_t layerName = 1, layerFeatures = 2, layerKeys = 3, layerValues = 4, layerExtent = 5,
                        layerVersion = 15;
constexpr std::uint32_t featureId = 1, featureTags = 2, featureType = 3, featureGeometry = 4;

// A hostile command count must not force a huge allocation.
constexpr std::uint32_t maxReservation = 65536;

using TagIterator = pbfkit::packed_varints::iterator;

// Reads the next (key index, value index) pair of the tag ids.
std::pair<std::uint32_t, std::uint32_t> nextTagPair(TagIterator& it, const TagIterator& end) {
    // The caller has checked that the iterator is not at the end. Both ids are cut to 32 bits, and
    // a key id with nothing after it throws.
    const auto keyIndex = std::uint32_t(*it);
    ++it;
    if (it == end)
        throw std::runtime_error("uneven number of feature tag ids");
    const auto valueIndex = std::uint32_t(*it);
    ++it;
    return {keyIndex, valueIndex};
}

std::int64_t readZigzag32(TagIterator& it, const TagIterator& end) {
    if (it == end)
        throw pbfkit::end_of_buffer_exception();
    // Zigzag keeps the sign in the lowest bit: 4 gives 2, and 3 gives 1 ^ 0xFFFFFFFF, which is -2.
    const auto v = std::uint32_t(*it);
    ++it;
    return std::int32_t((v >> 1) ^ (0u - (v & 1u)));
}

// round(scale * float(v)) with halves away from zero, false when it leaves
// the 16-bit range (NaN from a zero extent included). With an integer factor
// the product is exact wherever the float one is in range, so both agree.
bool scaleCoordinate(std::int64_t v, float scale, std::int64_t factor, std::int16_t& out) {
    if (factor != 0) {
        // With a factor of 2, 16383 becomes 32766 and passes, while 16384 becomes 32768 and is
        // refused.
        const std::int64_t scaled = v * factor;
        if (scaled > 32767 || scaled < -32768)
            return false;
        out = std::int16_t(scaled);
        return true;
    }
    const float rounded = std::round(scale * float(v));
    // The test is negated because comparisons with NaN are false: a zero extent makes scale
    // infinite, and infinity times 0 is NaN.
    if (!(rounded <= 32767.0f && rounded >= -32768.0f))
        return false;
    out = std::int16_t(rounded);
    return true;
}

}  // namespace

FeatureValue decodePbfPropertyValue(pbfkit::byte_view bytes) {
    FeatureValue value;
    pbfkit::field_reader reader(bytes);
    // Fields overwrite the value in turn, so the last known one wins, and a message with none
    // returns the default-constructed value.
    while (reader.next()) {
        switch (reader.tag()) {
            case 1:
                value = reader.readString();
                break;
            case 2:
                value = double(reader.readFloat());
                break;
            case 3:
                value = reader.readDouble();
                break;
            case 4:
                // The varint is taken as two's complement here, while field 6 is zigzag: a raw 1
                // means 1 here and -1 there.
                value = std::int64_t(reader.readVarint());
                break;
            case 5:
                value = std::uint64_t(reader.readVarint());
                break;
            case 6:
                value = reader.readSint64();
                break;
            case 7:
                value = reader.readBool();
                break;
            default:
                reader.skip();
        }
    }
    return value;
}

PbfTileData::PbfTileData(std::shared_ptr<const std::string> data) : data_(std::move(data)) {}

std::unique_ptr<TileData> PbfTileData::clone() const {
    return std::make_unique<PbfTileData>(data_);
}

std::unique_ptr<TileDataLayer> PbfTileData::getLayer(const std::string& name) const {
    if (!parsed_) {
        // Built aside so that a failure stores nothing and the next call starts again.
        std::map<std::string, pbfkit::byte_view> index;
        // Without bytes the index stays empty and every name gives null.
        if (data_) {
            pbfkit::field_reader tile{pbfkit::byte_view(*data_)};
            while (tile.next(tileLayers)) {
                const pbfkit::byte_view layer = tile.readBytes();
                pbfkit::field_reader fields(layer);
                std::optional<std::string> layerNameText;
                while (fields.next(layerName))
                    layerNameText = fields.readString();
                if (!layerNameText)
                    throw std::runtime_error("Layer missing name");
                // The first of several layers with one name is kept, while within a layer the last
                // name field wins.
                index.emplace(std::move(*layerNameText), layer);
            }
        }
        layerIndex_ = std::move(index);
        parsed_ = true;
    }
    const auto it = layerIndex_.find(name);
    if (it == layerIndex_.end())
        return nullptr;
    return std::make_unique<PbfTileDataLayer>(data_, it->second);
}

PbfTileDataLayer::PbfTileDataLayer(std::shared_ptr<const std::string> data, pbfkit::byte_view layer)
    : data_(std::move(data)) {
    bool nameSeen = false, extentSeen = false, versionSeen = false;
    pbfkit::field_reader reader(layer);
    while (reader.next()) {
        switch (reader.tag()) {
            case layerName:
                name_ = reader.readString();
                nameSeen = true;
                break;
            case layerFeatures:
                features_.push_back(reader.readBytes());
                break;
            case layerKeys: {
                // A repeated key leaves keysMap_ unchanged and inserted.first at the earlier
                // string, yet keys_ still gains an entry. Feature tags index keys_ by position, so
                // the keys a, b, a must fill positions 0, 1 and 2.
                const auto inserted = keysMap_.emplace(reader.readString(), std::uint32_t(keysMap_.size()));
                keys_.emplace_back(inserted.first->first);
                break;
            }
            case layerValues:
                values_.push_back(reader.readBytes());
                break;
            case layerExtent:
                extent_ = std::uint32_t(reader.readVarint());
                extentSeen = true;
                break;
            case layerVersion:
                version_ = std::uint32_t(reader.readVarint());
                versionSeen = true;
                break;
            default:
                reader.skip();
        }
    }
    // Fields may come in any order, so presence can be judged only after the whole layer is read.
    // An extent given as zero counts as present.
    if (!nameSeen || !extentSeen || !versionSeen) {
        std::string message = "missing required field:";
        if (!versionSeen)
            message += " version ";
        if (!extentSeen)
            message += " extent ";
        if (!nameSeen)
            message += " name";
        throw std::runtime_error(message);
    }
}

std::unique_ptr<TileDataFeature> PbfTileDataLayer::getFeature(std::size_t index) const {
    return std::make_unique<PbfTileDataFeature>(*this, features_.at(index));
}

PbfTileDataFeature::PbfTileDataFeature(const PbfTileDataLayer& layer, pbfkit::byte_view feature)
    : TileDataFeature(FeatureGeometryType::Unknown), layer_(layer) {
    // Only the outer fields are split here; malformed ids inside the packed tags or geometry
    // surface when a query reads them. A repeated field replaces the earlier one.
    pbfkit::field_reader reader(feature);
    while (reader.next()) {
        switch (reader.tag()) {
            case featureId:
                id_ = std::uint64_t(reader.readVarint());
                break;
            case featureTags:
                tags_ = pbfkit::packed_varints(reader.readBytes());
                break;
            case featureType: {
                // Any other number is a type this reader does not know.
                const std::uint64_t number = reader.readVarint();
                type = number <= 3 ? FeatureGeometryType(number) : FeatureGeometryType::Unknown;
                break;
            }
            case featureGeometry:
                geometry_ = pbfkit::packed_varints(reader.readBytes());
                break;
            default:
                reader.skip();
        }
    }
}

std::optional<FeatureValue> PbfTileDataFeature::getValue(const std::string& key) const {
    const auto end = tags_.end();
    for (auto it = tags_.begin(); it != end;) {
        const auto [keyIndex, valueIndex] = nextTagPair(it, end);
        // Each visited pair is checked before its key is compared, so a bad value id throws even
        // on another key's pair; pairs after the match are not looked at.
        if (valueIndex >= layer_.values_.size())
            throw std::runtime_error("feature referenced out of range value");
        if (layer_.keys_.at(keyIndex).get() == key) {
            FeatureValue value = decodePbfPropertyValue(layer_.values_[valueIndex]);
            if (value.is<NullValue>())
                return std::nullopt;
            return value;
        }
    }
    return std::nullopt;
}

const FeatureValue* PbfTileDataFeature::findValue(const std::string& key) const {
    const auto end = tags_.end();
    for (auto it = tags_.begin(); it != end;) {
        const auto [keyIndex, valueIndex] = nextTagPair(it, end);
        if (valueIndex >= layer_.values_.size())
            throw std::runtime_error("feature referenced out of range value");
        if (layer_.keys_.at(keyIndex).get() == key) {
            auto& decoded = layer_.decoded_;
            // Features of a layer can share value ids, so a value is decoded on first use and
            // kept. The vector gets its full size at once because findValue returns pointers into
            // it, which later growth would invalidate.
            if (decoded.empty())
                decoded.resize(layer_.values_.size());
            auto& slot = decoded[valueIndex];
            if (!slot)
                slot = decodePbfPropertyValue(layer_.values_[valueIndex]);
            return slot->is<NullValue>() ? nullptr : &*slot;
        }
    }
    return nullptr;
}

const PropertyMap& PbfTileDataFeature::getProperties() const {
    if (!properties_) {
        PropertyMap properties;
        if (const std::size_t count = tags_.count())
            properties.reserve(count / 2);
        const auto end = tags_.end();
        for (auto it = tags_.begin(); it != end;) {
            const auto [keyIndex, valueIndex] = nextTagPair(it, end);
            const std::string& key = layer_.keys_.at(keyIndex);
            const pbfkit::byte_view value = layer_.values_.at(valueIndex);
            // The first pair of a key wins; null values are kept.
            if (properties.find(key) == properties.end())
                properties.emplace(key, decodePbfPropertyValue(value));
        }
        // Stored only after all pairs were read, so a throw leaves no partial map and the next
        // call starts over.
        properties_ = std::move(properties);
    }
    return *properties_;
}

const GeometryCollection& PbfTileDataFeature::getGeometries() const {
    if (geometries_)
        return *geometries_;

    const FeatureGeometryType type = getType();
    const float scale = float(tileExtent) / float(layer_.extent_);
    // Extents that divide the tile extent scale by an exact integer: no rounding needed.
    const std::int64_t factor =
        (layer_.extent_ != 0 && tileExtent % std::int64_t(layer_.extent_) == 0) ? tileExtent / layer_.extent_ : 0;
    // One empty path from the start makes paths.back() valid before any MoveTo.
    GeometryCollection paths(1);
    try {
        // The cursor stays in layer units and runs on across commands and paths, since each
        // parameter is a delta from the previous point. Scaling the running sum, not the deltas,
        // keeps rounding errors from adding up.
        std::int64_t x = 0, y = 0;
        std::uint32_t command = 1, remaining = 0, reservation = 0;
        bool reserve = true;
        const auto end = geometry_.end();
        auto it = geometry_.begin();
        while (it != end) {
            if (remaining == 0) {
                // The low three bits are the command and the rest its count: 9 is one MoveTo, 26
                // three LineTos, 15 one ClosePath.
                const auto c = std::uint32_t(*it);
                ++it;
                command = c & 7;
                remaining = c >> 3;
                reservation = std::min(remaining, maxReservation);
            }
            if (command == 1 || command == 2) {
                // A count of zero has no parameters, so the next integer is another command.
                if (remaining == 0)
                    continue;
                const bool moveTo = command == 1;
                if (type == FeatureGeometryType::Point) {
                    if (moveTo && reserve) {
                        paths.reserve(reservation);
                        reserve = false;
                    }
                } else if (!moveTo && reserve) {
                    paths.back().reserve(reservation + (type == FeatureGeometryType::Polygon ? 2 : 1));
                    reserve = false;
                }
                // The first MoveTo fills the empty starting path and later ones open a new path,
                // so a feature of three points gives three paths.
                if (moveTo && !paths.back().empty()) {
                    paths.back().shrink_to_fit();
                    paths.emplace_back();
                    if (type != FeatureGeometryType::Point)
                        reserve = true;
                }
                x += readZigzag32(it, end);
                y += readZigzag32(it, end);
                std::int16_t px, py;
                if (!scaleCoordinate(x, scale, factor, px) || !scaleCoordinate(y, scale, factor, py)) {
                    throw std::runtime_error("paths outside valid range of coordinate_type");
                }
                // A path's last MoveTo point is followed by its LineTo command: the checked point's
                // path is given its room before the point goes in, so that it is allocated once.
                if (moveTo && remaining == 1 && reserve && type != FeatureGeometryType::Point && it != end) {
                    const auto next = std::uint32_t(*TagIterator(it));
                    if ((next & 7) == 2 && (next >> 3) != 0) {
                        // A polygon whose LineTo count is 3 gets room for 5: the start, three
                        // points and the closing copy of the start.
                        paths.back().reserve(std::min(next >> 3, maxReservation) +
                                             (type == FeatureGeometryType::Polygon ? 2 : 1));
                        reserve = false;
                    }
                }
                paths.back().emplace_back(px, py);
                --remaining;
            } else if (command == 7) {
                // ClosePath takes no parameters and leaves the cursor where it is; it repeats the
                // first point to end the ring, and an empty path stays empty.
                if (!paths.back().empty())
                    paths.back().push_back(paths.back().front());
                // The count is dropped, so one command closes once and the next integer is read as
                // a command.
                remaining = 0;
            } else {
                throw std::runtime_error("unknown command");
            }
        }
        paths.shrink_to_fit();
    } catch (const std::runtime_error& error) {
        // Bad content is logged and leaves an empty collection, which is then cached. The pbfkit
        // exceptions are not runtime errors, so truncated bytes leave this method by exception
        // with nothing cached.
        Logger::record(LogSeverity::Error, LogEvent::ParseTile,
                       std::string("Could not get geometries: ") + error.what());
        paths.clear();
    }
    // Old tiles do not promise ring orientation or simple rings.
    if (layer_.version_ < 2 && type == FeatureGeometryType::Polygon)
        paths = correctFeaturePolygons(paths);
    geometries_ = std::move(paths);
    return *geometries_;
}

}  // namespace vdr
