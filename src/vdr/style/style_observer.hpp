#pragma once

#include <vdr/style/sources/source.hpp>
#include <vdr/style/sprite.hpp>

#include <exception>
#include <optional>

namespace vdr::style {

// What the style reports to its owner (the engine map); every operation of
// the base does nothing. Called on the map thread.
class StyleObserver : public SourceObserver {
public:
    virtual void onStyleLoading() {}
    virtual void onStyleLoaded() {}
    virtual void onUpdate() {}
    virtual void onStyleError(std::exception_ptr) {}
    virtual void onResourceError(std::exception_ptr) {}
    virtual void onSpriteLoaded(const std::optional<Sprite>&) {}
    virtual void onSpriteError(const std::optional<Sprite>&, std::exception_ptr) {}
    virtual void onSpriteRequested(const std::optional<Sprite>&) {}
};

}  // namespace vdr::style
