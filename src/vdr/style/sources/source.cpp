/*
 * Holds what the concrete sources share: read access to the Impl's fields, the observer, the
 * host's peer pointer and the first sorting of a response. Both the observer and the peer's
 * deleter are kept non-null by replacing null with one that does nothing, so they are used without
 * a check.
 */
#include <vdr/style/sources/source.hpp>

#include <vdr/storage/response.hpp>
#include <vdr/style/layer.hpp>

#include <stdexcept>

namespace vdr::style {

namespace {
SourceObserver& nullObserver() {
    static SourceObserver observer;
    return observer;
}
}  // namespace

Source::Source(Immutable<Impl> impl) : baseImpl(std::move(impl)), observer_(&nullObserver()) {}

Source::~Source() {
    if (peer)
        peerDeleter(peer);
}

SourceType Source::getType() const {
    return baseImpl->type;
}

std::string Source::getID() const {
    return baseImpl->id;
}

std::optional<std::string> Source::getAttribution() const {
    return baseImpl->getAttribution();
}

void Source::setObserver(SourceObserver* observer) {
    observer_ = observer ? observer : &nullObserver();
}

void Source::setPeer(void* peer_, void (*deleter)(void*)) {
    // Setting the same pointer again must not delete it; only its deleter changes.
    if (peer && peer != peer_)
        peerDeleter(peer);
    peer = peer_;
    peerDeleter = deleter ? deleter : [](void*) {};
}

bool Source::tileKindMatches(const LayerTypeInfo* info, SourceTileKind kind) {
    return info && info->tileKind == static_cast<std::uint32_t>(kind);
}

bool Source::responseHasData(const Response& response, const char* emptyMessage) {
    if (response.error) {
        observer().onSourceError(*this, std::make_exception_ptr(std::runtime_error(response.error->message)));
        return false;
    }
    // Checked before the body, since a not-modified answer may carry none and would otherwise be
    // reported as empty.
    if (response.notModified)
        return false;
    if (response.noContent || !response.data) {
        observer().onSourceError(*this, std::make_exception_ptr(std::runtime_error(emptyMessage)));
        return false;
    }
    return true;
}

Source::Impl::Impl(SourceType type_, std::string id_) : type(type_), id(std::move(id_)) {}

}  // namespace vdr::style
