/*
 * Checks how a CustomGeometrySource replaces its Impl. loadDescription() puts a new Impl with a
 * tile loader in place and has told the observer by the time it returns, without a request to the
 * file source. Impls taken from impl() earlier stay as they were and are compared with later ones
 * through differs(), which depends on the broker and the options object they refer to.
 */
#include "source_test_support.hpp"

#include <vdr/style/sources/custom_geometry_source.hpp>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace vdr;
using namespace vdr::style;
using vdr::style::test::RecordingObserver;
using vdr::style::test::ScriptedFileSource;

namespace {

CustomGeometrySource::Options statisticsOptions() {
    CustomGeometrySource::Options options;
    options.zoomRange = {0, 0};
    // Filled by position, so the order matters; the third number is the buffer that the first test
    // reads back as 128.
    options.tileOptions = {0.375, 512, 128, false, false};
    return options;
}

}  // namespace

TEST(CustomGeometrySource, EveryLoadPublishesTheBrokerAndReportsLoaded) {
    ScriptedFileSource fileSource;
    RecordingObserver observer;
    CustomGeometrySource source("stats", statisticsOptions());
    source.setObserver(&observer);
    EXPECT_EQ(source.getType(), SourceType::CustomVector);
    EXPECT_FALSE(source.isLoaded());
    // Held across the loads, so the Impl from before the first one stays alive for the comparisons
    // below.
    const Immutable<Source::Impl> before = source.impl();
    EXPECT_FALSE(source.customImpl().getTileLoader());

    source.loadDescription(fileSource);
    const Immutable<Source::Impl> first = source.impl();
    source.loadDescription(fileSource);
    const Immutable<Source::Impl> second = source.impl();

    EXPECT_TRUE(source.isLoaded());
    EXPECT_EQ(observer.calls, (std::vector<std::string>{"loaded", "loaded"}));
    EXPECT_TRUE(fileSource.requests.empty());
    EXPECT_NE(first.get(), second.get());
    const auto& beforeImpl = static_cast<const CustomGeometrySource::Impl&>(*before);
    const auto& firstImpl = static_cast<const CustomGeometrySource::Impl&>(*first);
    const auto& secondImpl = static_cast<const CustomGeometrySource::Impl&>(*second);
    EXPECT_TRUE(firstImpl.getTileLoader());
    EXPECT_TRUE(beforeImpl.differs(firstImpl)) << "only the later one has a broker";
    // The second load made a new Impl, yet it does not count as a change, since broker and options
    // are the same.
    EXPECT_FALSE(firstImpl.differs(secondImpl));
    EXPECT_EQ(firstImpl.getTileOptions(), beforeImpl.getTileOptions()) << "one options object for all Impls";
    EXPECT_EQ(secondImpl.getZoomRange(), (ZoomRange{0, 0}));
    EXPECT_EQ(secondImpl.getTileOptions()->buffer, 128);
    EXPECT_FALSE(source.getAttribution());

    auto copy = source.createMutable();
    EXPECT_FALSE(static_cast<const CustomGeometrySource::Impl&>(*copy).differs(secondImpl))
        << "a copy keeps the broker reference and the options";
}

TEST(CustomGeometrySource, ImplsOfDifferentSourcesDiffer) {
    CustomGeometrySource a("a", statisticsOptions());
    CustomGeometrySource b("b", statisticsOptions());
    // Both sources were given equal option values, so the identity of the options object decides,
    // not its content.
    EXPECT_TRUE(a.customImpl().differs(b.customImpl())) << "separate options objects";
    const CustomGeometrySource::Impl copy(a.customImpl());
    EXPECT_FALSE(copy.differs(a.customImpl()));
}

TEST(CustomGeometrySource, ZeroTileSizeIsRefused) {
    auto options = statisticsOptions();
    options.tileOptions.tileSize = 0;
    try {
        CustomGeometrySource source("bad", options);
        // FAIL() returns from the test without throwing, so the handler below runs only when the
        // refusal comes as an exception.
        FAIL() << "a zero tile size was accepted";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "invalid tileSize");
    }
}
