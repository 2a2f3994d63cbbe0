#pragma once

#include <support/event_loop.hpp>

#include <vdr/storage/file_source.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace vdr::test {

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Collects the responses of one request, with the thread each arrived on.
struct Collector {
    std::vector<Response> responses;
    std::vector<std::thread::id> threads;

    FileSource::Callback callback() {
        return [this](Response response) {
            responses.push_back(std::move(response));
            threads.push_back(std::this_thread::get_id());
        };
    }
    bool waitForCount(std::size_t count, int milliseconds = 5000) {
        return waitFor([&] { return responses.size() >= count; }, milliseconds);
    }
};

// Options with a sharing key of their own, so that the registry hands out fresh sources.
inline StorageOptions uniqueOptions() {
    static std::atomic<int> counter{0};
    StorageOptions options;
    // A private in-memory cache database: nothing is written to disk.
    options.withCachePath("file:veldra-test-" + std::to_string(counter++) + "-" +
                          std::to_string(QCoreApplication::applicationPid()) + "?mode=memory");
    return options;
}

}  // namespace vdr::test
