#pragma once

#include <exception>

namespace pbfkit {

// Failures of the protocol-buffer reader. They are deliberately not runtime
// errors: decoders that catch runtime errors for bad content let malformed
// bytes through to their caller.
class exception : public std::exception {
public:
    const char* what() const noexcept override { return "pbf exception"; }
};

class varint_too_long_exception : public exception {
public:
    const char* what() const noexcept override { return "varint too long exception"; }
};

class end_of_buffer_exception : public exception {
public:
    const char* what() const noexcept override { return "end of buffer exception"; }
};

class invalid_tag_exception : public exception {
public:
    const char* what() const noexcept override { return "invalid tag exception"; }
};

class unknown_pbf_wire_type_exception : public exception {
public:
    const char* what() const noexcept override { return "unknown pbf field type exception"; }
};

}  // namespace pbfkit
