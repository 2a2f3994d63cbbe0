/*
 * Exercises the two-level store of shaders: a registry maps names to groups, and a group maps
 * variant names to shared shader pointers. At both levels adding succeeds only for a free name and
 * replacing only for a taken one, and the returned bool tells which happened. One test runs
 * lookups on several threads against a writer, so the registry has to do its own locking or the
 * like. The last test covers a small set that keeps property names and ids side by side.
 */
#include <vdr/gfx/compiled_shader.hpp>
#include <vdr/gfx/shader_group.hpp>
#include <vdr/gfx/shader_registry.hpp>
#include <vdr/gfx/uniform_property_set.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vdr::gfx;

// The smallest shader a group can hold. kindName returns a view into the string owned by this
// object, so the view is valid only while the shader lives.
class NamedShader : public CompiledShader {
public:
    explicit NamedShader(std::string kind_) : kind(std::move(kind_)) {}
    std::string_view kindName() const override { return kind; }

private:
    std::string kind;
};

TEST(ShaderGroup, AddStoresOnlyUnderAFreeName) {
    ShaderGroup group;
    auto first = std::make_shared<NamedShader>("A");
    auto second = std::make_shared<NamedShader>("A");
    EXPECT_TRUE(group.addVariant(first, "v"));
    EXPECT_FALSE(group.addVariant(second, "v"));
    // Shared pointers compare by address, so the two shaders can be told apart although both are
    // of kind "A".
    EXPECT_EQ(group.findVariant("v"), first);
    // By kind name.
    EXPECT_TRUE(group.addVariant(second));
    // Without a name the shader is stored under its kind name. "v" and "A" are separate entries,
    // so the earlier add under "v" does not block this one.
    EXPECT_EQ(group.findVariant("A"), second);
    EXPECT_FALSE(group.addVariant(std::make_shared<NamedShader>("A")));
    EXPECT_EQ(group.findVariant("A"), second);
}

TEST(ShaderGroup, ReplaceChangesOnlyAnExistingName) {
    ShaderGroup group;
    auto shader = std::make_shared<NamedShader>("K");
    EXPECT_FALSE(group.replaceVariant(shader, "absent"));
    EXPECT_FALSE(group.containsVariant("absent"));
    EXPECT_EQ(group.findVariant("absent"), nullptr);
    // The form without a name looks for "K", the kind name, and must not create that entry either.
    EXPECT_FALSE(group.replaceVariant(shader));
    EXPECT_FALSE(group.containsVariant("K"));

    ASSERT_TRUE(group.addVariant(shader, "v"));
    auto newer = std::make_shared<NamedShader>("K");
    EXPECT_TRUE(group.replaceVariant(newer, "v"));
    EXPECT_EQ(group.findVariant("v"), newer);
    // A shader handed out earlier lives on through its pointer.
    EXPECT_EQ(shader->kindName(), "K");
    // Before the replacement the test and the group each owned the shader; a count of 1 shows that
    // the group has let go of its share.
    EXPECT_EQ(shader.use_count(), 1);
}

TEST(ShaderRegistry, GroupsAreAddedFoundAndReplacedByExactName) {
    ShaderRegistry registry;
    EXPECT_FALSE(registry.containsGroup("FillShader"));
    EXPECT_EQ(registry.findGroup("FillShader"), nullptr);

    auto fill = std::make_shared<ShaderGroup>();
    EXPECT_FALSE(registry.replaceGroup(fill, "FillShader"));
    EXPECT_FALSE(registry.containsGroup("FillShader"));

    EXPECT_TRUE(registry.addGroup(fill, "FillShader"));
    // The refused group is a different object, so the lookup that follows proves the first one was
    // kept.
    EXPECT_FALSE(registry.addGroup(std::make_shared<ShaderGroup>(), "FillShader"));
    EXPECT_EQ(registry.findGroup("FillShader"), fill);
    EXPECT_EQ(registry.findGroup("fillshader"), nullptr);
    EXPECT_EQ(registry.findGroup("FillShader "), nullptr);

    auto other = std::make_shared<ShaderGroup>();
    EXPECT_TRUE(registry.replaceGroup(other, "FillShader"));
    EXPECT_EQ(registry.findGroup("FillShader"), other);
}

TEST(ShaderRegistry, TheEmbeddedGroupIsNotAmongTheGroups) {
    ShaderRegistry registry;
    ASSERT_TRUE(registry.embeddedGroup().addVariant(std::make_shared<NamedShader>("ClippingMaskProgram")));
    EXPECT_TRUE(registry.embeddedGroup().containsVariant("ClippingMaskProgram"));
    EXPECT_FALSE(registry.containsGroup("ClippingMaskProgram"));
    EXPECT_EQ(registry.findGroup("ClippingMaskProgram"), nullptr);
}

// Readers on several threads while one thread adds: every name is added once and every reader
// sees either nothing or the one stored group.
TEST(ShaderRegistry, ReadersAndAWriterShareTheRegistry) {
    ShaderRegistry registry;
    constexpr int names = 200;
    // Filled before the first reader starts and not changed afterwards, so the threads may read it
    // without a lock.
    std::vector<std::shared_ptr<ShaderGroup>> made;
    for (int i = 0; i < names; ++i)
        made.push_back(std::make_shared<ShaderGroup>());
    std::atomic<bool> done{false};
    std::atomic<int> mismatches{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            while (!done) {
                for (int i = 0; i < names; ++i) {
                    auto found = registry.findGroup("G" + std::to_string(i));
                    // A null result is no error, since the writer may not have reached that name
                    // yet. Only a different group counts as a mismatch.
                    if (found && found != made[i])
                        ++mismatches;
                }
            }
        });
    int added = 0;
    for (int i = 0; i < names; ++i)
        added += registry.addGroup(made[i], "G" + std::to_string(i)) ? 1 : 0;
    // Readers test this flag between full passes over the names, so it must be set before the
    // joins or they would never return.
    done = true;
    // The threads use locals of this test by reference, and destroying a thread that is still
    // joinable ends the program. Joining first also makes the mismatch count final.
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(added, names);
    EXPECT_EQ(mismatches, 0);
}

TEST(UniformPropertySet, KeepsInsertionOrderWithoutRepeats) {
    UniformPropertySet set;
    EXPECT_TRUE(set.empty());
    set.insert("a_radius", 2);
    set.insert("a_color", 1);
    set.insert("a_radius", 2);
    // The repeated "a_radius" keeps its first place. Names and ids run in parallel and are not
    // sorted: position 0 holds "a_radius" with id 2.
    EXPECT_EQ(set.getNames(), (std::vector<std::string_view>{"a_radius", "a_color"}));
    EXPECT_EQ(set.getIds(), (std::vector<std::int32_t>{2, 1}));
}

}  // namespace
