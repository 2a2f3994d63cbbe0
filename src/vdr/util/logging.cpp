/*
 * Turns log calls into single text lines and decides which thread writes them. logMessage filters
 * records and hands the rest to Logger::record, which writes errors directly and schedules other
 * severities on a sequenced scheduler. Both routes end in formatAndWrite, whose mutex keeps lines
 * from different threads apart. An error can therefore appear ahead of records that were logged
 * earlier but are still queued.
 */
#include <vdr/util/logging.hpp>

#include <vdr/actor/scheduler.hpp>
#include <vdr/util/string.hpp>
#include <vdr/util/thread_name.hpp>

#include <mutex>
#include <optional>
#include <utility>

namespace vdr {

namespace {

// A value without an entry gets the name in the last row, so a table passed here must end with its
// Unknown pair.
template <typename Enum, std::size_t N>
const char* lookupName(const std::pair<Enum, const char*> (&table)[N], Enum value) {
    for (const auto& [key, name] : table) {
        if (key == value)
            return name;
    }
    return table[N - 1].second;
}

constexpr std::pair<LogSeverity, const char*> severityNames[] = {
    {LogSeverity::Debug, "DEBUG"}, {LogSeverity::Info, "INFO"},       {LogSeverity::Warning, "WARNING"},
    {LogSeverity::Error, "ERROR"}, {LogSeverity::Unknown, "UNKNOWN"},
};

constexpr std::pair<LogEvent, const char*> eventNames[] = {
    {LogEvent::General, "General"},
    {LogEvent::Setup, "Setup"},
    {LogEvent::Shader, "Shader"},
    {LogEvent::ParseStyle, "ParseStyle"},
    {LogEvent::ParseTile, "ParseTile"},
    {LogEvent::Render, "Render"},
    {LogEvent::Style, "Style"},
    {LogEvent::Database, "Database"},
    {LogEvent::HttpRequest, "HttpRequest"},
    {LogEvent::Sprite, "Sprite"},
    {LogEvent::Image, "Image"},
    {LogEvent::OpenGL, "OpenGL"},
    {LogEvent::JNI, "JNI"},
    {LogEvent::Android, "Android"},
    {LogEvent::Crash, "Crash"},
    {LogEvent::Glyph, "Glyph"},
    {LogEvent::Timing, "Timing"},
    {LogEvent::Unknown, "Unknown"},
};

bool isAsynchronous(LogSeverity severity) {
    return severity != LogSeverity::Error;
}

std::mutex& logMutex() {
    static std::mutex mutex;
    return mutex;
}

void formatAndWrite(LogSeverity severity, LogEvent event, std::int64_t code, const std::string& message,
                    const std::optional<std::string>& threadName) {
    // The mutex is not recursive and stays held through platformLog, so that function must not log
    // an error on the same thread.
    std::lock_guard lock(logMutex());
    std::string text = "{" + (threadName ? *threadName : util::currentThreadName()) + "}";
    text += "[";
    text += logEventName(event);
    text += "]";
    // On a thread named io, event HttpRequest with code 404 and message "not found" gives
    // {io}[HttpRequest](404): not found.
    if (code >= 0)
        text += "(" + util::toString(code) + ")";
    if (!message.empty())
        text += ": " + message;
    platformLog(severity, text);
}

}  // namespace

const char* logSeverityName(LogSeverity severity) {
    return lookupName(severityNames, severity);
}

const char* logEventName(LogEvent event) {
    return lookupName(eventNames, event);
}

Logger::Logger() : scheduler_(Scheduler::sequenced()) {}

Logger::~Logger() = default;

Logger& Logger::instance() {
    // Built when the first record is queued; errors are written without it.
    static Logger logger;
    return logger;
}

void Logger::record(LogSeverity severity, LogEvent event, const std::string& message) {
    record(severity, event, -1, message);
}

void Logger::record(LogSeverity severity, LogEvent event, std::int64_t code, const std::string& message) {
    if (!isAsynchronous(severity)) {
        formatAndWrite(severity, event, code, message, std::nullopt);
        return;
    }
    try {
        // The caller's thread name is captured now because the task runs later on a pool thread,
        // whose own name would be misleading.
        instance().scheduler_->schedule([severity, event, code, message, threadName = util::currentThreadName()] {
            formatAndWrite(severity, event, code, message, threadName);
        });
    } catch (...) {
        // A record that cannot be queued is dropped; logging must not fail its caller.
    }
}

void logMessage(LogSeverity severity, LogEvent event, const std::string& message) {
    if (severity == LogSeverity::Debug || event == LogEvent::Unknown)
        return;
    Logger::record(severity, event, message);
}

void logMessage(LogSeverity severity, LogEvent event, const char* message) {
    if (severity == LogSeverity::Debug || event == LogEvent::Unknown)
        return;
    // A null message becomes an empty one, since building a std::string from null is undefined.
    Logger::record(severity, event, std::string(message ? message : ""));
}

void logUncaughtException(const char* where, std::exception_ptr error) {
    // Bypasses the logMessage filter and, being an error, is written before the call returns;
    // where must not be null.
    Logger::record(LogSeverity::Error, LogEvent::General,
                   std::string("Uncaught exception in ") + where + ": " + util::toString(error));
}

}  // namespace vdr
