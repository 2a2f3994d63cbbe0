#pragma once

#include <vdr/actor/actor_handle.hpp>
#include <vdr/storage/file_source.hpp>

#include <memory>

namespace vdr {

template <typename Object>
class SourceThread;

// The front of a file source whose worker (a WorkerOptions) lives on a
// SourceThread of the file priority: it owns that thread, pauses it, and
// forwards the option calls to the worker (getters ask and wait). Lives on
// the caller's thread. Its members are defined in threaded_file_source_impl.hpp
// and instantiated by each source for its worker.
template <typename Worker>
class ThreadedFileSource : public FileSource {
public:
    ~ThreadedFileSource() override;

    void pause() override;
    void resume() override;
    void setResourceOptions(StorageOptions options) override;
    StorageOptions getResourceOptions() override;
    void setClientOptions(ClientOptions options) override;
    ClientOptions getClientOptions() override;

protected:
    // The worker is built on the thread from copies of the options and the extra arguments.
    template <typename... Extra>
    ThreadedFileSource(const char* threadName, const StorageOptions& options, const ClientOptions& clientOptions,
                       Extra&&... extra);

    ActorHandle<Worker> worker();

private:
    std::unique_ptr<SourceThread<Worker>> thread;
};

}  // namespace vdr
