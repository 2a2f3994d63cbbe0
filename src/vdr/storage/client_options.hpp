/*
 * Declares a small value type whose fields live in a hidden Impl, which is why the copy, move and
 * destroy members are declared here and defined where Impl is complete.
 */
#pragma once

#include <memory>
#include <string>

namespace vdr {

// Names the host application (used in the HTTP User-Agent).
class ClientOptions {
public:
    ClientOptions();
    ~ClientOptions();
    ClientOptions(const ClientOptions&);
    ClientOptions(ClientOptions&&) noexcept;
    ClientOptions& operator=(const ClientOptions&);
    ClientOptions& operator=(ClientOptions&&) noexcept;

    ClientOptions clone() const;

    ClientOptions& withName(std::string name);
    ClientOptions& withVersion(std::string version);
    const std::string& name() const;
    const std::string& version() const;

private:
    class Impl;
    std::unique_ptr<Impl> impl;
};

}  // namespace vdr
