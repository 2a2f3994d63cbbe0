/*
 * Tests how StyleImageStore answers requests for images it may not hold yet. A TestConsumer asks
 * for ids, the store reports the missing ones to the HoldingObserver, and the test decides when to
 * call the done callback that came with a report. That reply travels through the run loop, so the
 * tests alternate waiting with resolvePendingRequests until the consumer's answers fill up. Other
 * tests cover image versions, adding and removing, the byte limit for unused images and the record
 * of ids reported missing.
 */
#include <vdr/renderer/renderer_image_store_observer.hpp>
#include <vdr/renderer/style_image_store.hpp>

#include <vdr/style/image.hpp>
#include <vdr/util/run_loop.hpp>

#include <support/event_loop.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

using namespace vdr;

namespace {

constexpr std::uint8_t icon = 0;
constexpr std::uint8_t pattern = 1;

// The default 2 x 2 image takes 16 bytes at four bytes a pixel; tests that depend on byte totals
// or on a change of size pass their own dimensions.
StyleImagePtr makeImage(const std::string& id, std::uint32_t width = 2, std::uint32_t height = 2) {
    return std::make_shared<const style::Image>(id, PremultipliedRgbaImage(Size{width, height}), 1.0f);
}

// Filled by position in onImagesAvailable, so the member order matters: icons and patterns have
// the same type, and swapping them would still compile.
struct Answer {
    ImageMap icons;
    ImageMap patterns;
    ImageVersionMap versions;
    std::uint64_t correlationID = 0;
};

// Appends each answer instead of keeping the last one, so a test can tell no answer, one answer
// and a repeated answer apart.
class TestConsumer final : public ImageConsumer {
public:
    explicit TestConsumer(std::shared_ptr<StyleImageStore> store) : ImageConsumer(store) {}
    // The store is handed this object by reference in getImages, so the request has to be
    // withdrawn before the memory goes away.
    ~TestConsumer() override { imageStore_->removeRequestor(*this); }

    void onImagesAvailable(ImageMap icons, ImageMap patterns, ImageVersionMap versions,
                           std::uint64_t correlationID) override {
        answers.push_back({std::move(icons), std::move(patterns), std::move(versions), correlationID});
    }
    // The default id suits tests that don't look at it; those that check it pass another value, so
    // that a match can't come from the default.
    void request(ImageRequestSet ids, std::uint64_t correlationID = 1) {
        imageStore_->getImages(*this, {std::move(ids), correlationID});
    }

    std::vector<Answer> answers;
};

// Keeps the done callbacks for the test to call.
class HoldingObserver final : public RendererImageStoreObserver {
public:
    void onImageMissing(const std::string& id, std::function<void()> done) override {
        // Both vectors grow together, so dones[i] answers the report in missing[i], even when the
        // same id is reported twice.
        missing.push_back(id);
        dones.push_back(std::move(done));
    }
    void onUnusedImagesRemovable(const std::vector<std::string>& ids) override { removable.push_back(ids); }

    std::vector<std::string> missing;
    std::vector<std::function<void()>> dones;
    std::vector<std::vector<std::string>> removable;
};

class RendererImageStoreTest : public ::testing::Test {
protected:
    // Declared first and so destroyed last: the store, and the callbacks the observer still holds,
    // go away while the loop exists.
    util::RunLoop loop{util::RunLoop::Type::Default};
    std::shared_ptr<StyleImageStore> store = std::make_shared<StyleImageStore>();
    HoldingObserver observer;

    void SetUp() override { store->setObserver(&observer); }
    // The observer is declared after the store and is destroyed before it, so the store must drop
    // its pointer first.
    void TearDown() override { store->setObserver(nullptr); }
};

}  // namespace

TEST_F(RendererImageStoreTest, StoredImagesAreSplitIntoIconsAndPatterns) {
    store->addImage(makeImage("a"));
    store->addImage(makeImage("b"));
    store->setLoaded(true);
    TestConsumer consumer(store);
    consumer.request({{"a", icon}, {"b", pattern}}, 42);
    ASSERT_EQ(1u, consumer.answers.size());
    const Answer& answer = consumer.answers[0];
    EXPECT_EQ(std::vector<std::string>{"a"}, [&] {
        std::vector<std::string> ids;
        for (const auto& [id, image] : answer.icons)
            ids.push_back(id);
        return ids;
    }());
    ASSERT_EQ(1u, answer.patterns.size());
    EXPECT_EQ("b", answer.patterns.begin()->second->getID());
    // Neither image was updated after being added, and only updated images carry a version here.
    EXPECT_TRUE(answer.versions.empty());
    EXPECT_EQ(42u, answer.correlationID);
    EXPECT_TRUE(observer.missing.empty());
}

TEST_F(RendererImageStoreTest, BeforeLoadedAMissingImageWaitsThenIsReported) {
    store->addImage(makeImage("a"));
    TestConsumer consumer(store);
    // One id is present and one is not: the whole request is held back, with no partial answer for
    // "a". Nothing is reported either until the store is marked loaded.
    consumer.request({{"a", icon}, {"x", icon}}, 7);
    EXPECT_TRUE(consumer.answers.empty());
    EXPECT_TRUE(observer.missing.empty());

    // Not yet loaded, but everything there: answered at once.
    TestConsumer complete(store);
    complete.request({{"a", icon}});
    EXPECT_EQ(1u, complete.answers.size());

    store->setLoaded(true);
    EXPECT_EQ(std::vector<std::string>{"x"}, observer.missing);
    EXPECT_TRUE(consumer.answers.empty());

    // The host never supplies it: once it says so the request goes out without it.
    observer.dones.at(0)();
    // Calling done only posts the reply, so the loop has to run before a resolve can see it. The
    // predicate therefore resolves again on each poll.
    ASSERT_TRUE(test::waitFor([&] {
        store->resolvePendingRequests();
        return !consumer.answers.empty();
    }));
    // Only "a" arrives; the id the host gave up on is left out of the map instead of being present
    // with a null image.
    EXPECT_EQ(1u, consumer.answers[0].icons.size());
    EXPECT_EQ(7u, consumer.answers[0].correlationID);
}

TEST_F(RendererImageStoreTest, TwoConsumersWaitOnOneReportAnsweredFromAnotherThread) {
    store->setLoaded(true);
    TestConsumer first(store);
    TestConsumer second(store);
    first.request({{"x", icon}});
    // The second request for "x" joins the report already under way, so the observer still holds a
    // single entry, though one consumer wants an icon and the other a pattern.
    second.request({{"x", pattern}});
    EXPECT_EQ(std::vector<std::string>{"x"}, observer.missing);
    // A resolve before the host has replied must not release either request.
    store->resolvePendingRequests();
    EXPECT_TRUE(first.answers.empty());
    EXPECT_TRUE(second.answers.empty());

    std::thread host([&] {
        store->addImage(makeImage("x"));
        observer.dones.at(0)();
    });
    // Joining first means the main thread doesn't touch the store or the observer while the host
    // thread is using them.
    host.join();
    // The answer is posted back to this thread's loop; nothing is handed out before the next resolve.
    test::settle(50);
    EXPECT_TRUE(first.answers.empty());
    EXPECT_TRUE(second.answers.empty());
    ASSERT_TRUE(test::waitFor([&] {
        store->resolvePendingRequests();
        return first.answers.size() == 1 && second.answers.size() == 1;
    }));
    EXPECT_EQ(1u, first.answers[0].icons.count("x"));
    EXPECT_EQ(1u, second.answers[0].patterns.count("x"));
    EXPECT_EQ(1u, observer.missing.size());
}

TEST_F(RendererImageStoreTest, AskingAgainAfterAnAnswerReportsAgain) {
    store->setLoaded(true);
    TestConsumer first(store);
    first.request({{"x", icon}});
    // Done is called without adding "x", so the first consumer is answered without it and the id
    // stays absent for the second request.
    observer.dones.at(0)();
    ASSERT_TRUE(test::waitFor([&] {
        store->resolvePendingRequests();
        return first.answers.size() == 1;
    }));
    TestConsumer second(store);
    second.request({{"x", icon}});
    // The extra parentheses keep the macro from splitting the braced list at its comma.
    EXPECT_EQ((std::vector<std::string>{"x", "x"}), observer.missing);
    // It waits for the new report's answer, as the first consumer did for its own.
    store->resolvePendingRequests();
    test::settle(20);
    store->resolvePendingRequests();
    EXPECT_TRUE(second.answers.empty());
    // Adding the image before calling done lets the answer that follows include it.
    store->addImage(makeImage("x"));
    observer.dones.at(1)();
    ASSERT_TRUE(test::waitFor([&] {
        store->resolvePendingRequests();
        return second.answers.size() == 1;
    }));
    EXPECT_EQ(1u, second.answers[0].icons.count("x"));
}

TEST_F(RendererImageStoreTest, WithoutObserverTheWaitLastsOneResolve) {
    store->setObserver(nullptr);
    store->setLoaded(true);
    TestConsumer consumer(store);
    consumer.request({{"x", icon}});
    EXPECT_TRUE(consumer.answers.empty());
    ASSERT_TRUE(test::waitFor([&] {
        store->resolvePendingRequests();
        return consumer.answers.size() == 1;
    }));
}

TEST_F(RendererImageStoreTest, DestroyedConsumerIsNotAnswered) {
    store->setLoaded(true);
    // Held by pointer so that it can be destroyed in mid-test, between the report and the host's
    // reply.
    auto consumer = std::make_unique<TestConsumer>(store);
    consumer->request({{"x", icon}});
    consumer.reset();
    observer.dones.at(0)();
    test::settle(20);
    // Would reach freed memory if the store still held the request.
    store->resolvePendingRequests();
    // A new consumer of the same id is reported afresh.
    TestConsumer next(store);
    next.request({{"x", icon}});
    EXPECT_EQ(2u, observer.missing.size());
}

TEST_F(RendererImageStoreTest, SameSizeUpdatesBumpTheVersionAndResizesDropIt) {
    store->addImage(makeImage("a", 2, 2));
    EXPECT_FALSE(store->updateImage(makeImage("a", 2, 2)));
    EXPECT_FALSE(store->updateImage(makeImage("a", 2, 2)));
    using Versions = std::vector<std::pair<std::string, std::uint32_t>>;
    // Adding gives no bump and each same-size update adds one, so two updates lead to version 2.
    EXPECT_EQ((Versions{{"a", 2}}), store->getUpdatedImageVersions());

    store->setLoaded(true);
    TestConsumer consumer(store);
    consumer.request({{"a", icon}});
    ASSERT_EQ(1u, consumer.answers.size());
    EXPECT_EQ(2u, consumer.answers[0].versions.at("a"));

    // The return value tells whether the size changed: 2 x 2 to 3 x 2 gives true, and the version
    // entry disappears with it.
    EXPECT_TRUE(store->updateImage(makeImage("a", 3, 2)));
    EXPECT_TRUE(store->getUpdatedImageVersions().empty());
    EXPECT_EQ(3u, store->getImage("a")->getImage().size.width);
    // Updating an id that was never added returns false and doesn't create the image.
    EXPECT_FALSE(store->updateImage(makeImage("unknown")));
    EXPECT_EQ(nullptr, store->getImage("unknown"));
}

TEST_F(RendererImageStoreTest, AddKeepsTheFirstImageAndRemoveOfUnknownChangesNothing) {
    const StyleImagePtr first = makeImage("a", 2, 2);
    store->addImage(first);
    store->addImage(makeImage("a", 4, 4));
    // Compares pointers, so this proves the stored object is still the first one and not an equal
    // copy.
    EXPECT_EQ(first, store->getSharedImage("a"));
    store->removeImage("nothing");
    EXPECT_EQ(std::set<std::string>{"a"}, store->getAvailableImages());
    store->removeImage("a");
    EXPECT_TRUE(store->getAvailableImages().empty());
    EXPECT_EQ(nullptr, store->getSharedImage("a"));
}

TEST_F(RendererImageStoreTest, UnusedImagesAreReportedOnlyAboveTheByteLimit) {
    store->setLoaded(true);
    {
        TestConsumer consumer(store);
        // Both ids are asked for while absent, which makes them count as requested once they are
        // added, even after the consumer is gone.
        consumer.request({{"big", icon}, {"small", icon}});
        ASSERT_EQ(2u, observer.missing.size());
        // 640 x 320 x 4 = 819200 bytes, exactly the limit.
        store->addImage(makeImage("big", 640, 320));
        EXPECT_EQ(819200u, store->requestedBytes());
        store->releaseUnusedImagesOverLimit();
        EXPECT_TRUE(observer.removable.empty());  // still used, and not above the limit
    }
    // The consumer has left its scope, so "big" is now unused, but 819200 bytes only reach the
    // limit and do not pass it.
    store->releaseUnusedImagesOverLimit();
    EXPECT_TRUE(observer.removable.empty());
    // One more pixel of a requested image passes the limit.
    store->addImage(makeImage("small", 1, 1));
    // The 1 x 1 image adds four bytes: 819200 + 4 = 819204.
    EXPECT_EQ(819204u, store->requestedBytes());
    store->releaseUnusedImagesOverLimit();
    ASSERT_EQ(1u, observer.removable.size());
    EXPECT_EQ((std::vector<std::string>{"big", "small"}), observer.removable[0]);

    // Removing a requested image takes its bytes away.
    store->removeImage("big");
    EXPECT_EQ(4u, store->requestedBytes());
    // An image nobody asked for is not counted.
    store->addImage(makeImage("other", 640, 640));
    // At 640 x 640 this image alone would take 1638400 bytes, so counting it could not go
    // unnoticed.
    EXPECT_EQ(4u, store->requestedBytes());
}

// The render scene lays tiles out again when an image comes that a tile asked
// for and went without; an image nobody missed, or one stored, is no such case.
TEST_F(RendererImageStoreTest, AnImageReportedMissingIsKnownUntilItComes) {
    // With no observer there is no done callback to call, and the request goes out after resolving
    // alone.
    store->setObserver(nullptr);
    store->setLoaded(true);
    store->addImage(makeImage("a"));
    EXPECT_FALSE(store->wasReportedMissing("x"));
    TestConsumer consumer(store);
    consumer.request({{"x", icon}, {"a", icon}});
    ASSERT_TRUE(test::waitFor([&] {
        store->resolvePendingRequests();
        return consumer.answers.size() == 1;
    }));
    EXPECT_TRUE(store->wasReportedMissing("x"));
    EXPECT_FALSE(store->wasReportedMissing("a"));
    store->addImage(makeImage("x"));
    EXPECT_FALSE(store->wasReportedMissing("x"));
    // Removing the image doesn't bring the old report back; the id has to be asked for and missed
    // again.
    store->removeImage("x");
    EXPECT_FALSE(store->wasReportedMissing("x"));
}
