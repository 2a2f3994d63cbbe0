/*
 * Publishes each change of the light as a new Impl. The setters all go through change, which
 * copies the current Impl, edits the copy, puts it in place and then notifies, so a reader holding
 * the old one sees no change. The observer pointer is never null, because nullObserver stands in
 * when none is set.
 */
#include <vdr/style/light.hpp>

#include <vdr/style/light_impl.hpp>
#include <vdr/style/light_observer.hpp>

namespace vdr::style {

namespace {

LightObserver nullObserver;

}  // namespace

Immutable<Light::Impl> Light::Impl::makeDefault() {
    return makeMutable<Impl>();
}

Light::Light() : impl_(Impl::makeDefault()), observer(&nullObserver) {}

// The observer pointer is copied too, so a change to the copy notifies the same observer.
Light::Light(const Light&) = default;
Light& Light::operator=(const Light&) = default;
Light::~Light() = default;

// The observer is not owned, so it must outlive this light or be reset with null first.
void Light::setObserver(LightObserver* observer_) {
    observer = observer_ ? observer_ : &nullObserver;
}

Mutable<Light::Impl> Light::mutableImpl() const {
    return makeMutable<Impl>(*impl_);
}

// No comparison with the old value: every set publishes and notifies.
template <typename Edit>
void Light::change(Edit edit) {
    auto changed = mutableImpl();
    edit(*changed);
    // Replaced before the notification, so an observer that reads impl() already gets the new
    // values.
    impl_ = std::move(changed);
    observer->onLightChanged(*this);
}

void Light::setAnchor(StyleValue<LightAnchorType> value) {
    change([&](Impl& impl) { impl.anchor.value = std::move(value); });
}

// The edit starts from a copy of the current Impl, so setting a transition keeps the value, and
// setting a value keeps the transition.
void Light::setAnchorTransition(const TransitionTiming& timing) {
    change([&](Impl& impl) { impl.anchor.options = timing; });
}

void Light::setPosition(StyleValue<LightPosition> value) {
    change([&](Impl& impl) { impl.position.value = std::move(value); });
}

void Light::setPositionTransition(const TransitionTiming& timing) {
    change([&](Impl& impl) { impl.position.options = timing; });
}

void Light::setColor(StyleValue<Color> value) {
    change([&](Impl& impl) { impl.color.value = std::move(value); });
}

void Light::setColorTransition(const TransitionTiming& timing) {
    change([&](Impl& impl) { impl.color.options = timing; });
}

void Light::setIntensity(StyleValue<float> value) {
    change([&](Impl& impl) { impl.intensity.value = std::move(value); });
}

void Light::setIntensityTransition(const TransitionTiming& timing) {
    change([&](Impl& impl) { impl.intensity.options = timing; });
}

}  // namespace vdr::style
