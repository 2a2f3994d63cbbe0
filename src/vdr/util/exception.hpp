#pragma once

#include <stdexcept>
#include <string>

namespace vdr::util {

// Base of the engine's own failures.
class Exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class StyleParseException : public Exception {
public:
    using Exception::Exception;
};

class StyleLoadException : public Exception {
public:
    using Exception::Exception;
};

class StyleImageException : public Exception {
public:
    using Exception::Exception;
};

class NotFoundException : public Exception {
public:
    using Exception::Exception;
};

class MisuseException : public Exception {
public:
    using Exception::Exception;
};

// An I/O failure: the message is the given text, ": " and the C library's
// description of errno as it is when the exception is built.
class IOException : public Exception {
public:
    IOException(int code, const std::string& text);
    const int code;
};

}  // namespace vdr::util
