#pragma once

namespace vdr::gfx {

// Pushes a named debug group on anything with push/popDebugGroup and pops it at scope end.
template <typename T>
class DebugGroup {
public:
    DebugGroup(T& target_, const char* name) : target(&target_) { target->pushDebugGroup(name); }
    ~DebugGroup() {
        if (target)
            target->popDebugGroup();
    }
    DebugGroup(DebugGroup&& other) noexcept : target(other.target) { other.target = nullptr; }
    DebugGroup(const DebugGroup&) = delete;
    DebugGroup& operator=(const DebugGroup&) = delete;
    DebugGroup& operator=(DebugGroup&&) = delete;

private:
    T* target;
};

}  // namespace vdr::gfx
