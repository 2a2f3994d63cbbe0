#pragma once

#include <QString>
#include <QtGlobal>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Collects what the engine writes to Qt's log while it is alive; records may
// arrive from the logging thread.
class LogCapture {
public:
    LogCapture() {
        std::lock_guard lock(mutex());
        lines().clear();
        previous_ = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture() { qInstallMessageHandler(previous_); }

    std::vector<std::string> snapshot() const {
        std::lock_guard lock(mutex());
        return lines();
    }
    std::string text() const {
        std::string all;
        for (const auto& line : snapshot())
            all += line + "\n";
        return all;
    }
    // Waits up to two seconds for at least count lines.
    std::vector<std::string> waitFor(std::size_t count) const {
        for (int i = 0; i < 1000 && snapshot().size() < count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return snapshot();
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> captured;
        return captured;
    }
    static void handler(QtMsgType, const QMessageLogContext&, const QString& message) {
        std::lock_guard lock(mutex());
        lines().push_back(message.toStdString());
    }
    QtMessageHandler previous_;
};
