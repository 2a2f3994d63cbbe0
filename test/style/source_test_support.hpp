/*
 * Gives the source tests an observer that turns callbacks into an ordered list of strings, a
 * builder for successful responses, and short names for two file sources used in testing.
 */
#pragma once

#include <support/pending_file_source.hpp>
#include <support/scripted_file_source.hpp>
#include <support/storage_test_support.hpp>

#include <vdr/storage/file_source.hpp>
#include <vdr/style/sources/source.hpp>

#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace vdr::style::test {

// Records every observer call as text: "loaded", "changed", "description",
// or "error: " and the message.
struct RecordingObserver : SourceObserver {
    std::vector<std::string> calls;
    void onSourceLoaded(Source&) override { calls.push_back("loaded"); }
    void onSourceChanged(Source&) override { calls.push_back("changed"); }
    void onSourceDescriptionChanged(Source&) override { calls.push_back("description"); }
    // The message can be read only by rethrowing the pointer, so errors passed here need to derive
    // from std::exception.
    void onSourceError(Source&, std::exception_ptr error) override {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            calls.push_back(std::string("error: ") + e.what());
            lastError = error;
        }
    }
    // Kept because the list holds only text; a test can rethrow this to check the error's type.
    std::exception_ptr lastError;
};

using vdr::test::PendingFileSource;
using vdr::test::ScriptedFileSource;

// The body moves into shared, constant storage. Even an empty body gives a non-null data pointer.
inline Response dataResponse(std::string body) {
    Response response;
    response.data = std::make_shared<const std::string>(std::move(body));
    return response;
}

}  // namespace vdr::style::test
