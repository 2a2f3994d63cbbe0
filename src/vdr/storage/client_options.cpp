/*
 * Keeps the host's name and version behind a pointer that each object owns alone, so copies are
 * deep and later changes to one do not show in another. The with-setters change the object in
 * place and return it for chaining.
 */
#include <vdr/storage/client_options.hpp>

namespace vdr {

class ClientOptions::Impl {
public:
    std::string name;
    std::string version;
};

ClientOptions::ClientOptions() : impl(std::make_unique<Impl>()) {}
ClientOptions::~ClientOptions() = default;
// A moved-from object has no Impl: it may only be assigned to or destroyed.
ClientOptions::ClientOptions(ClientOptions&&) noexcept = default;
ClientOptions::ClientOptions(const ClientOptions& other) : impl(std::make_unique<Impl>(*other.impl)) {}
ClientOptions& ClientOptions::operator=(ClientOptions&&) noexcept = default;

ClientOptions& ClientOptions::operator=(const ClientOptions& other) {
    if (this != &other)
        impl = std::make_unique<Impl>(*other.impl);
    return *this;
}

ClientOptions ClientOptions::clone() const {
    return ClientOptions(*this);
}

ClientOptions& ClientOptions::withName(std::string name) {
    impl->name = std::move(name);
    return *this;
}
ClientOptions& ClientOptions::withVersion(std::string version) {
    impl->version = std::move(version);
    return *this;
}
const std::string& ClientOptions::name() const {
    return impl->name;
}
const std::string& ClientOptions::version() const {
    return impl->version;
}

}  // namespace vdr
