/*
 * Draws single render layers through the real renderer into an offscreen framebuffer, so a test
 * can check pixels and uniform contents. The fixture's frame() stores the camera in the scene,
 * evaluates and prepares the layer, then calls the renderer, which gets its tree from LayerScene
 * and has it update the listed layers. frame() does not list the layer itself: the test must first
 * put it in the scene's layers or selfDrawn. Scene parameters and the dash atlas are shared state
 * that carries over from one frame to the next.
 */
#pragma once

#include "support/bucket_tiles_source.hpp"
#include "support/gl_context_fixture.hpp"
#include "support/small_render_tree.hpp"

#include <vdr/gfx/shader_build_parameters.hpp>
#include <vdr/gfx/shader_registry.hpp>
#include <vdr/gl/enums.hpp>
#include <vdr/gl/gl_context.hpp>
#include <vdr/gl/gl_shader_group.hpp>
#include <vdr/gl/gl_uniform_buffer.hpp>
#include <vdr/gl/opengl_renderer_backend.hpp>
#include <vdr/renderer/dash_pattern_atlas.hpp>
#include <vdr/renderer/render_layer.hpp>
#include <vdr/renderer/renderer.hpp>
#include <vdr/renderer/update_parameters.hpp>
#include <vdr/style/property_evaluation_parameters.hpp>
#include <vdr/util/transform_state.hpp>

#include <QImage>

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <optional>
#include <vector>

namespace vdr::test {

// Layers that draw themselves, as the frame's layer items, lowest first.
class SelfDrawnItem final : public RenderItem {
public:
    explicit SelfDrawnItem(RenderLayer& layer_) : layer(layer_) {}
    void upload(gfx::UploadPass& pass) const override { layer.uploadHook(pass); }
    bool hasRenderPass(RenderPass pass) const override { return layer.drawsInPass(pass); }
    void render(FrameDrawContext& frame) const override { layer.render(frame); }
    RenderLayer& layer;
};

// Holds references to the layers, not copies, so they must outlive the tree.
class SelfDrawnTree final : public RenderTree {
public:
    SelfDrawnTree(RenderTreeParameters parameters_, const std::vector<RenderLayer*>& layers)
        : RenderTree(std::move(parameters_)) {
        items.reserve(layers.size());
        for (RenderLayer* layer : layers)
            items.emplace_back(*layer);
        // Filled only once items is complete, because growing items could move the elements that
        // listed was built from.
        listed.assign(items.begin(), items.end());
    }
    const RenderItems& getSourceRenderItems() const override { return noItems(); }
    const RenderItems& getLayerRenderItems() const override { return listed; }
    std::vector<SelfDrawnItem> items;
    RenderItems listed;
};

// A tree without items that hands out the scene's dash patterns.
class DashedTree final : public RenderTree {
public:
    DashedTree(RenderTreeParameters parameters_, DashPatternAtlas& dashes_)
        : RenderTree(std::move(parameters_)), dashes(dashes_) {}
    const RenderItems& getSourceRenderItems() const override { return noItems(); }
    const RenderItems& getLayerRenderItems() const override { return noItems(); }
    DashPatternAtlas* getDashPatternAtlas() const override { return &dashes; }
    // Borrowed from the scene, so patterns added while a layer is prepared are the ones its
    // drawing finds.
    DashPatternAtlas& dashes;
};

// A render scene of hand-made render layers, driven each frame as the real
// scene drives them: update, then the change requests they queued.
class LayerScene final : public RenderTreeSource {
public:
    // One self-drawn layer is enough to choose the tree with items, and that tree does not
    // override the dash atlas getter. Either tree gets a copy of the parameters, so they must be
    // set before the renderer is called.
    std::unique_ptr<RenderTree> createRenderTree(const std::shared_ptr<UpdateParameters>&,
                                                 const std::shared_ptr<PackedTextureAtlas>&) override {
        if (!selfDrawn.empty())
            return std::make_unique<SelfDrawnTree>(parameters, selfDrawn);
        return std::make_unique<DashedTree>(parameters, dashPatternAtlas);
    }
    void updateLayers(gfx::ShaderRegistry&, gfx::Context& context, const TransformState& state,
                      const std::shared_ptr<UpdateParameters>& update, const RenderTree& tree) override {
        // Written first, so that the block already describes this frame's camera when the layers
        // update.
        writeGlobalBlock(context);
        UniqueChangeRequestVec changes;
        for (RenderLayer* layer : layers) {
            layer->setWillRender(true, changes);
            layer->update(*shaders, context, state, update, tree, changes);
        }
        // The requests of all layers are gathered and handed over together, after the last layer
        // has updated.
        addChanges(changes);
    }

    // The frame-wide block the shaders read at binding point 0.
    void writeGlobalBlock(gfx::Context& context) {
        const TransformState& state = parameters.transformState;
        const Size size = state.getSize();
        const float world = float(512.0 * TransformState::zoomScale(state.getZoom()));
        // Twelve floats, 48 bytes, whose order must match the shaders' block. For a 256 x 256
        // frame the half sizes are 128 and -128 and the aspect ratio is 1.
        const float block[12] = {0,
                                 0,
                                 float(size.width) / 2.0f,
                                 -float(size.height) / 2.0f,
                                 world,
                                 world,
                                 float(state.getCameraToCenterDistance()),
                                 1,
                                 float(size.width) / float(size.height),
                                 1,
                                 float(state.getZoom()),
                                 0};
        context.frameUniformBuffers().createOrUpdate(0, block, sizeof(block), context);
        context.bindFrameUniformBuffers();
    }

    std::vector<RenderLayer*> layers;
    // Drawn by their own render calls in the translucent pass.
    std::vector<RenderLayer*> selfDrawn;
    // Must be set before the first frame, since updateLayers() dereferences it and ignores the
    // registry passed to it.
    gfx::ShaderRegistry* shaders = nullptr;
    RenderTreeParameters parameters;
    DashPatternAtlas dashPatternAtlas;
};

// A 256 x 256 ES framebuffer of its own, a renderer over a LayerScene and the
// built-in shader groups.
class LayerFrameFixture : public GlContextFixture {
protected:
    static constexpr Size frameSize{256, 256};

    void SetUp() override {
        GlContextFixture::SetUp();
        // A skip or fatal failure in the base set-up does not stop this function by itself, and
        // the GL calls below need a context.
        if (IsSkipped() || HasFatalFailure())
            return;
        const auto& f = gl();
        f.glGenRenderbuffers(2, renderbuffers);
        f.glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers[0]);
        f.glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, frameSize.width, frameSize.height);
        f.glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers[1]);
        // Depth and stencil share this packed storage, which is why the same renderbuffer is
        // attached at both points below.
        f.glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, frameSize.width, frameSize.height);
        f.glBindRenderbuffer(GL_RENDERBUFFER, 0);
        f.glGenFramebuffers(1, &fbo);
        f.glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        f.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffers[0]);
        f.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, renderbuffers[1]);
        f.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, renderbuffers[1]);
        ASSERT_EQ(f.glCheckFramebufferStatus(GL_FRAMEBUFFER), gl::GLenum(GL_FRAMEBUFFER_COMPLETE));

        backend.emplace(gfx::ContextMode::Unique);
        gl::registerBuiltinShaderGroups(registry, gfx::ShaderBuildParameters(1.0f, false));
        auto owned = std::make_unique<LayerScene>();
        // The renderer takes ownership below, so this plain pointer is kept for the tests and is
        // valid only while the renderer lives.
        scene = owned.get();
        scene->shaders = &registry;
        scene->parameters.backgroundColor = {0, 0, 0, 0};
        renderer.emplace(*backend, 1.0f, std::move(owned));
    }
    void TearDown() override {
        // The renderer goes first because it uses the backend, and the GL names go while the base
        // fixture still has its context. After a skipped set-up fbo is 0 and no GL call is made
        // here.
        renderer.reset();
        registryHolder.reset();
        backend.reset();
        if (fbo) {
            gl().glDeleteFramebuffers(1, &fbo);
            gl().glDeleteRenderbuffers(2, renderbuffers);
        }
        GlContextFixture::TearDown();
    }

    // A camera over the frame at the given centre and zoom.
    static TransformState camera(double latitude, double longitude, double zoom) {
        TransformState state;
        state.setSize(frameSize);
        state.setCenterZoom(GeoPoint(latitude, longitude), zoom);
        return state;
    }

    // A camera over the frame centred on the tile's centre.
    static TransformState cameraOver(const CanonicalTileID& tile, double zoom) {
        // Inverts the Web Mercator projection at the tile's middle. Tile z 1, x 1, y 0 gives n =
        // 2, x = 0.75 and y = 0.25, hence longitude 90 and latitude about 66.5.
        const double n = std::exp2(double(tile.z));
        const double x = (tile.x + 0.5) / n;
        const double y = (tile.y + 0.5) / n;
        const double lat = std::atan(std::sinh(std::numbers::pi * (1 - 2 * y))) * 180 / std::numbers::pi;
        return camera(lat, x * 360 - 180, zoom);
    }

    // Evaluates the layer for the camera and draws one frame.
    void frame(RenderLayer& layer, const TransformState& state, std::int64_t now = 0,
               BucketTilesSource* source = nullptr) {
        // Uses the camera's zoom for the evaluation, so layer properties and view agree.
        frame(layer, state, style::PropertyEvaluationParameters(float(state.getZoom()), now), source);
    }
    // The same with the evaluation's zoom history and fade duration, for cross-fades.
    void frame(RenderLayer& layer, const TransformState& state, const style::PropertyEvaluationParameters& evaluation,
               BucketTilesSource* source) {
        const std::int64_t now = evaluation.now;
        // Stored before rendering because the tree copies these parameters when it is created.
        scene->parameters.transformState = state;
        layer.evaluate(evaluation);
        LayerPrepareParameters prepare;
        prepare.source = source;
        prepare.state = &state;
        prepare.dashPatternAtlas = &scene->dashPatternAtlas;
        // Without a source the layer is only evaluated. With one, its tiles are prepared for this
        // camera before the layer picks them up.
        if (source) {
            source->prepareTiles(state);
            layer.prepare(prepare);
        }
        auto update = std::make_shared<UpdateParameters>();
        update->transformState = state;
        update->timePoint = now;
        // Directs the backend to the fixture's own framebuffer on every frame, before anything is
        // drawn.
        backend->updateRenderer(frameSize, fbo);
        renderer->render(update);
    }

    QImage readFrame() {
        QImage image(int(frameSize.width), int(frameSize.height), QImage::Format_RGBA8888_Premultiplied);
        gl().glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        gl().glPixelStorei(GL_PACK_ALIGNMENT, 4);
        gl().glReadPixels(0, 0, frameSize.width, frameSize.height, GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
        // GL returns the bottom row first while QImage starts at the top, so the rows are flipped
        // vertically.
        return image.mirrored(false, true);
    }

    // The bytes a uniform buffer holds, as a block of the given type.
    template <typename Block>
    static std::optional<Block> readBlock(const std::shared_ptr<gfx::UniformBuffer>& buffer) {
        // A null buffer, one of another type or one too short gives an empty result. A longer
        // buffer yields its leading bytes, so Block must be trivially copyable and laid out as the
        // shader's block.
        const auto* held = dynamic_cast<const gl::GlUniformBuffer*>(buffer.get());
        if (!held || held->contents().size() < sizeof(Block))
            return std::nullopt;
        Block block;
        std::memcpy(&block, held->contents().data(), sizeof(Block));
        return block;
    }

    gl::GLuint fbo = 0;
    gl::GLuint renderbuffers[2] = {0, 0};
    std::optional<gl::OpenGLRendererBackend> backend;
    // Its programs go before the context that made them.
    std::unique_ptr<gfx::ShaderRegistry> registryHolder = std::make_unique<gfx::ShaderRegistry>();
    // Declared after its holder because members initialise in declaration order. It dangles once
    // TearDown() resets the holder.
    gfx::ShaderRegistry& registry = *registryHolder;
    LayerScene* scene = nullptr;
    std::optional<Renderer> renderer;
};

}  // namespace vdr::test
