#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

namespace vdr {

class Scheduler;

enum class LogSeverity : std::uint8_t {
    Debug = 0,
    Info = 1,
    Warning = 2,
    Error = 3,
    Unknown = 255,
};

enum class LogEvent : std::uint8_t {
    General = 0,
    Setup = 1,
    Shader = 2,
    ParseStyle = 3,
    ParseTile = 4,
    Render = 5,
    Style = 6,
    Database = 7,
    HttpRequest = 8,
    Sprite = 9,
    Image = 10,
    OpenGL = 11,
    JNI = 12,
    Android = 13,
    Crash = 14,
    Glyph = 15,
    Timing = 16,
    Unknown = 255,
};

const char* logSeverityName(LogSeverity severity);
const char* logEventName(LogEvent event);

// The process-wide logger. Errors are written at once on the calling thread;
// everything else is written in order on one sequenced pool thread, so that
// logging never blocks a render or worker thread. Callable from any thread.
class Logger {
public:
    static void record(LogSeverity severity, LogEvent event, const std::string& message);
    // A code of 0 or more is shown in parentheses; -1 means no code.
    static void record(LogSeverity severity, LogEvent event, std::int64_t code, const std::string& message);

    ~Logger();

private:
    Logger();
    static Logger& instance();

    std::shared_ptr<Scheduler> scheduler_;
};

// The front end used throughout the engine: drops DEBUG records and records
// of the event Unknown.
void logMessage(LogSeverity severity, LogEvent event, const std::string& message);
void logMessage(LogSeverity severity, LogEvent event, const char* message);

// Logs an exception that reached a task boundary (a pool task, a mailbox
// message, a run-loop task), where nothing may escape.
void logUncaughtException(const char* where, std::exception_ptr error);

template <typename Function>
void runLoggingExceptions(Function&& function, const char* where) noexcept {
    try {
        function();
    } catch (...) {
        logUncaughtException(where, std::current_exception());
    }
}

// Writes one finished line to the platform's log (Qt's message handler here).
void platformLog(LogSeverity severity, const std::string& text);

}  // namespace vdr
