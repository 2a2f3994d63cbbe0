// Test entry point for engine suites: a real QCoreApplication on the main
// thread, so run loops and timers ride on a real Qt event loop.
#include "tsan_options.hpp"
#include "tsan_process_start.hpp"

#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
