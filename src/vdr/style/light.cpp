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

Light::Light(const Light&) = default;
Light& Light::operator=(const Light&) = default;
Light::~Light() = default;

void Light::setObserver(LightObserver* observer_) {
    observer = observer_ ? observer_ : &nullObserver;
}

Mutable<Light::Impl> Light::mutableImpl() const {
    return makeMutable<Impl>(*impl_);
}

// No comparison with the old value: every set publishes and notifies.
void Light::publish(Mutable<Impl> changed) {
    impl_ = std::move(changed);
    observer->onLightChanged(*this);
}

void Light::setAnchor(StyleValue<LightAnchorType> value) {
    auto changed = mutableImpl();
    changed->anchor.value = std::move(value);
    publish(std::move(changed));
}

void Light::setAnchorTransition(const TransitionTiming& timing) {
    auto changed = mutableImpl();
    changed->anchor.options = timing;
    publish(std::move(changed));
}

void Light::setPosition(StyleValue<LightPosition> value) {
    auto changed = mutableImpl();
    changed->position.value = std::move(value);
    publish(std::move(changed));
}

void Light::setPositionTransition(const TransitionTiming& timing) {
    auto changed = mutableImpl();
    changed->position.options = timing;
    publish(std::move(changed));
}

void Light::setColor(StyleValue<Color> value) {
    auto changed = mutableImpl();
    changed->color.value = std::move(value);
    publish(std::move(changed));
}

void Light::setColorTransition(const TransitionTiming& timing) {
    auto changed = mutableImpl();
    changed->color.options = timing;
    publish(std::move(changed));
}

void Light::setIntensity(StyleValue<float> value) {
    auto changed = mutableImpl();
    changed->intensity.value = std::move(value);
    publish(std::move(changed));
}

void Light::setIntensityTransition(const TransitionTiming& timing) {
    auto changed = mutableImpl();
    changed->intensity.options = timing;
    publish(std::move(changed));
}

}  // namespace vdr::style
