/*
 * Diverts Qt's messages into one process-wide list that the capturing handler fills and the query
 * methods read under the same mutex. Captures share that list, so a nested one clears the outer
 * one's lines, and they must end in reverse order for the right handler to come back.
 */
#include <support/log_capture.hpp>

#include <QElapsedTimer>
#include <QString>
#include <QThread>

#include <mutex>

namespace vdr::test {

namespace {

// Never destroyed: the engine's logging thread outlives static destruction, and
// a record it writes late must not meet the lines being torn down at exit.
std::mutex& linesMutex() {
    static auto* m = new std::mutex;
    return *m;
}

// Callers hold linesMutex() for as long as they use the reference.
std::vector<std::string>& lines() {
    static auto* captured = new std::vector<std::string>;
    return *captured;
}

// The message type is not kept, so a severity is found only if the text itself names it. Nothing
// is passed on to the previous handler.
void capture(QtMsgType, const QMessageLogContext&, const QString& text) {
    std::lock_guard lock(linesMutex());
    lines().push_back(text.toStdString());
}

}  // namespace

LogCapture::LogCapture() {
    std::lock_guard lock(linesMutex());
    lines().clear();
    previous = qInstallMessageHandler(&capture);
}

LogCapture::~LogCapture() {
    qInstallMessageHandler(previous);
}

bool LogCapture::waitFor(const std::string& needle, const std::string& severity, int ms) const {
    QElapsedTimer timer;
    timer.start();
    do {
        if (contains(needle, severity))
            return true;
        // contains() has released the mutex by now, so the logging thread can add lines during the
        // sleep.
        QThread::msleep(5);
    } while (timer.elapsed() < ms);
    return false;
}

std::vector<std::string> LogCapture::waitFor(std::size_t count) const {
    for (int i = 0; i < 1000 && all().size() < count; ++i)
        QThread::msleep(2);
    // May hold fewer lines than asked for after a timeout, or more if others arrived meanwhile.
    return all();
}

bool LogCapture::contains(const std::string& needle, const std::string& severity) const {
    std::lock_guard lock(linesMutex());
    for (const auto& line : lines()) {
        if (line.find(needle) != std::string::npos && line.find(severity) != std::string::npos)
            return true;
    }
    return false;
}

std::vector<std::string> LogCapture::all() const {
    std::lock_guard lock(linesMutex());
    return lines();
}

std::string LogCapture::text() const {
    std::string joined;
    // Works on the copy from all(); holding the mutex here as well would deadlock, as it is not
    // recursive.
    for (const auto& line : all())
        joined += line + "\n";
    return joined;
}

}  // namespace vdr::test
