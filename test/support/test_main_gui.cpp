// Test entry point for suites that need Qt Gui (images, fonts, OpenGL).
// Without a platform chosen by the caller, use offscreen so no display is needed.
#include "tsan_options.hpp"
#include "tsan_process_start.hpp"

#include <QGuiApplication>
#include <gtest/gtest.h>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    // Without an X display the xcb platform would abort; GL suites then skip instead.
    if (!platform || (std::string(platform) == "xcb" && !std::getenv("DISPLAY"))) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    // llvmpipe's rasterizer threads (Mesa 22.3) now and then signal a fence
    // that was already freed while the next frame starts: the write lands in
    // freed heap, and the process hangs in glClear or later aborts in malloc.
    // Rasterizing on the calling thread draws the same pixels without the race;
    // a count the caller sets is kept.
    setenv("LP_NUM_THREADS", "0", 0);
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
