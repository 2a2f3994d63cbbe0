#include "source_test_support.hpp"

#include <vdr/style/collection.hpp>
#include <vdr/style/image_list.hpp>
#include <vdr/style/sources/tile_source.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace vdr;
using namespace vdr::style;

namespace {

// A stand-in for a layer: collections of anything but sources keep wrapper order.
class OrderedItem {
public:
    struct Impl {
        std::string id;
        // Lets a test tell a replaced Impl from the earlier one with the same id.
        int version = 0;
    };
    explicit OrderedItem(std::string id) : impl_(makeMutable<Impl>(Impl{std::move(id)})) {}
    const Immutable<Impl>& impl() const { return impl_; }
    // Changes a copy and then swaps it in, because the current Impl may be shared with a
    // collection's list or a snapshot. A collection holding this item keeps the old Impl until
    // update() is called.
    void bump() {
        auto copy = makeMutable<Impl>(*impl_);
        copy->version++;
        impl_ = std::move(copy);
    }

private:
    Immutable<Impl> impl_;
};

std::unique_ptr<Source> vectorSource(const std::string& id) {
    return std::make_unique<VectorSource>(id, SourceUrlOrTileset(std::string("https://example.test/") + id));
}

// Works for collections and images alike: the list is itself a handle, hence the dereference, and
// its entries are handles to Impls with an id.
template <typename List>
std::vector<std::string> implIds(const List& list) {
    std::vector<std::string> ids;
    for (const auto& impl : *list)
        ids.push_back(impl->id);
    return ids;
}

template <typename T>
std::vector<std::string> wrapperIds(const Collection<T>& collection) {
    std::vector<std::string> ids;
    for (const auto* wrapper : collection.getWrappers())
        ids.push_back(wrapper->impl()->id);
    return ids;
}

}  // namespace

TEST(CollectionSources, WrappersKeepInsertionOrderImplsSortByIdBytes) {
    Collection<Source> sources;
    for (const char* id : {"b", "a", "c", "a:x", "B"})
        sources.add(vectorSource(id));
    EXPECT_EQ(wrapperIds(sources), (std::vector<std::string>{"b", "a", "c", "a:x", "B"}));
    // Byte order puts upper case before lower case, so "B" comes first, and a prefix before the
    // longer id, so "a" precedes "a:x".
    EXPECT_EQ(implIds(sources.getImpls()), (std::vector<std::string>{"B", "a", "a:x", "b", "c"}));
    ASSERT_NE(sources.get("c"), nullptr);
    EXPECT_EQ(sources.get("c")->getID(), "c");
    EXPECT_EQ(sources.get("d"), nullptr);
    // The index of an absent id is the size of the collection, five here, so callers must check it
    // before using it as a position.
    EXPECT_EQ(sources.index("d"), 5u);

    // remove() passes ownership to the caller, which is why the source can still be read after it
    // has left both lists.
    auto removed = sources.remove("a");
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(removed->getID(), "a");
    EXPECT_EQ(wrapperIds(sources), (std::vector<std::string>{"b", "c", "a:x", "B"}));
    EXPECT_EQ(implIds(sources.getImpls()), (std::vector<std::string>{"B", "a:x", "b", "c"}));
}

TEST(CollectionSources, UpdateReplacesTheImplFoundById) {
    Collection<Source> sources;
    sources.add(vectorSource("a"));
    // The collection owns the source; the returned pointer is used below to change it from
    // outside.
    auto* b = sources.add(std::make_unique<VectorSource>("b", SourceUrlOrTileset(Tileset{})));
    // Holding this handle keeps the first Impl alive, so it can be compared with the one that
    // replaces it.
    const auto original = b->impl();
    style::test::ScriptedFileSource fileSource;
    b->loadDescription(fileSource);  // an inline tileset publishes a new Impl at once
    ASSERT_FALSE(b->impl() == original);
    // Entry 1 is "b", as the Impls are sorted. It is still the old one, because loading changed
    // the wrapper alone.
    EXPECT_TRUE((*sources.getImpls())[1] == original);

    sources.update(*b);
    EXPECT_TRUE((*sources.getImpls())[1] == b->impl());

    // A wrapper whose id is not in the collection changes nothing.
    const auto current = sources.getImpls();
    VectorSource stranger("zz", SourceUrlOrTileset(Tileset{}));
    sources.update(stranger);
    // The same handle as before shows that no new list was published, which is stronger than
    // finding equal contents.
    EXPECT_TRUE(sources.getImpls() == current);
}

TEST(CollectionLayers, BeforeIdPlacesBothListsAndAnUnknownBeforeIdAppends) {
    Collection<OrderedItem> layers;
    layers.add(std::make_unique<OrderedItem>("water"), std::nullopt);
    layers.add(std::make_unique<OrderedItem>("roads"), std::nullopt);
    // Inserting before "water" moves the existing entries back: water, roads becomes land, water,
    // roads. The unknown id used further down is no error and puts "labels" at the end.
    auto* land = layers.add(std::make_unique<OrderedItem>("land"), std::string("water"));
    EXPECT_EQ(land->impl()->id, "land");
    layers.add(std::make_unique<OrderedItem>("labels"), std::string("no-such-layer"));
    const std::vector<std::string> order{"land", "water", "roads", "labels"};
    EXPECT_EQ(wrapperIds(layers), order);
    EXPECT_EQ(implIds(layers.getImpls()), order);

    layers.get("roads")->bump();
    // bump() has changed only the wrapper; this call carries its new Impl into the list, at the
    // same place (index 2).
    layers.update(*layers.get("roads"));
    EXPECT_EQ((*layers.getImpls())[2]->version, 1);
    EXPECT_EQ(implIds(layers.getImpls()), order);
}

TEST(CollectionLayers, RemovingAnAbsentIdPublishesNothingAndOldHandlesKeepTheirEntries) {
    Collection<OrderedItem> layers;
    layers.add(std::make_unique<OrderedItem>("a"), std::nullopt);
    layers.add(std::make_unique<OrderedItem>("b"), std::nullopt);
    const auto snapshot = layers.getImpls();

    EXPECT_EQ(layers.remove("missing"), nullptr);
    EXPECT_TRUE(layers.getImpls() == snapshot);

    auto removed = layers.remove("a");
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(implIds(layers.getImpls()), (std::vector<std::string>{"b"}));
    EXPECT_EQ(implIds(snapshot), (std::vector<std::string>{"a", "b"}));
    // Compares identity, since this Impl type defines no equality: the snapshot and the removed
    // wrapper share one object.
    EXPECT_TRUE((*snapshot)[0] == removed->impl());
}

TEST(CollectionLayers, AppendingManyPublishesOneListAfterTheExistingOnes) {
    Collection<OrderedItem> layers;
    layers.add(std::make_unique<OrderedItem>("first"), std::nullopt);
    const auto snapshot = layers.getImpls();
    std::vector<std::unique_ptr<OrderedItem>> batch;
    for (const char* id : {"b", "a", "c"})
        batch.push_back(std::make_unique<OrderedItem>(id));
    // The batch keeps its own order, b, a, c, instead of being sorted, and goes behind "first".
    // Its wrappers now belong to the collection, so the vector must not be relied on afterwards.
    layers.append(std::move(batch));
    const std::vector<std::string> order{"first", "b", "a", "c"};
    EXPECT_EQ(wrapperIds(layers), order);
    EXPECT_EQ(implIds(layers.getImpls()), order);
    EXPECT_EQ(implIds(snapshot), std::vector<std::string>{"first"});
    EXPECT_EQ(layers.get("a")->impl()->id, "a");
}

TEST(CollectionImages, SortedByIdBytesReplacedInPlaceAndAbsentRemovalKeepsTheList) {
    // The pixel ratio serves as a marker that shows which of several images with one id is in the
    // list.
    auto image = [](const std::string& id, float ratio = 1) {
        return Immutable<Image::Impl>(makeMutable<Image::Impl>(id, PremultipliedRgbaImage(Size{1, 1}), ratio));
    };
    Immutable<ImageImpls> list = makeMutable<ImageImpls>();
    for (const char* id : {"a:x", "b", "a", "Z"})
        addOrReplaceImage(list, image(id));
    EXPECT_EQ(implIds(list), (std::vector<std::string>{"Z", "a", "a:x", "b"}));

    // Copies the handle, not the images. Replacing "a" must therefore swap in a new list, or the
    // ratio of 1 expected from the snapshot below would turn into 2.
    const auto snapshot = list;
    addOrReplaceImage(list, image("a", 2));
    EXPECT_EQ(implIds(list), (std::vector<std::string>{"Z", "a", "a:x", "b"}));
    // findImage gives something that tests false when the id is absent, so it is checked or known
    // to be present before being dereferenced; the second dereference goes through the image
    // handle.
    EXPECT_EQ((*findImage(list, "a"))->pixelRatio, 2);
    EXPECT_EQ((*findImage(snapshot, "a"))->pixelRatio, 1);

    const auto beforeRemoval = list;
    EXPECT_FALSE(removeImage(list, "missing"));
    // A failed removal leaves the very same list in place, so a holder comparing handles sees no
    // change.
    EXPECT_TRUE(list == beforeRemoval);
    EXPECT_TRUE(removeImage(list, "a:x"));
    EXPECT_EQ(implIds(list), (std::vector<std::string>{"Z", "a", "b"}));
    EXPECT_FALSE(findImage(list, "a:x"));
}

TEST(CollectionImages, MergingASheetReplacesByIdAddsTheRestAndKeepsIdsUnique) {
    auto image = [](const std::string& id, float ratio = 1) {
        return Immutable<Image::Impl>(makeMutable<Image::Impl>(id, PremultipliedRgbaImage(Size{1, 1}), ratio));
    };
    Immutable<ImageImpls> list = makeMutable<ImageImpls>();
    for (const char* id : {"m", "c"})
        addOrReplaceImage(list, image(id));
    const auto snapshot = list;
    // A sheet naming "x" twice: the later one wins.
    mergeImages(list, {image("x", 1), image("m", 2), image("a"), image("x", 3)});
    // Two existing images and four from the sheet leave four ids: "m" replaces the old one, the
    // two "x" entries become one, and "a" is sorted in ahead of "c".
    EXPECT_EQ(implIds(list), (std::vector<std::string>{"a", "c", "m", "x"}));
    EXPECT_EQ((*findImage(list, "m"))->pixelRatio, 2);
    EXPECT_EQ((*findImage(list, "x"))->pixelRatio, 3);
    EXPECT_EQ(implIds(snapshot), (std::vector<std::string>{"c", "m"}));
}
