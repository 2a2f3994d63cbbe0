#pragma once

#include <memory>

namespace vdr::util {

// One pointer per thread. A thread's cell is freed when that thread ends or
// the slot is destroyed; the pointee is never owned.
class PerThreadValue {
public:
    PerThreadValue();
    ~PerThreadValue();
    PerThreadValue(const PerThreadValue&) = delete;
    PerThreadValue& operator=(const PerThreadValue&) = delete;

    // Null when the calling thread never set one.
    void* get() const;
    void set(void* pointer);

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vdr::util
