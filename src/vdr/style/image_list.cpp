/*
 * Edits the sorted image list by copy-on-write: each change works on a private copy and assigns it
 * to the caller's handle last, so holders of the earlier list keep reading it undisturbed. Adding
 * and merging place images by binary search, which depends on the id order they both preserve.
 */
#include <vdr/style/image_list.hpp>

#include <algorithm>

namespace vdr::style {

void addOrReplaceImage(Immutable<ImageImpls>& list, Immutable<Image::Impl> image) {
    auto copy = makeMutable<ImageImpls>(*list);
    const std::string_view id = image->id;
    // Gives the first entry whose id is not below the wanted one: either the image to replace or
    // the place where inserting keeps the order.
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

void mergeImages(Immutable<ImageImpls>& list, std::vector<Immutable<Image::Impl>> incoming) {
    auto copy = makeMutable<ImageImpls>(*list);
    const auto byID = [](const Immutable<Image::Impl>& a, const Immutable<Image::Impl>& b) {
        return std::string_view(a->id) < std::string_view(b->id);
    };
    // Only this sorted prefix may be searched; images appended behind it are in arrival order. It
    // is a count because push_back can invalidate iterators.
    const auto existing = static_cast<std::ptrdiff_t>(copy->size());
    for (auto& image : incoming) {
        auto end = copy->begin() + existing;
        auto it = std::lower_bound(copy->begin(), end, image, byID);
        if (it != end && (*it)->id == image->id)
            *it = std::move(image);
        else
            copy->push_back(std::move(image));
    }
    // Must be stable: new images with equal ids stay in arrival order, which lets the loop below
    // keep the last.
    std::stable_sort(copy->begin(), copy->end(), byID);
    // A sheet that names one image twice must not break the unique ids the
    // lookups rely on: the later one wins.
    auto out = copy->begin();
    // For ids a, b, b, c the first b is skipped because its neighbour has the same id, leaving a,
    // the second b and c.
    for (auto it = copy->begin(); it != copy->end(); ++it) {
        if (it + 1 != copy->end() && (*(it + 1))->id == (*it)->id)
            continue;
        *out++ = std::move(*it);
    }
    copy->erase(out, copy->end());
    list = std::move(copy);
}

std::optional<Immutable<Image::Impl>> findImage(const Immutable<ImageImpls>& list, std::string_view id) {
    for (const auto& entry : *list) {
        if (entry->id == id)
            return entry;
    }
    return std::nullopt;
}

}  // namespace vdr::style
