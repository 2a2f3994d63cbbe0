#pragma once

#include <vdr/style/layer.hpp>
#include <vdr/util/immutable.hpp>

#include <memory>

namespace vdr {

// A render layer's own copy of its style layer's Impl, typed. The copy is made
// again only when the style hands over another Impl, so the snapshots of frames
// between style changes all share one.
template <class Impl>
class HeldImpl {
public:
    explicit HeldImpl(const Immutable<style::Layer::Impl>& impl)
        : held(staticImmutableCast<Impl>(impl)), source(impl.get()) {}

    Immutable<Impl> current(const std::shared_ptr<const style::Layer::Impl>& base) {
        if (source != base.get()) {
            held = makeMutable<Impl>(static_cast<const Impl&>(*base));
            source = base.get();
        }
        return held;
    }

private:
    Immutable<Impl> held;
    const style::Layer::Impl* source;
};

}  // namespace vdr
