// A Qt host handing the map values of the wrong kind, ids it does not have and
// calls at awkward times: each is a Qt warning with its documented text and
// leaves the map as it was; none crashes and none quietly succeeds.
#include "support/event_loop.hpp"
#include "support/log_capture.hpp"

#include <QVeldra/map.hpp>

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

using QVeldra::Map;

namespace {

const char* const pointStyle = R"({"version": 8, "sources": {
    "s": {"type": "geojson", "data": {"type": "Point", "coordinates": [0, 0]}}},
  "layers": [{"id": "c", "type": "circle", "source": "s"}]})";

class MapMisuse : public ::testing::Test {
protected:
    MapMisuse() { map.setStyleJson(pointStyle); }

    Map map{nullptr, QVeldra::Settings(), QSize(128, 128), 1.0};
};

}  // namespace

TEST_F(MapMisuse, AFilterThatIsNoListIsRefusedAndTheOldOneStays) {
    const QVariantList kept{"==", QVariantList{"get", "kind"}, 1};
    const std::vector<std::pair<const char*, QVariant>> values = {
        {"false", QVariant(false)},
        {"true", QVariant(true)},
        {"number", QVariant(3.0)},
        {"map", QVariantMap{{"==", 1}}},
        {"json text", QStringLiteral(R"(["==", ["get", "kind"], 2])")},
    };
    for (const auto& [name, value] : values) {
        SCOPED_TRACE(name);
        map.setFilter("c", kept);
        const QVariant before = map.getFilter("c");
        ASSERT_EQ(before.toList().size(), 3);
        vdr::test::LogCapture log;
        map.setFilter("c", value);
        EXPECT_TRUE(log.waitFor("Error parsing filter:")) << log.text();
        EXPECT_EQ(map.getFilter("c"), before);
    }
    // Only no value and an empty list clear it.
    for (const QVariant& clear : {QVariant(), QVariant(QVariantList{}), QVariant(QStringList{})}) {
        map.setFilter("c", kept);
        vdr::test::LogCapture log;
        map.setFilter("c", clear);
        EXPECT_FALSE(map.getFilter("c").isValid()) << clear.typeName();
        EXPECT_TRUE(log.all().empty()) << log.text();
    }
}
