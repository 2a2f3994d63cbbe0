#include <vdr/util/per_thread_value.hpp>

#include <QThreadStorage>

namespace vdr::util {

namespace {
struct Cell {
    void* pointer = nullptr;
};
}  // namespace

class PerThreadValue::Impl {
public:
    QThreadStorage<Cell*> storage;
};

PerThreadValue::PerThreadValue() : impl_(std::make_unique<Impl>()) {}

PerThreadValue::~PerThreadValue() = default;

void* PerThreadValue::get() const {
    if (!impl_->storage.hasLocalData() || !impl_->storage.localData())
        return nullptr;
    return impl_->storage.localData()->pointer;
}

void PerThreadValue::set(void* pointer) {
    if (!pointer) {
        // Clearing frees the cell now, so nothing is left for Qt at thread exit.
        impl_->storage.setLocalData(nullptr);
        return;
    }
    // setLocalData frees the thread's earlier cell.
    // Qt owns the cell from here and frees it with the thread or the slot.
    impl_->storage.setLocalData(std::make_unique<Cell>(Cell{pointer}).release());
}

}  // namespace vdr::util
