/*
 * Draws a map through the OpenGL scene graph node in a real Qt Quick window, records what each
 * frame left behind, and checks the records afterwards. NodeItem makes the node on its first
 * paint, renders it and appends a Frame, on the render thread when the threaded loop is in use,
 * while drawFrames pumps events on the GUI thread until enough frames are counted. Tests read the
 * frames only after drawFrames has hidden the window. Other checks cover the clamping of the
 * node's size and the thread on which the last share of a map is released.
 */
#include "support/quick_opengl_es.hpp"

#include <QVeldra/map.hpp>
#include <QVeldra/texture_node_opengl.hpp>

#include <QGuiApplication>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSGTexture>
#include <QSurfaceFormat>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <semaphore>
#include <thread>
#include <vector>

using QVeldra::Map;
using QVeldra::TextureNodeOpenGL;

namespace {

const char* const emptyStyle = R"({"version": 8, "sources": {}, "layers": []})";

// What one frame of the node looked like from the render thread.
struct Frame {
    bool es = false;
    bool renderThread = false;
    QSize nodeSize;
    QRectF rect;
    QSize textureSize;
    // Stays -1, which is no framebuffer name, when there was no current context to ask.
    GLint boundAfter = -1;
    // Zero means that the item bound no framebuffer of its own before this frame.
    GLint pushedBinding = 0;
    GLuint defaultFbo = 0;
    quint32 fbo = 0;
    // QPointer becomes null when the texture object is deleted, so a test can later tell which
    // frames' wrappers are still alive without owning them.
    QPointer<QSGTexture> wrapper;
};

// An item that shows a shared map through the OpenGL node, as a map item does.
class NodeItem : public QQuickItem {
public:
    // Qt Quick does not call updatePaintNode for an item without this flag.
    NodeItem() { setFlag(ItemHasContents); }

    std::shared_ptr<Map> map;
    QSize nodeSize{101, 64};
    double ratio = 1.5;
    bool bindOwnFramebuffer = false;
    std::vector<Frame> frames;
    // Atomic because drawFrames polls it on the GUI thread while the render thread may be writing
    // it.
    std::atomic<std::size_t> frameCount{0};
    std::atomic<int> nodesMade{0};

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override {
        // Null on the first paint; afterwards the scene graph hands back the node returned last
        // time, which it owns.
        auto* node = static_cast<TextureNodeOpenGL*>(old);
        if (node == nullptr) {
            // The node's constructor takes over the pointer it is given and leaves it null, so it
            // gets a local copy and the item keeps its own share.
            std::shared_ptr<Map> shared = map;
            node = new TextureNodeOpenGL(shared, nodeSize, ratio);
            ++nodesMade;
        }
        QOpenGLContext* context = QOpenGLContext::currentContext();
        Frame frame;
        frame.es = context != nullptr && context->isOpenGLES();
        frame.renderThread = QThread::currentThread() != QCoreApplication::instance()->thread();
        GLuint own = 0;
        if (context != nullptr && bindOwnFramebuffer) {
            // Binding a framebuffer of the item's own gives the node a non-zero binding to put
            // back, which differs from both the default framebuffer and the node's.
            context->functions()->glGenFramebuffers(1, &own);
            context->functions()->glBindFramebuffer(GL_FRAMEBUFFER, own);
            frame.pushedBinding = GLint(own);
        }
        node->render(window());
        if (context != nullptr) {
            // The binding is read straight after render, before the clean-up below changes it.
            context->functions()->glGetIntegerv(GL_FRAMEBUFFER_BINDING, &frame.boundAfter);
            frame.defaultFbo = context->defaultFramebufferObject();
            if (own != 0) {
                // Deleting a bound framebuffer would set the binding to 0, which need not be the
                // window's default framebuffer, so the default is bound first.
                context->functions()->glBindFramebuffer(GL_FRAMEBUFFER, frame.defaultFbo);
                context->functions()->glDeleteFramebuffers(1, &own);
            }
        }
        frame.nodeSize = node->size();
        frame.rect = node->rect();
        frame.fbo = node->framebuffer();
        if (QSGTexture* texture = node->texture()) {
            frame.textureSize = texture->textureSize();
            frame.wrapper = texture;
        }
        frames.push_back(frame);
        // Set after the push, so a count of n means that n frames have been stored.
        frameCount = frames.size();
        return node;
    }
};

class TextureNodeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // One render loop per process; ctest runs the suite again with the threaded one.
        if (qEnvironmentVariableIsEmpty("QSG_RENDER_LOOP")) {
            // Qt Quick reads this variable when it creates its render loop, so it has to be set
            // before the first window is made. A value that is already set is kept, which is how
            // the threaded run is selected.
            qputenv("QSG_RENDER_LOOP", "basic");
        }
        vdr::test::useOpenGLESForQtQuick();
    }

    void SetUp() override {
        if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
            GTEST_SKIP() << "needs an X display (run under scripts/with-display.sh)";
        }
        window = std::make_unique<QQuickWindow>();
        window->resize(200, 160);
        item = new NodeItem;
        item->setParentItem(window->contentItem());
        // setParentItem only places the item in the scene; this QObject parent is what owns it.
        // Resetting the window therefore deletes the item too, and the raw pointer must not be
        // used after that.
        item->setParent(window->contentItem());
        item->setSize(QSizeF(200, 160));
        item->map = std::make_shared<Map>(nullptr, settings, QSize(101, 64), 1.5);
        item->map->setStyleJson(emptyStyle);
    }

    // Runs frames until `count` were drawn by the node (or a timeout).
    bool drawFrames(std::size_t count) {
        // The count is a total since the item was made, not a number of new frames, so a second
        // call has to pass the earlier total plus the frames it wants.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (item->frameCount < count && std::chrono::steady_clock::now() < deadline) {
            // An unchanged scene is not painted again, so every turn asks for another update.
            item->update();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Frames are read only once the render thread is done with them.
        window->hide();
        QCoreApplication::processEvents();
        // False when the deadline of 20 seconds passed first.
        return item->frameCount >= count;
    }

    QVeldra::Settings settings;
    std::unique_ptr<QQuickWindow> window;
    NodeItem* item = nullptr;
};

}  // namespace

TEST(TextureNode, SidesAreClampedToTheMinimum) {
    QVeldra::Settings settings;
    TextureNodeOpenGL owning(settings, QSize(10, 500), 1.0);
    // Each side is raised to 64 on its own: 10 becomes 64 and 500 stays as it is.
    EXPECT_EQ(owning.size(), QSize(64, 500));
    ASSERT_NE(owning.map(), nullptr);
    // The map's centre pixel tells its size: it was made with the clamped one.
    const QPointF centre = owning.map()->pixelForCoordinate(owning.map()->coordinate());
    // The map's own coordinate lies at its middle, so a map of 64 x 500 gives 32 and 250; an
    // unclamped width of 10 would give 5.
    EXPECT_NEAR(centre.x(), 32, 1e-6);
    EXPECT_NEAR(centre.y(), 250, 1e-6);

    auto map = std::make_shared<Map>(nullptr, settings, QSize(64, 64), 1.0);
    std::weak_ptr<Map> watch = map;
    {
        TextureNodeOpenGL sharing(map, QSize(70, 70), 2.0);
        EXPECT_EQ(map, nullptr) << "the caller's copy is taken over";
        EXPECT_EQ(sharing.size(), QSize(70, 70));
        EXPECT_EQ(sharing.pixelRatio(), 2.0);
        // Pairs of requested and expected size, covering the minimum itself, one side below it,
        // zero and negative sides, and a size that needs no change.
        const std::pair<QSize, QSize> cases[] = {
            {{64, 64}, {64, 64}}, {{65, 30}, {65, 64}}, {{0, -5}, {64, 64}}, {{300, 200}, {300, 200}}};
        for (const auto& [request, expected] : cases) {
            sharing.resize(request, 1.25, nullptr);
            EXPECT_EQ(sharing.size(), expected) << request.width() << "x" << request.height();
            // The map has to follow the node's size, so its centre is measured again after each
            // resize.
            const QPointF middle = sharing.map()->pixelForCoordinate(sharing.map()->coordinate());
            EXPECT_NEAR(middle.x(), expected.width() / 2.0, 1e-6);
            EXPECT_NEAR(middle.y(), expected.height() / 2.0, 1e-6);
        }
        EXPECT_EQ(sharing.pixelRatio(), 1.25);

        // No current context: neither a renderer nor a framebuffer.
        ASSERT_EQ(QOpenGLContext::currentContext(), nullptr);
        sharing.render(nullptr);
        EXPECT_FALSE(sharing.rendererBound());
        EXPECT_EQ(sharing.framebuffer(), 0u);
        EXPECT_EQ(sharing.texture(), nullptr);
    }
    EXPECT_TRUE(watch.expired()) << "the last reference went with the node on the map's own thread";
}

TEST_F(TextureNodeTest, DrawsTheMapTextureAtThePixelSizeAndRestoresTheBinding) {
    window->show();
    ASSERT_TRUE(drawFrames(3));
    const Frame& first = item->frames.front();
    ASSERT_TRUE(first.es) << "Qt Quick must run on OpenGL ES";
    // The two sides must agree: frames are drawn off the GUI thread exactly when the threaded loop
    // was chosen.
    EXPECT_EQ(first.renderThread, qgetenv("QSG_RENDER_LOOP") == "threaded");
    EXPECT_EQ(item->nodesMade.load(), 1);
    EXPECT_NE(first.fbo, 0u);
    for (const Frame& frame : item->frames) {
        EXPECT_EQ(frame.nodeSize, QSize(101, 64));
        EXPECT_EQ(frame.rect, QRectF(0, 0, 101, 64)) << "logical size, not pixels";
        // 101 x 1.5 = 151.5 becomes 152, and 64 x 1.5 = 96 is exact.
        EXPECT_EQ(frame.textureSize, QSize(152, 96)) << "101 x 1.5 rounds half away from zero";
        EXPECT_EQ(frame.fbo, first.fbo) << "one framebuffer for the node's life";
        EXPECT_EQ(frame.boundAfter, GLint(frame.defaultFbo)) << "a zero binding restores the default";
        EXPECT_NE(frame.boundAfter, GLint(frame.fbo));
    }

    // A framebuffer bound before the frame is bound again after it.
    item->bindOwnFramebuffer = true;
    // drawFrames hid the window at its end, so it must be shown again before more frames can come.
    window->show();
    // Frames from this index on were drawn with the item's own framebuffer bound; the earlier ones
    // were checked above.
    const std::size_t before = item->frames.size();
    ASSERT_TRUE(drawFrames(before + 2));
    for (std::size_t i = before; i < item->frames.size(); ++i) {
        const Frame& frame = item->frames[i];
        ASSERT_NE(frame.pushedBinding, 0);
        EXPECT_EQ(frame.boundAfter, frame.pushedBinding);
    }
}

TEST_F(TextureNodeTest, NoTextureWrapperOutlivesItsFrame) {
    // Below the minimum on both sides, so with a ratio of 1 the node and its texture are both 64 x
    // 64.
    item->nodeSize = QSize(30, 30);
    item->ratio = 1.0;
    window->show();
    ASSERT_TRUE(drawFrames(100));
    int alive = 0;
    for (const Frame& frame : item->frames) {
        // Counts frames, not distinct wrappers: one wrapper reused for all the frames would be
        // counted once per frame. A total of 1 thus requires a new wrapper for each frame as well
        // as the end of the old ones.
        alive += frame.wrapper.isNull() ? 0 : 1;
        EXPECT_EQ(frame.nodeSize, QSize(64, 64));
        EXPECT_EQ(frame.textureSize, QSize(64, 64));
    }
    EXPECT_EQ(alive, 1) << "only the wrapper on show is alive after 100 frames";

    // The node goes with the window; its share of the map ends on the map's thread.
    std::shared_ptr<Map> keep = item->map;
    std::weak_ptr<Map> watch = keep;
    window.reset();
    QCoreApplication::processEvents();
    EXPECT_FALSE(watch.expired());
    keep.reset();
    // Events are processed before the check so that a release handed over to this thread can take
    // place.
    QCoreApplication::processEvents();
    EXPECT_TRUE(watch.expired());
}

namespace {

// Makes a map on a thread with no event loop of its own and ends when told to.
class MapThread : public QThread {
public:
    // Written by the worker before it releases made, and to be taken by another thread only after
    // acquiring it.
    std::shared_ptr<Map> map;
    // Standard semaphores: their atomics order the hand-over for ThreadSanitizer too.
    std::binary_semaphore made{0};
    std::binary_semaphore finish{0};
    std::atomic<QThread*> destroyedOn{nullptr};

protected:
    void run() override {
        QVeldra::Settings settings;
        // A QObject belongs to the thread that creates it, so making the map inside run ties it to
        // this worker.
        auto shared = std::make_shared<Map>(nullptr, settings, QSize(64, 64), 1.0);
        shared->setStyleJson(emptyStyle);
        // Without a context object the lambda runs where the signal is emitted.
        QObject::connect(shared.get(), &QObject::destroyed, [this] { destroyedOn = QThread::currentThread(); });
        // Moved rather than copied, so no share stays on the worker's stack while it waits.
        map = std::move(shared);
        made.release();
        // Blocks without an event loop: anything posted to the map's thread stays queued until run
        // returns.
        finish.acquire();
    }
};

}  // namespace

// A map made on a worker thread whose loop never takes the hand-over event still ends on that
// thread, as the thread finishes.
TEST_F(TextureNodeTest, MapOfAWorkerThreadEndsOnItWhenTheThreadFinishes) {
    MapThread worker;
    worker.start();
    ASSERT_TRUE(worker.made.try_acquire_for(std::chrono::seconds(20)));
    // The move empties the worker's field, leaving the item and later the node as the only
    // holders.
    item->map = std::move(worker.map);
    item->nodeSize = QSize(64, 64);
    window->show();
    ASSERT_TRUE(drawFrames(3));

    std::weak_ptr<Map> watch = item->map;
    // The item's share goes first, then the node's with the window. No other holder remains, so a
    // map that is still alive below is being kept for its own thread.
    item->map.reset();
    window.reset();
    QCoreApplication::processEvents();
    EXPECT_FALSE(watch.expired()) << "the node's share waits for the map's thread";
    worker.finish.release();
    // The wait makes sure that the thread has finished, including its last clean-up, before the
    // map and the recorded thread are examined.
    ASSERT_TRUE(worker.wait(20000));
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(worker.destroyedOn.load(), &worker);
}
