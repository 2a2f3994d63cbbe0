#pragma once

#include <vdr/gfx/drawable.hpp>
#include <vdr/gl/gl_drawable.hpp>
#include <vdr/gl/gl_uniform_buffer_array.hpp>
#include <vdr/renderer/drawable_tweaker.hpp>
#include <vdr/renderer/frame_draw_context.hpp>
#include <vdr/renderer/render_pass.hpp>

namespace vdr::gl_group {

// How both GL layer groups walk their ordered drawables. Render thread only.

inline bool takesPart(const gfx::Drawable& drawable, RenderPass pass) {
    return drawable.getEnabled() && contains(static_cast<RenderPass>(drawable.getRenderPass()), pass);
}

template <typename Drawables>
void uploadEnabled(const Drawables& drawables, gfx::UploadPass& pass) {
    for (const auto& drawable : drawables) {
        if (drawable && drawable->getEnabled())
            static_cast<gl::GlDrawable&>(*drawable).upload(pass);
    }
}

// The group's blocks are bound before the first drawable of the pass and unbound after the last;
// each drawable's tweakers run, then `beforeDraw`, then the drawable draws itself.
template <typename Drawables, typename BeforeDraw>
void drawInPass(const Drawables& drawables, gl::GlUniformBufferArray& uniforms, FrameDrawContext& frame,
                BeforeDraw&& beforeDraw) {
    bool bound = false;
    for (const auto& drawable : drawables) {
        if (!drawable || !takesPart(*drawable, frame.pass))
            continue;
        if (!bound) {
            uniforms.bind();
            bound = true;
        }
        for (const auto& tweaker : drawable->getTweakers()) {
            if (tweaker)
                tweaker->execute(*drawable, frame);
        }
        beforeDraw(*drawable);
        drawable->draw(frame);
    }
    if (bound)
        uniforms.unbind();
}

}  // namespace vdr::gl_group
