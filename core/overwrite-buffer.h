// Buffers that a model run fills completely: growing one leaves the new elements
// uninitialised and never copies the old ones, since the run overwrites them all anyway.
// The decoder's caches are refilled many times a second over a growing length, and zeroing
// or copying them first would cost as much as the run's own writes.
#ifndef QUILLVANE_OVERWRITE_BUFFER_H
#define QUILLVANE_OVERWRITE_BUFFER_H

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace quillvane {

// An allocator whose value-initialisation (as in resize(n)) leaves elements uninitialised;
// an explicit value (resize(n, 0.0f)) still sets them.
template <typename T>
struct DefaultInitAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  DefaultInitAllocator() = default;
  template <typename U>
  DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* place) noexcept {
    ::new (static_cast<void*>(place)) U;
  }
  template <typename U, typename... Args>
  void construct(U* place, Args&&... args) {
    ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
  }
};

using OverwriteBuffer = std::vector<float, DefaultInitAllocator<float>>;

// Gives `buffer` exactly `size` elements whose values are unspecified. When it is too
// small it is reallocated at least twice as large, without copying, so that a buffer
// refilled over a growing length is reallocated only a few times.
inline void resize_for_overwrite(OverwriteBuffer& buffer, size_t size) {
  if (buffer.capacity() < size) {
    const size_t capacity = std::max(size, 2 * buffer.capacity());
    OverwriteBuffer().swap(buffer);
    buffer.reserve(capacity);
  }
  buffer.resize(size);
}

}  // namespace quillvane

#endif  // QUILLVANE_OVERWRITE_BUFFER_H
