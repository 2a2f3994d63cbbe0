#include <vdr/style/image_list.hpp>

#include <algorithm>

namespace vdr::style {

void addOrReplaceImage(Immutable<ImageImpls>& list, Immutable<Image::Impl> image) {
    auto copy = makeMutable<ImageImpls>(*list);
    const std::string_view id = image->id;
    auto it = std::lower_bound(copy->begin(), copy->end(), id,
                               [](const Immutable<Image::Impl>& entry, std::string_view wanted) {
                                   return std::string_view(entry->id) < wanted;
                               });
    if (it != copy->end() && (*it)->id == id)
        *it = std::move(image);
    else
        copy->insert(it, std::move(image));
    list = std::move(copy);
}

bool removeImage(Immutable<ImageImpls>& list, std::string_view id) {
    auto copy = makeMutable<ImageImpls>(*list);
    auto it = std::find_if(copy->begin(), copy->end(), [&](const auto& entry) { return entry->id == id; });
    if (it == copy->end())
        return false;
    copy->erase(it);
    list = std::move(copy);
    return true;
}

std::optional<Immutable<Image::Impl>> findImage(const Immutable<ImageImpls>& list, std::string_view id) {
    for (const auto& entry : *list) {
        if (entry->id == id)
            return entry;
    }
    return std::nullopt;
}

}  // namespace vdr::style
