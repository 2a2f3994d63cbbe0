// Test entry point for suites that need Qt Gui (images, fonts, OpenGL).
// Without a platform chosen by the caller, use offscreen so no display is needed.
#include "tsan_options.hpp"

#include <QGuiApplication>
#include <gtest/gtest.h>
#include <cstdlib>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!std::getenv("QT_QPA_PLATFORM")) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    }
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
