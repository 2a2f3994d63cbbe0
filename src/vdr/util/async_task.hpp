#pragma once

#include <functional>
#include <memory>

namespace vdr::util {

// Runs a function on the thread that constructed it, from that thread's Qt
// event loop. send() may be called from any thread; sends that arrive while a
// run is pending coalesce into that one run. Construct it on its own thread.
class AsyncTask {
public:
    explicit AsyncTask(std::function<void()> function);
    ~AsyncTask();
    AsyncTask(const AsyncTask&) = delete;
    AsyncTask& operator=(const AsyncTask&) = delete;

    void send();

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vdr::util
