#pragma once

#include <vdr/style/sources/source.hpp>

namespace vdr {

// The style's side of the annotations: a source that loads nothing and carries line, symbol and fill layers.
class AnnotationStyleSource final : public style::Source {
public:
    class Impl;

    AnnotationStyleSource();
    ~AnnotationStyleSource() override;

    void loadDescription(FileSource& fileSource) override;
    bool supportsLayerType(const style::LayerTypeInfo* info) const override;
    WeakHandle<style::Source> makeWeakPtr() override { return weakFactory.weakHandle(); }
    Mutable<style::Source::Impl> createMutable() const override;

private:
    WeakHandleFactory<style::Source> weakFactory{this};
};

class AnnotationStyleSource::Impl final : public style::Source::Impl {
public:
    Impl();
    Impl(const Impl&) = default;

    std::optional<std::string> getAttribution() const override { return std::nullopt; }
};

}  // namespace vdr
