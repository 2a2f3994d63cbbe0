#pragma once

#include <vdr/storage/file_source.hpp>

namespace vdr::test {

// The base of the tests' file sources: options are neither kept nor passed
// on, pausing does nothing; a stub states only how it answers.
class StubFileSource : public FileSource {
public:
    bool canRequest(const Resource&) const override { return true; }
    void pause() override {}
    void resume() override {}
    void setResourceOptions(StorageOptions) override {}
    StorageOptions getResourceOptions() override { return {}; }
    void setClientOptions(ClientOptions) override {}
    ClientOptions getClientOptions() override { return {}; }
};

}  // namespace vdr::test
