#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vdr::gfx {

// The data-driven paint properties a layer passes as uniforms rather than vertex attributes: their
// attribute names and ids, each set in insertion order without repeats. It selects a shader variant.
class UniformPropertySet {
public:
    void insert(std::string_view name, std::int32_t id) {
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
        if (std::find(ids.begin(), ids.end(), id) == ids.end())
            ids.push_back(id);
    }
    const std::vector<std::string_view>& getNames() const { return names; }
    const std::vector<std::int32_t>& getIds() const { return ids; }
    bool empty() const { return names.empty() && ids.empty(); }
    // Empties the set and keeps its storage.
    void clear() {
        names.clear();
        ids.clear();
    }

private:
    std::vector<std::string_view> names;
    std::vector<std::int32_t> ids;
};

}  // namespace vdr::gfx
