/*
 * Fetches resources over the network and keeps them up to date until their requests are cancelled.
 * A request's URL is resolved on the calling thread and posted to the worker, which makes a task
 * for it and may first have a transform rewrite the URL. From then on the task goes round a loop:
 * its timer fires, admitRequest starts or queues it, the HTTP answer arrives, and onCompleted sets
 * the timer for a retry or refresh before passing the answer on. The queue, the active set and the
 * flags in each task describe the same state and have to change together.
 */
#include <vdr/storage/online_file_source.hpp>

#include <vdr/actor/mailbox.hpp>
#include <vdr/storage/connectivity_state.hpp>
#include <vdr/storage/file_source_request.hpp>
#include <vdr/storage/http_file_source.hpp>
#include <vdr/storage/http_timeout.hpp>
#include <vdr/storage/source_thread.hpp>
#include <vdr/storage/tile_server_options.hpp>
#include <vdr/storage/url_normalization.hpp>
#include <vdr/util/async_task.hpp>
#include <vdr/util/logging.hpp>
#include <vdr/util/timer.hpp>

#include <algorithm>
#include <list>
#include <map>
#include <optional>
#include <unordered_set>

namespace vdr {

namespace {

void logError(const std::string& message) {
    Logger::record(LogSeverity::Error, LogEvent::General, message);
}

}  // namespace

class NetworkRequestTask;

// Lives on the thread "OnlineFileSource"; reached only through its mailbox.
class OnlineFileSourceWorker {
public:
    OnlineFileSourceWorker(StorageOptions resourceOptions, ClientOptions clientOptions);
    ~OnlineFileSourceWorker();

    void request(std::uint64_t id, Resource resource, ActorHandle<FileSourceRequest> requester);
    void cancel(std::uint64_t id);
    void setOnlineStatus(bool online);
    void setMaximumConcurrentRequests(std::uint32_t maximum);
    void setResourceTransform(ResourceTransform transform);

    // Called by the tasks.
    void admitRequest(NetworkRequestTask& task);
    bool isWaitingOrActive(const NetworkRequestTask& task) const;

private:
    void startRequest(NetworkRequestTask& task);
    void startNextWaitingRequest();
    void removeFromQueue(NetworkRequestTask& task);
    void onNetworkReachable();

    ResourceTransform transform;
    // Waiting requests: regular ones first, in arrival order, then the low
    // ones from firstLow on (the end when none waits).
    std::list<NetworkRequestTask*> pendingQueue;
    // Declared after pendingQueue because the initializer reads it. A std::list iterator, end()
    // included, stays valid while other elements come and go.
    std::list<NetworkRequestTask*>::iterator firstLow = pendingQueue.end();
    // Tasks that hold a slot; admitRequest compares the size with the maximum.
    std::unordered_set<NetworkRequestTask*> active;
    // Separate from ConnectivityState: while this is false, startRequest answers with a Connection
    // error and does not use http.
    bool online = true;
    std::uint32_t maximumConcurrentRequests = OnlineFileSource::defaultMaximumConcurrentRequests;
    HTTPFileSource http;
    std::unique_ptr<util::AsyncTask> reachability;
    // Owns the tasks. The queue, the active set and running completions refer to them by bare
    // pointer or reference, so a task must leave the first two before it is erased here.
    std::map<std::uint64_t, std::unique_ptr<NetworkRequestTask>> tasks;
};

// One request of the online source, from its creation until it is
// cancelled; touched only on the worker's thread.
class NetworkRequestTask {
public:
    using Callback = std::function<void(const Response&)>;

    NetworkRequestTask(OnlineFileSourceWorker& worker_, Resource resource_, Callback callback_)
        : worker(worker_), resource(std::move(resource_)), callback(std::move(callback_)) {}

    ~NetworkRequestTask() {
        // A transform completion arriving later must find nothing.
        if (mailbox)
            mailbox->close();
        ++timerGeneration;
        httpHandle.reset();
    }

    // Makes the mailbox on first use, since only a task with a URL transform needs one. It is
    // bound to the current scheduler, so the call must come from the worker's thread for messages
    // to be handled there.
    ActorHandle<NetworkRequestTask> actor() {
        if (!mailbox)
            mailbox = makeActorMailbox(*Scheduler::current(true));
        return ActorHandle<NetworkRequestTask>(*this, mailbox);
    }

    void applyTransformedURL(const std::string& url) {
        resource.url = url;
        scheduleNext();
    }

    // First start: without a known expiry the request is due at once, though still through the
    // timer; with one it waits as refreshDelay says.
    void scheduleNext() { scheduleIn(resource.priorExpires ? refreshDelay(resource.priorExpires) : Duration::zero()); }

    Duration refreshDelay(std::optional<Timestamp> expires) const {
        // Duration::max() means "no retry" here and "never" in scheduleIn.
        const Duration retry = http::errorRetryTimeout(failureReason, failureCount, retryTime);
        // A failure that is retried waits its back-off (a 429 its retry time):
        // the caching headers of an error reply never bring the retry forward.
        if (retry != Duration::max())
            return retry;
        // The minimum interval is a floor: an expiry 10 s away with an interval of 60 s gives 60
        // s.
        const Duration refresh =
            std::max(http::expirationTimeout(expires, expiredCount), resource.minimumRefreshInterval);
        return refresh;
    }

    // Sets the timer that leads to admitRequest. A task that is queued or on the wire is left
    // alone, as a second admission would enter it twice; its completion schedules the next round.
    void scheduleIn(Duration delay) {
        if (worker.isWaitingOrActive(*this))
            return;
        if (delay == Duration::max())
            return;
        if (ConnectivityState::Get() == ConnectivityState::Offline) {
            // Waits without a timeout until the network is reachable again.
            failureCount = 1;
            // Marks the task for onNetworkReachable, which restarts only tasks whose last failure
            // was Connection.
            failureReason = Response::Error::Reason::Connection;
            // Makes a timer that was started earlier do nothing when it fires.
            ++timerGeneration;
            return;
        }
        // Replaces any timeout still pending. The generation drops a fire of
        // an earlier start: this may run inside the timer's own callback,
        // where the timer must not be destroyed.
        const auto generation = ++timerGeneration;
        timer.start(delay, Duration::zero(), [this, generation] {
            if (generation == timerGeneration)
                worker.admitRequest(*this);
        });
    }

    void onCompleted(Response response) {
        // An answer without a modification time gets the one already known; otherwise the new one
        // is kept for the next request. The etag below is treated the same way.
        if (!response.modified) {
            response.modified = resource.priorModified;
        } else {
            resource.priorModified = response.modified;
        }

        // The requester gets a "not modified" answer as a full one, with the data it came with.
        // This happens once: priorData is then gone, and later answers of this kind are delivered
        // as not modified.
        if (response.notModified && resource.priorData) {
            response.data = std::move(resource.priorData);
            resource.priorData.reset();
            response.notModified = false;
        } else if (response.data) {
            // New data supersedes the copy the request came with: a request
            // that stays open for refreshes need not hold it.
            resource.priorData.reset();
        }

        if (response.expires) {
            const auto prior = resource.priorExpires;
            const Timestamp expires = *response.expires;
            // Keeps the server's own expiry, not the adjusted one below, so that the next answer
            // is compared with what the server said. With a prior expiry of 12:00, a new one of
            // 12:01 and the time at 12:05, response.expires becomes 12:06; a step of 10 s would
            // give 12:05:30.
            resource.priorExpires = expires;
            const auto now = util::now();
            bool fresh = now < expires;
            if (!fresh && prior && *prior < expires) {
                // The server moved the expiry on but it is already due (a
                // skewed clock): refresh after the step it moved, at least 30 s.
                response.expires = now + std::max<Timestamp::duration>(expires - *prior, std::chrono::seconds(30));
                fresh = true;
            }
            // Counts the answers in a row that had already expired, which refreshDelay passes to
            // expirationTimeout.
            expiredCount = fresh ? 0 : expiredCount + 1;
        } else {
            expiredCount = 0;
        }

        if (!response.etag) {
            response.etag = resource.priorEtag;
        } else {
            resource.priorEtag = response.etag;
        }

        if (response.error) {
            if (response.error->reason == Response::Error::Reason::NotFound) {
                // Query parameters stay out of the log. Without a '?', find returns npos and
                // substr keeps the whole URL.
                const auto query = resource.url.find('?');
                logError("The resource `" + resource.url.substr(0, query) + "` not found");
            }
            ++failureCount;
            failureReason = response.error->reason;
            retryTime = response.error->retryAfter;
        } else {
            failureCount = 0;
            failureReason = Response::Error::Reason::Success;
        }

        // Must follow the updates above, because refreshDelay reads the failure and expiry
        // counters. response.expires may be the adjusted time.
        scheduleIn(refreshDelay(response.expires));

        // Calling a copy keeps the function object alive to the end of the call, even if the task
        // were destroyed during it.
        auto deliver = callback;
        deliver(response);
    }

    OnlineFileSourceWorker& worker;
    Resource resource;
    std::unique_ptr<RequestHandle> httpHandle;
    util::Timer timer;
    std::uint64_t timerGeneration = 0;
    Callback callback;
    std::shared_ptr<ActorMailbox> mailbox;
    std::uint32_t expiredCount = 0;
    std::uint32_t failureCount = 0;
    Response::Error::Reason failureReason = Response::Error::Reason::Success;
    // Taken from the latest error; empty when that error named no time.
    std::optional<Timestamp> retryTime;
    // Where the task waits in the pending queue, and whether it is on the wire.
    std::optional<std::list<NetworkRequestTask*>::iterator> queued;
    bool isActive = false;
};

OnlineFileSourceWorker::OnlineFileSourceWorker(StorageOptions resourceOptions, ClientOptions clientOptions)
    : http(resourceOptions, clientOptions),
      reachability(std::make_unique<util::AsyncTask>([this] { onNetworkReachable(); })) {
    // ConnectivityState receives the bare pointer, so the destructor has to unsubscribe it before
    // the AsyncTask is destroyed.
    ConnectivityState::Subscribe(reachability.get());
}

OnlineFileSourceWorker::~OnlineFileSourceWorker() {
    ConnectivityState::Unsubscribe(reachability.get());
    pendingQueue.clear();
    // The iterator may have pointed at an element that clear() removed; end() is the value for "no
    // low request waits".
    firstLow = pendingQueue.end();
    active.clear();
    // Cancels every HTTP request still running, before the engine goes.
    tasks.clear();
}

void OnlineFileSourceWorker::request(std::uint64_t id, Resource resource, ActorHandle<FileSourceRequest> requester) {
    auto callback = [requester](const Response& response) {
        requester.invoke(&FileSourceRequest::setResponse, response);
    };
    auto owned = std::make_unique<NetworkRequestTask>(*this, std::move(resource), std::move(callback));
    NetworkRequestTask& task = *owned;
    // Moving the unique_ptr does not move the task, so the reference stays good.
    tasks[id] = std::move(owned);

    // A map's own rewrite goes before the one installed on this shared source.
    const ResourceTransform* rewrite = task.resource.transform ? task.resource.transform.get() : &transform;
    if (*rewrite) {
        // The transform may answer later or from another thread; the mailbox brings the URL back
        // to this one. Until then the task has no timer and is neither queued nor active, and
        // onNetworkReachable passes over it because its failureReason is still Success.
        auto self = task.actor();
        rewrite->transform(task.resource.kind, task.resource.url, [self](const std::string& url) {
            self.invoke(&NetworkRequestTask::applyTransformedURL, url);
        });
    } else {
        task.scheduleNext();
    }
}

// Ignores an unknown id. An active task hands its slot to the next in the queue. One that is not
// active may be queued, or may be waiting for its timer or transform, in which case
// removeFromQueue does nothing. The erase comes last, as it destroys the task.
void OnlineFileSourceWorker::cancel(std::uint64_t id) {
    const auto found = tasks.find(id);
    if (found == tasks.end())
        return;
    NetworkRequestTask& task = *found->second;
    if (task.isActive) {
        active.erase(&task);
        task.isActive = false;
        startNextWaitingRequest();
    } else {
        removeFromQueue(task);
    }
    tasks.erase(found);
}

// Going offline does not stop requests on the wire; later starts fail with a Connection error.
// That reason lets onNetworkReachable restart them when the status turns true, without waiting out
// their back-off.
void OnlineFileSourceWorker::setOnlineStatus(bool status) {
    online = status;
    if (online)
        onNetworkReachable();
}

void OnlineFileSourceWorker::setMaximumConcurrentRequests(std::uint32_t maximum) {
    maximumConcurrentRequests = maximum;
}

void OnlineFileSourceWorker::setResourceTransform(ResourceTransform transform_) {
    transform = std::move(transform_);
}

bool OnlineFileSourceWorker::isWaitingOrActive(const NetworkRequestTask& task) const {
    return task.isActive || task.queued.has_value();
}

// Called when a task's timer fires. A task that finds no free slot is queued and keeps its list
// position, so that a cancel can remove it without a search.
void OnlineFileSourceWorker::admitRequest(NetworkRequestTask& task) {
    if (active.size() < maximumConcurrentRequests) {
        startRequest(task);
        return;
    }
    if (task.resource.priority == Resource::Priority::Low) {
        const auto position = pendingQueue.insert(pendingQueue.end(), &task);
        if (firstLow == pendingQueue.end())
            firstLow = position;
        task.queued = position;
    } else {
        // Goes behind the other regular requests and ahead of the low ones: with R1 and L1
        // waiting, R2 makes the order R1, R2, L1. When no low request waits, firstLow is end() and
        // this appends.
        task.queued = pendingQueue.insert(firstLow, &task);
    }
}

void OnlineFileSourceWorker::removeFromQueue(NetworkRequestTask& task) {
    if (!task.queued)
        return;
    const auto position = *task.queued;
    // Has to step on before the erase, which invalidates iterators to the removed element. After
    // the last low request this gives end() again.
    if (position == firstLow)
        ++firstLow;
    pendingQueue.erase(position);
    task.queued.reset();
}

void OnlineFileSourceWorker::startRequest(NetworkRequestTask& task) {
    active.insert(&task);
    task.isActive = true;
    auto completion = [this, &task](Response response) {
        // The slot and the flag are cleared before onCompleted, because scheduleIn returns early
        // for an active task and the retry or refresh would never be set.
        active.erase(&task);
        task.isActive = false;
        task.httpHandle.reset();
        task.onCompleted(std::move(response));
        // Even a zero delay goes through the timer, so a task that is due again cannot take the
        // freed slot ahead of those waiting.
        startNextWaitingRequest();
    };
    if (online) {
        task.httpHandle = http.request(task.resource, std::move(completion));
    } else {
        Response response;
        response.error =
            std::make_unique<Response::Error>(Response::Error::Reason::Connection, "Online connectivity is disabled.");
        // Runs within this call: the slot is freed at once and the next waiting request is
        // started, to fail in the same way while offline.
        completion(std::move(response));
    }
}

// Called right after a slot was freed. The front of the queue is the oldest regular request or,
// without one, the oldest low one.
void OnlineFileSourceWorker::startNextWaitingRequest() {
    if (pendingQueue.empty())
        return;
    NetworkRequestTask& task = *pendingQueue.front();
    removeFromQueue(task);
    startRequest(task);
}

// Cuts short the back-off of tasks that failed for lack of a connection. Two passes set the timers
// of regular requests before those of low ones. scheduleIn does not change the task map, so the
// loop may call it.
void OnlineFileSourceWorker::onNetworkReachable() {
    for (const auto priority : {Resource::Priority::Regular, Resource::Priority::Low}) {
        for (auto& [id, task] : tasks) {
            if (task->resource.priority == priority && task->failureReason == Response::Error::Reason::Connection) {
                task->scheduleIn(Duration::zero());
            }
        }
    }
}

OnlineFileSource::OnlineFileSource(const StorageOptions& resourceOptions_, const ClientOptions& clientOptions_)
    : resourceOptions(resourceOptions_.clone()),
      clientOptions(clientOptions_.clone()),
      thread(std::make_unique<SourceThread<OnlineFileSourceWorker>>(
          kThreadPriorityNetwork, "OnlineFileSource", resourceOptions_.clone(), clientOptions_.clone())) {}

OnlineFileSource::~OnlineFileSource() = default;

// URLs are resolved before the handle exists, so an exception from a resolver leaves nothing
// posted to the worker. Kinds not named in the switch keep their URL.
std::unique_ptr<RequestHandle> OnlineFileSource::request(const Resource& resource, Callback callback) {
    Resource copy = resource;
    TileServerOptions tileServerOptions;
    std::string apiKey;
    {
        std::lock_guard lock(resourceOptionsMutex);
        tileServerOptions = resourceOptions.tileServerOptions();
    }
    {
        std::lock_guard lock(resourceOptionsMutex);
        apiKey = resourceOptions.apiKey();
    }
    switch (copy.kind) {
        case Resource::Kind::Style:
            copy.url = resolveStyleURL(tileServerOptions, copy.url, apiKey);
            break;
        case Resource::Kind::Source:
            copy.url = resolveSourceURL(tileServerOptions, copy.url, apiKey);
            break;
        case Resource::Kind::Tile:
            copy.url = resolveTileURL(tileServerOptions, copy.url, apiKey);
            break;
        case Resource::Kind::Glyphs:
            copy.url = resolveGlyphsURL(tileServerOptions, copy.url, apiKey);
            break;
        case Resource::Kind::SpriteImage:
        case Resource::Kind::SpriteJSON:
            copy.url = resolveSpriteURL(tileServerOptions, copy.url, apiKey);
            break;
        default:
            break;
    }

    auto request = std::make_unique<FileSourceRequest>(std::move(callback));
    // The handle's address is the id, which no other live handle can share.
    const auto id = std::uint64_t(reinterpret_cast<std::uintptr_t>(request.get()));
    auto worker = thread->actor();
    request->setCancelCallback([worker, id] { worker.invoke(&OnlineFileSourceWorker::cancel, id); });
    // Posted before the handle is returned, so the caller's cancel can only be posted after it.
    worker.invoke(&OnlineFileSourceWorker::request, id, std::move(copy), request->actor());
    return request;
}

// Looks at the URL as given, before aliases are resolved; the scheme prefixes are matched in lower
// case only.
bool OnlineFileSource::canRequest(const Resource& resource) const {
    return resource.hasLoadingMethod(Resource::LoadingMethod::NetworkOnly) && !resource.url.starts_with("asset://") &&
           !resource.url.starts_with("file://");
}

void OnlineFileSource::pause() {
    thread->pause();
}

void OnlineFileSource::resume() {
    thread->resume();
}

// The API key and base URL change the options on the calling thread and affect URLs resolved
// afterwards. The other two settings belong to the worker and are posted to it.
void OnlineFileSource::setProperty(const std::string& key, const FeatureValue& value) {
    if (key == "api-tkey") {
        if (const auto* text = value.getIf<std::string>()) {
            std::lock_guard lock(resourceOptionsMutex);
            resourceOptions.withApiKey(*text);
        } else {
            logError("Invalid apiKey property value type.");
        }
    } else if (key == "api-base-url") {
        if (const auto* text = value.getIf<std::string>()) {
            std::lock_guard lock(resourceOptionsMutex);
            // Copy, change and write back happen under one lock, so a concurrent setter's update
            // is not lost in between.
            auto tileServerOptions = resourceOptions.tileServerOptions();
            tileServerOptions.withBaseURL(*text);
            resourceOptions.withTileServerOptions(std::move(tileServerOptions));
        } else {
            logError("Invalid base-url property value type.");
        }
    } else if (key == "online-status") {
        if (const auto* status = value.getIf<bool>()) {
            thread->actor().invoke(&OnlineFileSourceWorker::setOnlineStatus, *status);
        }
    } else if (key == "max-concurrent-requests") {
        if (const auto* maximum = value.getIf<std::uint64_t>()) {
            const auto low = std::uint32_t(*maximum);
            thread->actor().invoke(&OnlineFileSourceWorker::setMaximumConcurrentRequests, low);
            // This second copy lets getProperty answer without asking the worker, possibly before
            // the worker has applied the value.
            std::lock_guard lock(maximumConcurrentRequestsMutex);
            maximumConcurrentRequests = low;
        } else {
            logError("Invalid max-concurrent-requests property value type.");
        }
    } else {
        logError("Resource provider does not support property " + key);
    }
}

FeatureValue OnlineFileSource::getProperty(const std::string& key) const {
    if (key == "api-tkey") {
        std::lock_guard lock(resourceOptionsMutex);
        return resourceOptions.apiKey();
    }
    if (key == "api-base-url") {
        std::lock_guard lock(resourceOptionsMutex);
        return resourceOptions.tileServerOptions().baseURL();
    }
    if (key == "max-concurrent-requests") {
        std::lock_guard lock(maximumConcurrentRequestsMutex);
        return std::uint64_t(maximumConcurrentRequests);
    }
    logError("Resource provider does not support property " + key);
    return {};
}

// Applies to requests the worker takes up afterwards. A URL is rewritten once per request, so
// retries and refreshes of earlier ones keep theirs.
void OnlineFileSource::setResourceTransform(ResourceTransform transform) {
    thread->actor().invoke(&OnlineFileSourceWorker::setResourceTransform, std::move(transform));
}

// Requests already handed to the worker keep the URL resolved with the earlier options.
void OnlineFileSource::setResourceOptions(StorageOptions options) {
    std::lock_guard lock(resourceOptionsMutex);
    resourceOptions = std::move(options);
}

StorageOptions OnlineFileSource::getResourceOptions() {
    std::lock_guard lock(resourceOptionsMutex);
    return resourceOptions.clone();
}

void OnlineFileSource::setClientOptions(ClientOptions options) {
    std::lock_guard lock(clientOptionsMutex);
    clientOptions = std::move(options);
}

ClientOptions OnlineFileSource::getClientOptions() {
    std::lock_guard lock(clientOptionsMutex);
    return clientOptions.clone();
}

}  // namespace vdr
