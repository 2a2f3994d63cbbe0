#pragma once

#include <vdr/gfx/drawable_builder.hpp>

#include <memory>
#include <string>

namespace vdr::gl {

class GlContext;

// Makes GL drawables and segments and moves the accumulated data into them.
class GlDrawableBuilder final : public gfx::DrawableBuilder {
public:
    GlDrawableBuilder(GlContext& context, std::string name);
    ~GlDrawableBuilder() override;

    std::unique_ptr<gfx::DrawSegment> makeSegment(gfx::DrawMode mode, const gfx::Segment& segment) override;
    std::unique_ptr<gfx::Drawable> makeDrawable() override;
    void init() override;

private:
    GlContext& context;
};

}  // namespace vdr::gl
