#pragma once

#include <vdr/storage/client_options.hpp>
#include <vdr/storage/storage_options.hpp>

#include <mutex>

namespace vdr {

// The option copies a file-source worker keeps for its getters, each under a
// mutex of its own. Touched on the worker's thread through its messages.
class WorkerOptions {
public:
    WorkerOptions(StorageOptions options_, ClientOptions clientOptions_)
        : options(std::move(options_)), clientOptions(std::move(clientOptions_)) {}

    void setResourceOptions(const StorageOptions& value) {
        std::lock_guard lock(optionsMutex);
        options = value;
    }
    StorageOptions getResourceOptions() {
        std::lock_guard lock(optionsMutex);
        return options.clone();
    }
    void setClientOptions(const ClientOptions& value) {
        std::lock_guard lock(clientOptionsMutex);
        clientOptions = value;
    }
    ClientOptions getClientOptions() {
        std::lock_guard lock(clientOptionsMutex);
        return clientOptions.clone();
    }

private:
    std::mutex optionsMutex;
    std::mutex clientOptionsMutex;
    StorageOptions options;
    ClientOptions clientOptions;
};

}  // namespace vdr
