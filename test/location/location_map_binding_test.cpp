/*
 * Checks how a map item is found from the object it is attached to, and how a callback is bound to
 * its LocationMapController once the map is ready. SetUp registers the fake's resolver before each
 * test body, ahead of the first lookup. The callback from recorder() appends to bound, so the size
 * and order of that vector are the record of what was bound and when.
 */
#include "fake_map_item.hpp"

#include <QVeldra/location_map_binding.hpp>
#include <QVeldra/location_map_controller.hpp>

#include <gtest/gtest.h>

#include <vector>

using namespace QVeldra;

namespace {

class LocationMapBinding : public ::testing::Test {
protected:
    void SetUp() override { FakeMapItem::registerResolver(); }

    std::function<void(LocationMapController*)> recorder() {
        return [this](LocationMapController* controller) { bound.push_back(controller); };
    }

    QObject context;
    std::vector<LocationMapController*> bound;
};

// Not a map view despite the map property: the name decides.
class Viewer : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(QObject* map READ map CONSTANT)

public:
    QObject* map() { return &item; }
    FakeMapItem item;
};

}  // namespace

TEST_F(LocationMapBinding, TheMapItemIsTheAttacheeOrAMapViewsMap) {
    FakeMapItem map;
    MapViewStandIn view;
    Viewer viewer;
    QQuickItem plain;
    EXPECT_EQ(findLocationMapItem(&map), &map);
    EXPECT_EQ(findLocationMapItem(&view), &view.item);
    EXPECT_EQ(findLocationMapItem(&viewer), nullptr);
    EXPECT_EQ(findLocationMapItem(&plain), nullptr);
    EXPECT_EQ(findLocationMapItem(nullptr), nullptr);
    EXPECT_FALSE(lookUpLocationMap(&plain).isMapItem);
}

TEST_F(LocationMapBinding, BindsAtOnceOrEachTimeTheMapBecomesReady) {
    FakeMapItem ready;
    ready.makeMap();
    bindWhenLocationMapReady(&ready, &context, recorder());
    ASSERT_EQ(bound.size(), 1u);
    EXPECT_EQ(bound[0], ready.controller.get());
    // Bound at once: later readiness reports are not followed.
    ready.makeMap();
    EXPECT_EQ(bound.size(), 1u);

    bound.clear();
    FakeMapItem later;
    bindWhenLocationMapReady(&later, &context, recorder());
    EXPECT_TRUE(bound.empty());
    later.makeMap();
    ASSERT_EQ(bound.size(), 1u);
    EXPECT_EQ(bound[0], later.controller.get());
    // An item that was not ready at the call stays followed: losing its map and making a new one
    // calls the callback again, so bound grows from 1 to 2.
    later.dropMap();
    later.makeMap();
    ASSERT_EQ(bound.size(), 2u);
    EXPECT_EQ(bound[1], later.controller.get());
}

TEST_F(LocationMapBinding, ForeignMapsAndGoneContextsBindNothing) {
    FakeMapItem foreign;
    foreign.makeMap(FakeMapItem::Foreign);
    bindWhenLocationMapReady(&foreign, &context, recorder());
    EXPECT_TRUE(bound.empty());

    FakeMapItem waiting;
    {
        // This context is destroyed at the closing brace, before waiting gets its map, so
        // makeMap() must find no callback left to run. The pending binding ends with its context,
        // not with the map item.
        QObject shortLived;
        bindWhenLocationMapReady(&waiting, &shortLived, recorder());
    }
    waiting.makeMap();
    EXPECT_TRUE(bound.empty());

    QQuickItem plain;
    bindWhenLocationMapReady(&plain, &context, recorder());
    EXPECT_TRUE(bound.empty());
}

#include "location_map_binding_test.moc"
