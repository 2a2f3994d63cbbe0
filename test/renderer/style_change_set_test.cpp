#include <vdr/renderer/style_change_set.hpp>
#include <vdr/style/layers/generated/background_layer.hpp>
#include <vdr/style/layers/generated/fill_layer.hpp>
#include <vdr/style/layers/generated/fill_layer_impl.hpp>
#include <vdr/style/sources/geojson_source.hpp>
#include <vdr/style/sources/geojson_source_options.hpp>
#include <vdr/style/sources/image_source.hpp>

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace vdr;

namespace {

using LayerImpl = Immutable<style::Layer::Impl>;
using LayerList = std::vector<LayerImpl>;

LayerImpl fill(const std::string& id) {
    return style::FillLayer(id, "source").impl();
}
LayerImpl background(const std::string& id) {
    return style::BackgroundLayer(id).impl();
}

std::shared_ptr<const LayerList> list(LayerList layers) {
    return std::make_shared<const LayerList>(std::move(layers));
}

std::set<std::string> keys(const auto& map) {
    std::set<std::string> result;
    for (const auto& [id, value] : map) {
        result.insert(id);
    }
    return result;
}

}  // namespace

TEST(StyleChangeSet, SameListIsEmptyAndSharedEntriesAreUnreported) {
    const auto a = fill("a");
    const auto b = fill("b");
    const auto layers = list({a, b});
    const auto same = diffLayers(layers, layers);
    EXPECT_TRUE(same.added.empty() && same.removed.empty() && same.changed.empty());

    // A different list holding the same objects: nothing to report either.
    const auto copy = diffLayers(layers, list({a, b}));
    EXPECT_TRUE(copy.added.empty() && copy.removed.empty() && copy.changed.empty());
}

TEST(StyleChangeSet, ReplacedObjectIsChangedMovedAndRetypedAreRemovedAndAdded) {
    const auto a = fill("a");
    const auto b = fill("b");
    const auto c = fill("c");
    const auto d = fill("d");

    // b replaced in place by a new object; d moved in front of a; c retyped.
    const auto b2 = fill("b");
    const auto c2 = background("c");
    const auto changes = diffLayers(list({a, b, c, d}), list({d, a, b2, c2}));

    EXPECT_EQ(keys(changes.changed), std::set<std::string>{"b"});
    EXPECT_EQ(changes.changed.at("b").first, b);
    EXPECT_EQ(changes.changed.at("b").second, b2);
    EXPECT_EQ(keys(changes.removed), (std::set<std::string>{"c", "d"}));
    EXPECT_EQ(keys(changes.added), (std::set<std::string>{"c", "d"}));
    EXPECT_EQ(changes.removed.at("c"), c);
    EXPECT_EQ(changes.added.at("c"), c2);
    EXPECT_EQ(changes.removed.at("d"), d);
    EXPECT_EQ(changes.added.at("d"), d);
}

TEST(StyleChangeSet, EmptySidesAndLayoutDifference) {
    // Two empty lists, as two styles without images give (the sanitizer build sees the first step's reads).
    const auto nothing = diffLayers(list({}), list({}));
    EXPECT_TRUE(nothing.added.empty() && nothing.removed.empty() && nothing.changed.empty());

    const auto a = fill("a");
    const auto b = fill("b");
    const auto added = diffLayers(list({}), list({a, b}));
    EXPECT_EQ(keys(added.added), (std::set<std::string>{"a", "b"}));
    EXPECT_TRUE(added.removed.empty());
    EXPECT_TRUE(hasLayoutDifference(added, "a"));
    EXPECT_FALSE(hasLayoutDifference(added, "unknown"));

    const auto removed = diffLayers(list({a, b}), list({}));
    EXPECT_EQ(keys(removed.removed), (std::set<std::string>{"a", "b"}));
    EXPECT_FALSE(hasLayoutDifference(removed, "a"));

    // A paint change keeps the layout; a sort-key change does not.
    style::FillLayer paintOnly(staticImmutableCast<style::FillLayer::Impl>(a));
    paintOnly.setFillAntialias(false);
    style::FillLayer layoutChange(staticImmutableCast<style::FillLayer::Impl>(b));
    layoutChange.setFillSortKey(2.0f);
    const auto changes = diffLayers(list({a, b}), list({paintOnly.impl(), layoutChange.impl()}));
    ASSERT_EQ(keys(changes.changed), (std::set<std::string>{"a", "b"}));
    EXPECT_FALSE(hasLayoutDifference(changes, "a"));
    EXPECT_TRUE(hasLayoutDifference(changes, "b"));
}

TEST(StyleChangeSet, ImagesAndSourcesCompareByIdOnly) {
    auto image = [](const std::string& id) {
        return style::Image(id, PremultipliedRgbaImage(Size{1, 1}), 1.0f).baseImpl();
    };
    const auto i1 = image("i");
    const auto i2 = image("i");
    const auto before = std::make_shared<const std::vector<Immutable<style::Image::Impl>>>(std::vector{i1});
    const auto after = std::make_shared<const std::vector<Immutable<style::Image::Impl>>>(std::vector{i2});
    const auto changes = diffImages(before, after);
    EXPECT_TRUE(changes.added.empty() && changes.removed.empty());
    ASSERT_EQ(keys(changes.changed), std::set<std::string>{"i"});
}

// A source replaced by one of another kind under the same id between two
// frames is removed and added (its render source is made anew); one of the same
// kind is changed.
TEST(StyleChangeSet, SourcesCompareByIdAndKind) {
    using Sources = std::vector<Immutable<style::Source::Impl>>;
    const auto geojson = [](const std::string& id) {
        return style::GeoJSONSource(id, std::make_shared<const style::GeoJSONSourceOptions>()).impl();
    };
    const auto image = [](const std::string& id) { return style::ImageSource(id, {}).impl(); };
    const auto before = std::make_shared<const Sources>(Sources{geojson("a"), geojson("b"), image("c")});
    const auto after = std::make_shared<const Sources>(Sources{geojson("a"), image("b"), image("c")});
    const auto changes = diffSources(before, after);
    EXPECT_EQ(keys(changes.removed), std::set<std::string>{"b"});
    EXPECT_EQ(keys(changes.added), std::set<std::string>{"b"});
    EXPECT_EQ(keys(changes.changed), (std::set<std::string>{"a", "c"}));
    EXPECT_EQ(changes.added.at("b")->type, style::SourceType::Image);
    EXPECT_EQ(changes.removed.at("b")->type, style::SourceType::GeoJSON);
}

namespace {

// Number of distinct longest common subsequences of two lists of unique ids,
// capped at 2: GNU diff and our difference must agree only where it is 1.
int commonSubsequenceCount(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    const std::size_t n = a.size();
    const std::size_t m = b.size();
    std::vector<std::vector<int>> length(n + 1, std::vector<int>(m + 1, 0));
    std::vector<std::vector<long>> count(n + 1, std::vector<long>(m + 1, 1));
    for (std::size_t i = n; i-- > 0;) {
        for (std::size_t j = m; j-- > 0;) {
            if (a[i] == b[j]) {
                length[i][j] = length[i + 1][j + 1] + 1;
                count[i][j] = count[i + 1][j + 1];
            } else {
                const int best = std::max(length[i + 1][j], length[i][j + 1]);
                length[i][j] = best;
                long c = 0;
                if (length[i + 1][j] == best)
                    c += count[i + 1][j];
                if (length[i][j + 1] == best)
                    c += count[i][j + 1];
                if (length[i + 1][j] == best && length[i][j + 1] == best && length[i + 1][j + 1] == best) {
                    c -= count[i + 1][j + 1];
                }
                count[i][j] = std::min<long>(c, 2);
            }
        }
    }
    return static_cast<int>(count[0][0]);
}

// The ids GNU diff reports as deleted ('<') and inserted ('>').
std::pair<std::set<std::string>, std::set<std::string>> gnuDiff(const std::vector<std::string>& a,
                                                                const std::vector<std::string>& b) {
    QTemporaryDir dir;
    const auto write = [&](const char* name, const std::vector<std::string>& ids) {
        std::ofstream out(dir.filePath(name).toStdString());
        for (const auto& id : ids)
            out << id << '\n';
        return dir.filePath(name);
    };
    QProcess diff;
    diff.start("diff", {"--minimal", write("a", a), write("b", b)});
    EXPECT_TRUE(diff.waitForFinished(10000));
    std::set<std::string> deleted;
    std::set<std::string> inserted;
    for (const auto& line : diff.readAllStandardOutput().split('\n')) {
        if (line.startsWith("< "))
            deleted.insert(line.mid(2).toStdString());
        if (line.startsWith("> "))
            inserted.insert(line.mid(2).toStdString());
    }
    return {deleted, inserted};
}

}  // namespace

TEST(StyleChangeSet, AgreesWithGnuDiffOnRandomLayerLists) {
    if (QStandardPaths::findExecutable("diff").isEmpty()) {
        GTEST_SKIP() << "GNU diff is not installed";
    }
    std::mt19937 random(7);
    int compared = 0;
    for (int round = 0; round < 40; ++round) {
        // 500 ids; the new list deletes, inserts and moves a few.
        std::vector<std::string> a;
        for (int i = 0; i < 500; ++i)
            a.push_back("layer-" + std::to_string(round) + "-" + std::to_string(i));
        std::vector<std::string> b = a;
        const int edits = 1 + static_cast<int>(random() % 40);
        for (int e = 0; e < edits; ++e) {
            const auto position = random() % b.size();
            switch (random() % 3) {
                case 0:
                    b.erase(b.begin() + static_cast<long>(position));
                    break;
                case 1:
                    b.insert(b.begin() + static_cast<long>(position), "new-" + std::to_string(e));
                    break;
                default: {
                    const auto moved = b[position];
                    b.erase(b.begin() + static_cast<long>(position));
                    b.insert(b.begin() + static_cast<long>(random() % b.size()), moved);
                }
            }
        }
        if (commonSubsequenceCount(a, b) != 1)
            continue;
        ++compared;

        std::map<std::string, LayerImpl> objects;
        LayerList before;
        for (const auto& id : a)
            before.push_back(objects.emplace(id, fill(id)).first->second);
        LayerList after;
        for (const auto& id : b) {
            const auto it = objects.find(id);
            after.push_back(it != objects.end() ? it->second : fill(id));
        }
        const auto changes = diffLayers(list(before), list(after));
        const auto [deleted, inserted] = gnuDiff(a, b);
        EXPECT_EQ(keys(changes.removed), deleted) << "round " << round;
        EXPECT_EQ(keys(changes.added), inserted) << "round " << round;
        EXPECT_TRUE(changes.changed.empty());
    }
    // Unique subsequences are the common case for these edits.
    EXPECT_GE(compared, 10);
}
