/*
 * Supplies the member bodies of the ThreadedFileSource template, for inclusion where a source
 * instantiates it for its worker. The constructor hands cloned options to a new SourceThread,
 * which builds the worker from them. After that, pause and resume act on the thread itself, while
 * option calls go through the actor handle to the worker.
 */
#pragma once

#include <vdr/storage/source_thread.hpp>
#include <vdr/storage/threaded_file_source.hpp>
#include <vdr/util/settings.hpp>

#include <utility>

namespace vdr {

template <typename Worker>
template <typename... Extra>
ThreadedFileSource<Worker>::ThreadedFileSource(const char* threadName, const StorageOptions& options,
                                               const ClientOptions& clientOptions, Extra&&... extra)
    : thread(std::make_unique<SourceThread<Worker>>(kThreadPriorityFile, threadName, options.clone(),
                                                    clientOptions.clone(), std::forward<Extra>(extra)...)) {}

// Defaulted here and not in the class: destroying the unique_ptr needs the complete SourceThread
// type, which the class header only forward-declares.
template <typename Worker>
ThreadedFileSource<Worker>::~ThreadedFileSource() = default;

template <typename Worker>
ActorHandle<Worker> ThreadedFileSource<Worker>::worker() {
    return thread->actor();
}

template <typename Worker>
void ThreadedFileSource<Worker>::pause() {
    thread->pause();
}

template <typename Worker>
void ThreadedFileSource<Worker>::resume() {
    thread->resume();
}

// Worker must offer option setters and getters under these names, because their addresses are
// passed to the actor handle.
template <typename Worker>
void ThreadedFileSource<Worker>::setResourceOptions(StorageOptions options) {
    worker().invoke(&Worker::setResourceOptions, std::move(options));
}

template <typename Worker>
StorageOptions ThreadedFileSource<Worker>::getResourceOptions() {
    return worker().ask(&Worker::getResourceOptions).get();
}

template <typename Worker>
void ThreadedFileSource<Worker>::setClientOptions(ClientOptions options) {
    worker().invoke(&Worker::setClientOptions, std::move(options));
}

template <typename Worker>
ClientOptions ThreadedFileSource<Worker>::getClientOptions() {
    return worker().ask(&Worker::getClientOptions).get();
}

}  // namespace vdr
