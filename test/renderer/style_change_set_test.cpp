/*
 * Checks how the difference of two lists of layers, images or sources sorts their entries into
 * added, removed and changed, and when a changed layer needs a new layout. Hand-made cases pin the
 * rules: entries pair up by id and kind in list order, and object identity tells a kept entry from
 * a replaced one. Random lists are then held against two independent judges, the diff command and
 * a plain Myers algorithm, with the same object reused for a kept id so that nothing counts as
 * changed. The last test runs 50000 entries to bound memory and checks the length of the kept
 * part.
 */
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

#include <algorithm>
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

// Each call makes a new object, so two calls with one id give two layers that differ by identity
// though their properties are equal. Tests that want a kept layer must reuse the returned value.
LayerImpl fill(const std::string& id) {
    return style::FillLayer(id, "source").impl();
}
// A second kind of layer, needed to put another kind under an id that a fill layer already has.
LayerImpl background(const std::string& id) {
    return style::BackgroundLayer(id).impl();
}

// Every call makes a new list, so passing one result twice tests the same list, while calling
// again with the same layers tests a different list of shared objects.
std::shared_ptr<const LayerList> list(LayerList layers) {
    return std::make_shared<const LayerList>(std::move(layers));
}

// Keeps just the ids, in a sorted set, so an expectation depends neither on the map's own order
// nor on whether its values are single objects or pairs.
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
    // Same id as c but a background layer, so the two must not pair up.
    const auto c2 = background("c");
    // By id and kind the longest common subsequence of a b c d and d a b2 c2 is a b, two entries,
    // against one for d alone. So a and b stay in place, d counts as moved, and c finds no partner
    // of its kind. Of the two kept, a is the same object and goes unreported, while b is another
    // object and is changed.
    const auto changes = diffLayers(list({a, b, c, d}), list({d, a, b2, c2}));

    EXPECT_EQ(keys(changes.changed), std::set<std::string>{"b"});
    // A changed entry is a pair with the old object first and the new one second; swapping them
    // would still pass a check of the ids alone.
    EXPECT_EQ(changes.changed.at("b").first, b);
    EXPECT_EQ(changes.changed.at("b").second, b2);
    EXPECT_EQ(keys(changes.removed), (std::set<std::string>{"c", "d"}));
    EXPECT_EQ(keys(changes.added), (std::set<std::string>{"c", "d"}));
    EXPECT_EQ(changes.removed.at("c"), c);
    EXPECT_EQ(changes.added.at("c"), c2);
    // A moved layer appears on both sides with the same object, unlike the retyped c, whose two
    // sides hold different ones.
    EXPECT_EQ(changes.removed.at("d"), d);
    EXPECT_EQ(changes.added.at("d"), d);
}

TEST(StyleChangeSet, EmptySidesAndLayoutDifference) {
    // Two empty lists, as two styles without images give (the sanitizer build sees the first step's reads).
    const auto nothing = diffLayers(list({}), list({}));
    EXPECT_TRUE(nothing.added.empty() && nothing.removed.empty() && nothing.changed.empty());

    const auto a = fill("a");
    const auto b = fill("b");
    // With an empty old list each new layer is added. An added layer counts as a layout
    // difference, while an id that the difference does not mention does not.
    const auto added = diffLayers(list({}), list({a, b}));
    EXPECT_EQ(keys(added.added), (std::set<std::string>{"a", "b"}));
    EXPECT_TRUE(added.removed.empty());
    EXPECT_TRUE(hasLayoutDifference(added, "a"));
    EXPECT_FALSE(hasLayoutDifference(added, "unknown"));

    const auto removed = diffLayers(list({a, b}), list({}));
    EXPECT_EQ(keys(removed.removed), (std::set<std::string>{"a", "b"}));
    // A removed layer has no new side to lay out, so the answer is false although the id is in the
    // difference.
    EXPECT_FALSE(hasLayoutDifference(removed, "a"));

    // A paint change keeps the layout; a sort-key change does not.
    style::FillLayer paintOnly(staticImmutableCast<style::FillLayer::Impl>(a));
    paintOnly.setFillAntialias(false);
    style::FillLayer layoutChange(staticImmutableCast<style::FillLayer::Impl>(b));
    layoutChange.setFillSortKey(2.0f);
    const auto changes = diffLayers(list({a, b}), list({paintOnly.impl(), layoutChange.impl()}));
    // Both ids must be reported as changed first; otherwise the false expected for a below could
    // simply mean that a is missing from the difference.
    ASSERT_EQ(keys(changes.changed), (std::set<std::string>{"a", "b"}));
    EXPECT_FALSE(hasLayoutDifference(changes, "a"));
    EXPECT_TRUE(hasLayoutDifference(changes, "b"));

    // A layer's features come from its source and source-layer: a change of either needs a new layout.
    style::FillLayer otherSourceLayer(staticImmutableCast<style::FillLayer::Impl>(a));
    otherSourceLayer.setSourceLayer("water");
    // The object of b is on both sides, so a is the one entry reported.
    const auto moved = diffLayers(list({a, b}), list({otherSourceLayer.impl(), b}));
    ASSERT_EQ(keys(moved.changed), (std::set<std::string>{"a"}));
    EXPECT_TRUE(hasLayoutDifference(moved, "a"));
}

TEST(StyleChangeSet, ImagesAndSourcesCompareByIdOnly) {
    // A new object with a one pixel image at each call, so equal contents never mean the same
    // object here.
    auto image = [](const std::string& id) {
        return style::Image(id, PremultipliedRgbaImage(Size{1, 1}), 1.0f).baseImpl();
    };
    const auto i1 = image("i");
    const auto i2 = image("i");
    const auto before = std::make_shared<const std::vector<Immutable<style::Image::Impl>>>(std::vector{i1});
    const auto after = std::make_shared<const std::vector<Immutable<style::Image::Impl>>>(std::vector{i2});
    const auto changes = diffImages(before, after);
    EXPECT_TRUE(changes.added.empty() && changes.removed.empty());
    // The two images have the same id, size and ratio, yet they are changed: identity decides, not
    // a comparison of pixels.
    ASSERT_EQ(keys(changes.changed), std::set<std::string>{"i"});
}

// A source replaced by one of another kind under the same id between two
// frames is removed and added (its render source is made anew); one of the same
// kind is changed.
TEST(StyleChangeSet, SourcesCompareByIdAndKind) {
    using Sources = std::vector<Immutable<style::Source::Impl>>;
    // Both makers build a new source at each call, so even an id that keeps its kind has a
    // different object in the two lists.
    const auto geojson = [](const std::string& id) {
        return style::GeoJSONSource(id, std::make_shared<const style::GeoJSONSourceOptions>()).impl();
    };
    const auto image = [](const std::string& id) { return style::ImageSource(id, {}).impl(); };
    const auto before = std::make_shared<const Sources>(Sources{geojson("a"), geojson("b"), image("c")});
    const auto after = std::make_shared<const Sources>(Sources{geojson("a"), image("b"), image("c")});
    // Traced by id: a is GeoJSON twice and c an image twice, each with a new object, so both are
    // changed. The kind of b goes from GeoJSON to image, so it cannot pair with itself and lands
    // on both other sides.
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
    // Cell i, j stands for the rest of a from i and the rest of b from j. The extra last row and
    // column are empty rests, with length 0 and exactly one common subsequence, the empty one,
    // hence the starting count of 1.
    std::vector<std::vector<int>> length(n + 1, std::vector<int>(m + 1, 0));
    std::vector<std::vector<long>> count(n + 1, std::vector<long>(m + 1, 1));
    // Runs backwards because a cell reads its neighbours at i + 1 and j + 1. Testing before the
    // decrement lets the unsigned index stop at 0 without wrapping round.
    for (std::size_t i = n; i-- > 0;) {
        for (std::size_t j = m; j-- > 0;) {
            // As ids are unique, every longest subsequence of these two rests starts with this id:
            // one without it could be made longer by putting it in front. So the count carries
            // over from the diagonal.
            if (a[i] == b[j]) {
                length[i][j] = length[i + 1][j + 1] + 1;
                count[i][j] = count[i + 1][j + 1];
            } else {
                // Without a match, the longest subsequences skip a[i] or b[j], and each neighbour
                // that reaches the best length contributes its count. For x y against y x both
                // neighbours have length 1 and count 1, which gives 2, so such a pair is
                // ambiguous.
                const int best = std::max(length[i + 1][j], length[i][j + 1]);
                length[i][j] = best;
                long c = 0;
                if (length[i + 1][j] == best)
                    c += count[i + 1][j];
                if (length[i][j + 1] == best)
                    c += count[i][j + 1];
                // Subsequences that skip both a[i] and b[j] are in both neighbours' counts and
                // must be taken off once.
                if (length[i + 1][j] == best && length[i][j + 1] == best && length[i + 1][j + 1] == best) {
                    c -= count[i + 1][j + 1];
                }
                // The cap prevents overflow and cannot turn an ambiguous count into 1: the
                // diagonal's count is at most that of either neighbour, so the capped sum 2 + 2 -
                // 2 is still 2.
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
    // One id per line, so a line of diff's output is one id. The stream closes when the lambda
    // returns, which writes the file out before diff opens it.
    const auto write = [&](const char* name, const std::vector<std::string>& ids) {
        std::ofstream out(dir.filePath(name).toStdString());
        for (const auto& id : ids)
            out << id << '\n';
        return dir.filePath(name);
    };
    QProcess diff;
    // Without --minimal diff may settle for a longer list of changes than needed, which would not
    // match a longest common subsequence.
    diff.start("diff", {"--minimal", write("a", a), write("b", b)});
    // Only the end of the process is checked, not its exit code, since diff exits with 1 when the
    // files differ.
    EXPECT_TRUE(diff.waitForFinished(10000));
    std::set<std::string> deleted;
    std::set<std::string> inserted;
    // Position lines such as 3d2 and the separator --- start with neither marker and fall through.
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
    // A fixed seed with plain remainders gives the same rounds with every standard library, which
    // the library's distributions would not promise.
    std::mt19937 random(7);
    int compared = 0;
    for (int round = 0; round < 40; ++round) {
        // 500 ids; the new list deletes, inserts and moves a few.
        std::vector<std::string> a;
        for (int i = 0; i < 500; ++i)
            a.push_back("layer-" + std::to_string(round) + "-" + std::to_string(i));
        std::vector<std::string> b = a;
        // At most 40 deletions from 500 ids leave at least 460, so the remainders by b.size()
        // below never divide by zero.
        const int edits = 1 + static_cast<int>(random() % 40);
        for (int e = 0; e < edits; ++e) {
            const auto position = random() % b.size();
            switch (random() % 3) {
                case 0:
                    b.erase(b.begin() + static_cast<long>(position));
                    break;
                case 1:
                    // The edit number keeps new ids distinct within the round;
                    // commonSubsequenceCount relies on unique ids.
                    b.insert(b.begin() + static_cast<long>(position), "new-" + std::to_string(e));
                    break;
                default: {
                    // A copy, because the erase that follows shifts the strings behind this
                    // position.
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
            // Kept and moved ids reuse the old object, and just the inserted ids get a new one, so
            // any changed entry would be an error.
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

namespace {

// The difference as first written: Myers' algorithm over the whole lists with
// a full copy of the diagonals after every step, and its choice rule.
std::vector<std::string> referenceCommon(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // Signed, because diagonals k = x - y run from -(n + m) to n + m.
    const long n = long(a.size());
    const long m = long(b.size());
    // Holds for each diagonal the furthest x reached so far. The shift by n + m makes k an index,
    // and the spare entry is for reading k + 1 at the upper end, which also covers two empty
    // lists.
    std::vector<long> v(std::size_t(2 * (n + m) + 2), 0);
    const auto at = [&](std::vector<long>& row, long k) -> long& { return row[std::size_t(k + n + m)]; };
    std::vector<std::vector<long>> trace;
    long finalD = -1;
    for (long d = 0; d <= n + m && finalD < 0; ++d) {
        // After d edits only diagonals of d's parity can be reached, hence the step of 2. The
        // neighbours k - 1 and k + 1 therefore still hold the values of step d - 1 while this row
        // is updated in place.
        for (long k = -d; k <= d; k += 2) {
            // Coming from k + 1 keeps x and inserts an entry of b; coming from k - 1 raises x and
            // deletes one of a. On a tie the deletion wins, and this is the choice that the tested
            // code must share.
            long x = (k == -d || (k != d && at(v, k - 1) < at(v, k + 1))) ? at(v, k + 1) : at(v, k - 1) + 1;
            long y = x - k;
            while (x < n && y < m && a[std::size_t(x)] == b[std::size_t(y)]) {
                ++x;
                ++y;
            }
            at(v, k) = x;
            if (x >= n && y >= m) {
                finalD = d;
                break;
            }
        }
        // Entry d of the trace is the row after step d, so the way back from step d reads entry d
        // - 1.
        trace.push_back(v);
    }
    std::vector<std::string> reversed;
    long x = n;
    long y = m;
    for (long d = finalD; d >= 0; --d) {
        long prevX = 0;
        long prevY = 0;
        if (d > 0) {
            const long k = x - y;
            auto& previous = trace[std::size_t(d - 1)];
            // Must be the same condition as on the way forward, or the walk would leave the path
            // that was found.
            const long prevK = (k == -d || (k != d && at(previous, k - 1) < at(previous, k + 1))) ? k + 1 : k - 1;
            prevX = at(previous, prevK);
            prevY = prevX - prevK;
        }
        // Steps along the diagonal are the common entries. For x y against y x the walk from 2, 2
        // goes over diagonal 1 and collects y alone, so x is the entry reported as moved.
        while (x > prevX && y > prevY) {
            --x;
            --y;
            reversed.push_back(a[std::size_t(x)]);
        }
        x = prevX;
        y = prevY;
    }
    return {reversed.rbegin(), reversed.rend()};
}

using ImageImpl = Immutable<style::Image::Impl>;
using ImageList = std::vector<ImageImpl>;

ImageImpl imageNamed(const std::string& id) {
    return style::Image(id, PremultipliedRgbaImage(Size{1, 1}), 1.0f).baseImpl();
}

// Lists of the ids, sharing one object per id, so that kept entries are unreported.
std::pair<std::shared_ptr<const ImageList>, std::shared_ptr<const ImageList>> imageLists(
    const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // One map serves both lists. An id seen before keeps its first object, and the new image made
    // for the call is dropped.
    std::map<std::string, ImageImpl> objects;
    ImageList before;
    for (const auto& id : a)
        before.push_back(objects.try_emplace(id, imageNamed(id)).first->second);
    ImageList after;
    for (const auto& id : b)
        after.push_back(objects.try_emplace(id, imageNamed(id)).first->second);
    return {std::make_shared<const ImageList>(std::move(before)), std::make_shared<const ImageList>(std::move(after))};
}

// What the reference's common subsequence makes of the lists: the ids removed and added.
std::pair<std::set<std::string>, std::set<std::string>> referenceChanges(const std::vector<std::string>& a,
                                                                         const std::vector<std::string>& b) {
    const auto common = referenceCommon(a, b);
    std::set<std::string> removed;
    std::set<std::string> added;
    std::size_t i = 0, j = 0, c = 0;
    while (i < a.size() || j < b.size()) {
        // Entries of a before the next common one are removed, then those of b are added, and all
        // three cursors advance once both lists stand on it. For x y against y x with y common, x
        // is removed, y is passed and x is added.
        if (i < a.size() && (c >= common.size() || a[i] != common[c])) {
            removed.insert(a[i++]);
        } else if (j < b.size() && (c >= common.size() || b[j] != common[c])) {
            added.insert(b[j++]);
        } else {
            ++i, ++j, ++c;
        }
    }
    return {removed, added};
}

}  // namespace

// Where several common subsequences are equally long (swaps, moves), the
// choice rule decides what is reported as moved: the difference must choose
// as the plain algorithm does, common prefix taken off or not.
TEST(StyleChangeSet, ChoosesAmongEquallyLongSubsequencesAsThePlainAlgorithm) {
    std::mt19937 random(11);
    for (int round = 0; round < 300; ++round) {
        // The first 150 rounds use 1 to 12 ids, where up to 8 edits make ties frequent; the later
        // ones go up to 300 and leave long unchanged runs.
        const int size = 1 + int(random() % (round < 150 ? 12 : 300));
        std::vector<std::string> a;
        for (int i = 0; i < size; ++i)
            a.push_back("i" + std::to_string(i));
        std::vector<std::string> b = a;
        const int edits = 1 + int(random() % 8);
        // A short list can be emptied by deletions, and a remainder by its size would then divide
        // by zero.
        for (int e = 0; e < edits && !b.empty(); ++e) {
            const auto position = random() % b.size();
            switch (random() % 4) {
                case 0:
                    b.erase(b.begin() + long(position));
                    break;
                case 1:
                    b.insert(b.begin() + long(position), "new" + std::to_string(e));
                    break;
                case 2:
                    std::swap(b[position], b[random() % b.size()]);
                    break;
                default: {
                    const auto moved = b[position];
                    b.erase(b.begin() + long(position));
                    // The added 1 allows a move to the very end and keeps the divisor above zero
                    // when the erase took the last id.
                    b.insert(b.begin() + long(random() % (b.size() + 1)), moved);
                }
            }
        }
        const auto [before, after] = imageLists(a, b);
        const auto changes = diffImages(before, after);
        const auto [removed, added] = referenceChanges(a, b);
        EXPECT_EQ(keys(changes.removed), removed) << "round " << round;
        EXPECT_EQ(keys(changes.added), added) << "round " << round;
        EXPECT_TRUE(changes.changed.empty());
    }
}

// A sprite sheet of tens of thousands of icons arrives in one frame: the kept
// copies of the diagonals asked for 40 GB and ended the process.
TEST(StyleChangeSet, LargeDifferencesStayInBoundedMemory) {
    std::vector<std::string> many;
    for (int i = 0; i < 50000; ++i)
        many.push_back("icon-" + std::to_string(i));
    {
        // An empty side needs 50000 edits. At one row of 100002 numbers of 8 bytes per edit, as
        // referenceCommon keeps them, that is the 40 GB.
        const auto [before, after] = imageLists({}, many);
        const auto changes = diffImages(before, after);
        EXPECT_EQ(changes.added.size(), many.size());
        EXPECT_TRUE(changes.removed.empty());
        const auto [again, removedAll] = imageLists(many, {});
        EXPECT_EQ(diffImages(again, removedAll).removed.size(), many.size());
    }
    // A few edits far into a long list still take the exact path.
    {
        std::vector<std::string> edited = many;
        // Six edits in all: one deletion, one insertion, and two of each kind of half for the
        // swap, whose two ids both move past the pair between them. So the reference keeps just
        // seven rows and stays affordable here.
        edited.erase(edited.begin() + 40000);
        std::swap(edited[45000], edited[45003]);
        edited.insert(edited.begin() + 30000, "fresh");
        const auto [before, after] = imageLists(many, edited);
        const auto changes = diffImages(before, after);
        const auto [removed, added] = referenceChanges(many, edited);
        EXPECT_EQ(keys(changes.removed), removed);
        EXPECT_EQ(keys(changes.added), added);
    }
    // Reversed and shuffled lists: a common subsequence as long as the longest.
    std::vector<std::string> reversed(many.rbegin(), many.rend());
    std::vector<std::string> shuffled = many;
    // The order may differ between standard libraries despite the seed; the expected length is
    // worked out below from the list itself.
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(5));
    for (const auto* other : {&reversed, &shuffled}) {
        const auto [before, after] = imageLists(many, *other);
        const auto changes = diffImages(before, after);
        // The longest increasing run of old positions along the new list.
        std::map<std::string, std::size_t> position;
        for (std::size_t i = 0; i < many.size(); ++i)
            position[many[i]] = i;
        // Entry l is the smallest old position that ends an increasing run of l + 1 ids. Positions
        // 2, 0, 1 turn it into 2, then 0, then 0 1, so the longest run has two. With unique ids
        // such a run is a common subsequence.
        std::vector<std::size_t> tails;
        for (const auto& id : *other) {
            const auto p = position[id];
            const auto it = std::lower_bound(tails.begin(), tails.end(), p);
            if (it == tails.end())
                tails.push_back(p);
            else
                *it = p;
        }
        // Compares the number of kept ids, not which ones, as many can be equally long: in the
        // reversed list any single id is a longest one, and 49999 are removed.
        EXPECT_EQ(many.size() - changes.removed.size(), tails.size());
        EXPECT_EQ(changes.removed.size(), changes.added.size());
        // Both lists hold the same ids, so whatever is removed was moved and must come back as
        // added.
        for (const auto& [id, image] : changes.removed)
            EXPECT_TRUE(changes.added.count(id)) << id;
    }
}
