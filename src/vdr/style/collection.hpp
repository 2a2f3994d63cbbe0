#pragma once

#include <vdr/util/immutable.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vdr::style {

// Whether a collection keeps its Impls sorted by id instead of in wrapper order.
template <typename T>
struct CollectionSortsImpls {
    static constexpr bool value = false;
};

// The wrappers the API hands out with the shared list of their Impls. Map
// thread only; a published list is never changed, every change publishes a
// fresh copy. Layers keep both lists in draw order; sources keep the wrappers
// in insertion order and the Impls sorted by id so the renderer can merge
// them. T needs `impl()` and a nested `Impl` with an `id` field.
template <typename T>
class Collection {
public:
    using Impl = typename T::Impl;
    using ImplList = std::vector<Immutable<Impl>>;

    // Sources sort their Impls by id; everything else keeps wrapper order.
    static constexpr bool sortedImpls = CollectionSortsImpls<T>::value;

    Collection() : impls_(makeMutable<ImplList>()) {}

    std::size_t size() const { return wrappers_.size(); }
    bool empty() const { return wrappers_.empty(); }

    std::size_t index(std::string_view id) const {
        std::size_t i = 0;
        for (; i < wrappers_.size(); ++i) {
            if (wrappers_[i]->impl()->id == id)
                break;
        }
        return i;
    }

    T* get(std::string_view id) const {
        const std::size_t i = index(id);
        return i < wrappers_.size() ? wrappers_[i].get() : nullptr;
    }

    std::vector<T*> getWrappers() const {
        std::vector<T*> result;
        result.reserve(wrappers_.size());
        for (const auto& wrapper : wrappers_)
            result.push_back(wrapper.get());
        return result;
    }

    Immutable<ImplList> getImpls() const { return impls_; }

    // Appends the wrapper; sorted collections place its Impl by id.
    T* add(std::unique_ptr<T> wrapper) {
        static_assert(sortedImpls, "ordered collections add before an id");
        auto list = copyImpls(impls_);
        const auto& id = wrapper->impl()->id;
        list->insert(list->begin() + lowerBound(*list, id), wrapper->impl());
        impls_ = std::move(list);
        wrappers_.push_back(std::move(wrapper));
        return wrappers_.back().get();
    }

    // Inserts before the wrapper with the before-id, or at the end when none has it.
    T* add(std::unique_ptr<T> wrapper, const std::optional<std::string>& before) {
        static_assert(!sortedImpls, "sorted collections add by id");
        const std::size_t position = before ? index(*before) : wrappers_.size();
        auto list = copyImpls(impls_);
        list->insert(list->begin() + position, wrapper->impl());
        impls_ = std::move(list);
        return wrappers_.insert(wrappers_.begin() + position, std::move(wrapper))->get();
    }

    // Appends the wrappers in order and publishes one list for all of them,
    // so that a whole document's layers go in in linear time.
    void append(std::vector<std::unique_ptr<T>> wrappers) {
        static_assert(!sortedImpls, "sorted collections add by id");
        auto list = copyImpls(impls_);
        list->reserve(list->size() + wrappers.size());
        wrappers_.reserve(wrappers_.size() + wrappers.size());
        for (auto& wrapper : wrappers) {
            list->push_back(wrapper->impl());
            wrappers_.push_back(std::move(wrapper));
        }
        impls_ = std::move(list);
    }

    std::unique_ptr<T> remove(std::string_view id) {
        const std::size_t i = index(id);
        if (i == wrappers_.size())
            return nullptr;
        auto list = copyImpls(impls_);
        list->erase(list->begin() + implPosition(*list, i, id));
        impls_ = std::move(list);
        auto wrapper = std::move(wrappers_[i]);
        wrappers_.erase(wrappers_.begin() + i);
        return wrapper;
    }

    // Stores the wrapper's current Impl; nothing when the wrapper's id is absent.
    void update(const T& wrapper) {
        const auto& id = wrapper.impl()->id;
        const std::size_t i = index(id);
        if (i == wrappers_.size())
            return;
        auto list = copyImpls(impls_);
        (*list)[implPosition(*list, i, id)] = wrapper.impl();
        impls_ = std::move(list);
    }

    static Mutable<ImplList> copyImpls(const Immutable<ImplList>& current) { return makeMutable<ImplList>(*current); }

    // First position whose Impl id does not sort before the id (byte order).
    static std::size_t lowerBound(const ImplList& list, std::string_view id) {
        std::size_t first = 0;
        std::size_t count = list.size();
        while (count > 0) {
            const std::size_t half = count / 2;
            if (std::string_view(list[first + half]->id) < id) {
                first += half + 1;
                count -= half + 1;
            } else {
                count = half;
            }
        }
        return first;
    }

private:
    static std::size_t implPosition(const ImplList& list, std::size_t wrapperIndex, std::string_view id) {
        if constexpr (sortedImpls)
            return lowerBound(list, id);
        else
            return wrapperIndex;
    }

    std::vector<std::unique_ptr<T>> wrappers_;
    Immutable<ImplList> impls_;
};

}  // namespace vdr::style
