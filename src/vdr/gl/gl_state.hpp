#pragma once

namespace vdr::gl {

// One cached piece of GL state: a set issues its GL call only when the value
// changes or was marked dirty; a record stores what is known to be bound.
template <typename T>
class GlState {
public:
    GlState() = default;
    explicit GlState(T initial) : value(initial) {}

    template <typename Issue>
    void set(const T& v, Issue&& issue) {
        if (dirty || !(value == v)) {
            value = v;
            dirty = false;
            issue(v);
        }
    }
    void record(const T& v) {
        value = v;
        dirty = false;
    }
    void setDirty() { dirty = true; }
    bool isDirty() const { return dirty; }
    const T& get() const { return value; }

private:
    T value{};
    bool dirty = true;
};

}  // namespace vdr::gl
