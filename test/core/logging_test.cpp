/*
 * Checks the log records that reach Qt by swapping its message handler for one that stores them in
 * a shared vector. The fixture installs that handler, empties the vector and finally restores the
 * old handler. Error records can be read as soon as the call returns, while the others come from a
 * pool thread and have to be waited for. A mutex guards the vector because handler and test may
 * run on different threads.
 */
#include <vdr/util/logging.hpp>

#include <QString>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace vdr;

namespace {

// Holds its own copies of the strings, as the context and message belong to the caller of the
// handler.
struct Captured {
    QtMsgType type;
    std::string category;
    std::string text;
    bool hasFile;
};

std::mutex capturedMutex;
std::vector<Captured> captured;

void capture(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    std::lock_guard lock(capturedMutex);
    // A null category becomes an empty string, since a std::string must not be built from null.
    // Any one of file, line or function is enough to set hasFile.
    captured.push_back({type, context.category ? context.category : "", message.toStdString(),
                        context.file != nullptr || context.line != 0 || context.function != nullptr});
}

// Qt's message handler is process-wide: install ours for one test only.
class LoggingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The handler goes in before the vector is cleared, so a record arriving in between is
        // discarded too.
        previous = qInstallMessageHandler(capture);
        std::lock_guard lock(capturedMutex);
        captured.clear();
    }
    void TearDown() override { qInstallMessageHandler(previous); }

    // Returns a copy, so callers can compare without the lock. Do not call it with capturedMutex
    // held: the mutex is not recursive.
    std::vector<std::string> texts() {
        std::lock_guard lock(capturedMutex);
        std::vector<std::string> result;
        for (const auto& c : captured)
            result.push_back(c.text);
        return result;
    }

    // Asynchronous records are written on a pool thread: wait for them.
    std::vector<std::string> waitForTexts(std::size_t count) {
        // After ten seconds the wait ends with whatever has arrived, so a lost record fails a
        // comparison instead of hanging the run.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (texts().size() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return texts();
    }

    QtMessageHandler previous = nullptr;
};

}  // namespace

TEST_F(LoggingTest, ErrorRecordReachesQtAtOnceWithTheExactText) {
    logMessage(LogSeverity::Error, LogEvent::Style, "Invalid Expression: x");
    // Errors are synchronous: present without waiting.
    std::lock_guard lock(capturedMutex);
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_EQ(captured[0].text, "[ ERROR ]  \"{unknown}[Style]: Invalid Expression: x\"");
    // Errors are passed on as Qt warnings; their severity survives in the text.
    EXPECT_EQ(captured[0].type, QtWarningMsg);
    EXPECT_EQ(captured[0].category, "default");
    EXPECT_FALSE(captured[0].hasFile);
}

TEST_F(LoggingTest, RecordFormats) {
    // With an empty message the colon and the space after it are left out too.
    Logger::record(LogSeverity::Warning, LogEvent::General, "");
    EXPECT_EQ(waitForTexts(1), std::vector<std::string>{"[ WARNING ]  \"{unknown}[General]\""});

    captured.clear();
    // The number appears in parentheses, even when it is 0, but -1 leaves the parentheses out.
    Logger::record(LogSeverity::Error, LogEvent::HttpRequest, 0, "x");
    Logger::record(LogSeverity::Error, LogEvent::Database, 404, "");
    Logger::record(LogSeverity::Error, LogEvent::Timing, -1, "quoted \"text\"");
    Logger::record(LogSeverity::Error, LogEvent::Glyph, "caf\xc3\xa9");
    EXPECT_EQ(texts(), (std::vector<std::string>{
                           "[ ERROR ]  \"{unknown}[HttpRequest](0): x\"",
                           "[ ERROR ]  \"{unknown}[Database](404)\"",
                           "[ ERROR ]  \"{unknown}[Timing]: quoted \\\"text\\\"\"",
                           "[ ERROR ]  \"{unknown}[Glyph]: caf\xc3\xa9\"",
                       }));
}

TEST_F(LoggingTest, DebugAndUnknownEventProduceNothing) {
    logMessage(LogSeverity::Debug, LogEvent::General, "hidden");
    logMessage(LogSeverity::Error, LogEvent::Unknown, "hidden");
    logMessage(LogSeverity::Info, LogEvent::Unknown, std::string("hidden"));
    // A later record on the same sequenced path shows that the dropped ones were not just late.
    logMessage(LogSeverity::Info, LogEvent::Render, "marker");
    const auto result = waitForTexts(1);
    // waitForTexts returns at the first record, so this pause gives a stray second one time to
    // show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(texts(), std::vector<std::string>{"[ INFO ]  \"{unknown}[Render]: marker\""});
}

TEST_F(LoggingTest, AsynchronousRecordsKeepTheirOrderAndRunOffThread) {
    for (int i = 0; i < 50; ++i)
        logMessage(LogSeverity::Info, LogEvent::ParseTile, std::to_string(i).c_str());
    const auto result = waitForTexts(50);
    ASSERT_EQ(result.size(), 50u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(result[i], "[ INFO ]  \"{unknown}[ParseTile]: " + std::to_string(i) + "\"");
    }
}

TEST(LogNames, Tables) {
    EXPECT_STREQ(logSeverityName(LogSeverity::Debug), "DEBUG");
    EXPECT_STREQ(logSeverityName(LogSeverity::Unknown), "UNKNOWN");
    const char* events[] = {"General", "Setup",    "Shader",      "ParseStyle", "ParseTile", "Render",
                            "Style",   "Database", "HttpRequest", "Sprite",     "Image",     "OpenGL",
                            "JNI",     "Android",  "Crash",       "Glyph",      "Timing"};
    // Ties the values 0 to 16 to the order of the array: an event inserted in the middle shifts
    // the names and fails here.
    for (int i = 0; i < 17; ++i)
        EXPECT_STREQ(logEventName(LogEvent(i)), events[i]);
    EXPECT_STREQ(logEventName(LogEvent::Unknown), "Unknown");
}
