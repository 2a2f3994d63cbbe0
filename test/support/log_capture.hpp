#pragma once

#include <QElapsedTimer>
#include <QThread>
#include <QtGlobal>

#include <mutex>
#include <string>
#include <vector>

namespace vdr::test {

// Captures what reaches Qt's message handler while it lives.
class LogCapture {
public:
    LogCapture() {
        std::lock_guard<std::mutex> lock(mutex());
        lines().clear();
        previous = qInstallMessageHandler(&LogCapture::capture);
    }
    ~LogCapture() { qInstallMessageHandler(previous); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Records below ERROR are written asynchronously: waits for a line holding
    // both texts (the severity may be left empty).
    bool waitFor(const std::string& needle, const std::string& severity = "", int ms = 3000) const {
        QElapsedTimer timer;
        timer.start();
        do {
            if (contains(needle, severity))
                return true;
            QThread::msleep(5);
        } while (timer.elapsed() < ms);
        return false;
    }
    bool contains(const std::string& needle, const std::string& severity = "") const {
        std::lock_guard<std::mutex> lock(mutex());
        for (const auto& line : lines()) {
            if (line.find(needle) != std::string::npos && line.find(severity) != std::string::npos)
                return true;
        }
        return false;
    }
    std::vector<std::string> all() const {
        std::lock_guard<std::mutex> lock(mutex());
        return lines();
    }

private:
    static void capture(QtMsgType, const QMessageLogContext&, const QString& text) {
        std::lock_guard<std::mutex> lock(mutex());
        lines().push_back(text.toStdString());
    }
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> l;
        return l;
    }
    QtMessageHandler previous = nullptr;
};

}  // namespace vdr::test
