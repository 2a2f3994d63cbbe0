/*
 * Stores pointers in one shared object from several threads, standard and Qt ones, and checks that
 * a thread reads back only what it stored itself, or null before that.
 */
#include <vdr/util/per_thread_value.hpp>

#include <QThread>

#include <gtest/gtest.h>

#include <thread>

using vdr::util::PerThreadValue;

TEST(PerThreadValue, EachThreadSeesOnlyItsOwnPointer) {
    PerThreadValue value;
    int mine = 1, other = 2, replaced = 3;
    EXPECT_EQ(value.get(), nullptr);
    value.set(&mine);
    // Both start non-null, so a null seen later must come from the thread's own read.
    void* seenBefore = &mine;
    void* seenAfter = &mine;
    std::thread thread([&] {
        seenBefore = value.get();
        value.set(&other);
        value.set(&replaced);
        seenAfter = value.get();
    });
    thread.join();
    EXPECT_EQ(seenBefore, nullptr);
    EXPECT_EQ(seenAfter, &replaced);
    EXPECT_EQ(value.get(), &mine);
    // Storing null brings back the state before the first set.
    value.set(nullptr);
    EXPECT_EQ(value.get(), nullptr);
}

TEST(PerThreadValue, WorksOnQtThreads) {
    PerThreadValue value;
    int data = 0;
    void* seen = &data;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        value.set(&data);
        seen = value.get();
    }));
    thread->start();
    thread->wait();
    EXPECT_EQ(seen, &data);
    EXPECT_EQ(value.get(), nullptr);
}
