#pragma once

#include <vdr/util/feature.hpp>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

namespace vdr {

// A property map that is never changed once made, shared by every copy. The
// pieces of one feature in many tiles, and the copies handed to tiles on other
// threads, then hold one map instead of one each. Owned by no thread: being
// immutable, any thread may read it.
class SharedPropertyMap {
public:
    SharedPropertyMap() : map(none()) {}
    SharedPropertyMap(PropertyMap properties) : map(std::make_shared<const PropertyMap>(std::move(properties))) {}
    SharedPropertyMap(std::initializer_list<PropertyMap::value_type> entries)
        : SharedPropertyMap(PropertyMap(entries)) {}
    SharedPropertyMap(std::shared_ptr<const PropertyMap> properties)
        : map(properties ? std::move(properties) : none()) {}

    const PropertyMap& get() const { return *map; }
    operator const PropertyMap&() const { return *map; }
    const PropertyMap& operator*() const { return *map; }
    const PropertyMap* operator->() const { return map.get(); }

    PropertyMap::const_iterator begin() const { return map->begin(); }
    PropertyMap::const_iterator end() const { return map->end(); }
    PropertyMap::const_iterator find(const std::string& key) const { return map->find(key); }
    const FeatureValue& at(const std::string& key) const { return map->at(key); }
    std::size_t count(const std::string& key) const { return map->count(key); }
    std::size_t size() const { return map->size(); }
    bool empty() const { return map->empty(); }

    friend bool operator==(const SharedPropertyMap& a, const SharedPropertyMap& b) {
        return a.map == b.map || *a.map == *b.map;
    }
    friend bool operator==(const SharedPropertyMap& a, const PropertyMap& b) { return *a.map == b; }

private:
    static const std::shared_ptr<const PropertyMap>& none() {
        static const auto nothing = std::make_shared<const PropertyMap>();
        return nothing;
    }

    std::shared_ptr<const PropertyMap> map;
};

}  // namespace vdr
