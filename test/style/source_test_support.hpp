#pragma once

#include "../storage/storage_test_support.hpp"

#include <vdr/storage/file_source.hpp>
#include <vdr/style/sources/source.hpp>

#include <QTimer>

#include <algorithm>
#include <deque>
#include <exception>
#include <functional>
#include <map>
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
    void onSourceError(Source&, std::exception_ptr error) override {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            calls.push_back(std::string("error: ") + e.what());
            lastError = error;
        }
    }
    std::exception_ptr lastError;
};

// A file source that answers from a queue of responses the test fills, later,
// on the requesting thread's Qt event loop, and records what it was asked.
class ScriptedFileSource final : public FileSource {
public:
    struct Handle : RequestHandle {
        std::shared_ptr<bool> alive = std::make_shared<bool>(true);
        ~Handle() override { *alive = false; }
    };

    std::unique_ptr<RequestHandle> request(const Resource& resource, Callback callback) override {
        requests.push_back(resource);
        auto handle = std::make_unique<Handle>();
        for (std::size_t i = 0; i < answersPerRequest && !answers.empty(); ++i) {
            QTimer::singleShot(0,
                               [alive = handle->alive, delivered = delivered, callback, response = answers.front()]() {
                                   if (!*alive)
                                       return;
                                   ++*delivered;
                                   callback(response);
                               });
            answers.pop_front();
        }
        return handle;
    }
    bool canRequest(const Resource&) const override { return true; }
    void pause() override {}
    void resume() override {}
    void setResourceOptions(StorageOptions options_) override { options = std::move(options_); }
    StorageOptions getResourceOptions() override { return options; }
    void setClientOptions(ClientOptions) override {}
    ClientOptions getClientOptions() override { return {}; }

    std::deque<Response> answers;
    // More than one stands for a cached copy followed by revalidations.
    std::size_t answersPerRequest = 1;
    std::vector<Resource> requests;
    // Responses handed to callbacks so far.
    std::shared_ptr<std::size_t> delivered = std::make_shared<std::size_t>(0);
    StorageOptions options;
};

// A file source whose requests stay pending until the test answers them, on
// the test's thread. Answers prepared by URL go out later on the event loop;
// a cancelled request is never answered.
class PendingFileSource final : public FileSource {
public:
    struct Pending {
        Resource resource;
        Callback callback;
        bool cancelled = false;
    };
    class Handle final : public RequestHandle {
    public:
        explicit Handle(std::shared_ptr<Pending> p) : pending(std::move(p)) {}
        ~Handle() override { pending->cancelled = true; }
        std::shared_ptr<Pending> pending;
    };

    std::unique_ptr<RequestHandle> request(const Resource& resource, Callback callback) override {
        auto pending = std::make_shared<Pending>(Pending{resource, std::move(callback)});
        requests.push_back(pending);
        const auto found = answers.find(resource.url);
        if (found != answers.end()) {
            for (const auto& response : found->second)
                deliverLater(pending, response);
        }
        return std::make_unique<Handle>(pending);
    }

    // Answers every request for the URL, later on the event loop.
    void answerAll(const std::string& url, const Response& response) {
        for (const auto& pending : requests) {
            if (pending->resource.url == url)
                deliverLater(pending, response);
        }
    }

    // Answers the newest live request whose URL ends with the suffix, at once.
    bool answer(const std::string& suffix, Response response) {
        for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
            auto& p = **it;
            if (!p.cancelled && p.resource.url.size() >= suffix.size() &&
                p.resource.url.compare(p.resource.url.size() - suffix.size(), suffix.size(), suffix) == 0) {
                p.callback(std::move(response));
                return true;
            }
        }
        return false;
    }

    std::size_t count(const std::string& url) const {
        return std::count_if(requests.begin(), requests.end(), [&](const auto& p) { return p->resource.url == url; });
    }

    bool canRequest(const Resource&) const override { return true; }
    void pause() override {}
    void resume() override {}
    void setResourceOptions(StorageOptions) override {}
    StorageOptions getResourceOptions() override { return {}; }
    void setClientOptions(ClientOptions) override {}
    ClientOptions getClientOptions() override { return {}; }

    // Responses handed out, in order, to every request for the URL.
    std::map<std::string, std::vector<Response>> answers;
    std::vector<std::shared_ptr<Pending>> requests;

private:
    static void deliverLater(const std::shared_ptr<Pending>& pending, const Response& response) {
        QTimer::singleShot(0, [pending, response] {
            if (!pending->cancelled)
                pending->callback(response);
        });
    }
};

inline Response dataResponse(std::string body) {
    Response response;
    response.data = std::make_shared<const std::string>(std::move(body));
    return response;
}

}  // namespace vdr::style::test
