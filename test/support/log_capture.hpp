#pragma once

#include <QtGlobal>

#include <cstddef>
#include <string>
#include <vector>

namespace vdr::test {

// Captures what reaches Qt's message handler while it lives; records may
// arrive from the engine's logging thread.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Records below ERROR are written asynchronously: waits for a line holding
    // both texts (the severity may be left empty).
    bool waitFor(const std::string& needle, const std::string& severity = "", int ms = 3000) const;
    // Waits up to two seconds for at least count lines; answers the lines then.
    std::vector<std::string> waitFor(std::size_t count) const;
    bool contains(const std::string& needle, const std::string& severity = "") const;
    std::vector<std::string> all() const;
    // Every line so far, each ended by a newline.
    std::string text() const;

private:
    QtMessageHandler previous = nullptr;
};

}  // namespace vdr::test
