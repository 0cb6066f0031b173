#pragma once
// A growable array of plain values whose large blocks come straight from the system in huge
// pages (see norvik/platform/memory.hpp); small blocks use malloc. New elements are zero,
// except those of append_uninitialized.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

#include "norvik/platform/memory.hpp"

namespace norvik::io {

template <class T>
  requires std::is_trivially_copyable_v<T>
class PodVector {
 public:
  using value_type = T;

  PodVector() noexcept = default;
  PodVector(const PodVector& other) { append(other.data(), other.size()); }
  PodVector(PodVector&& other) noexcept { swap(other); }
  PodVector& operator=(PodVector other) noexcept {
    swap(other);
    return *this;
  }
  ~PodVector() { release(); }

  void swap(PodVector& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    std::swap(zero_tail_, other.zero_tail_);
  }

  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return size_ == 0; }
  T* data() noexcept { return data_; }
  const T* data() const noexcept { return data_; }
  T* begin() noexcept { return data_; }
  T* end() noexcept { return data_ + size_; }
  const T* begin() const noexcept { return data_; }
  const T* end() const noexcept { return data_ + size_; }
  T& operator[](std::size_t i) noexcept { return data_[i]; }
  const T& operator[](std::size_t i) const noexcept { return data_[i]; }
  T& back() noexcept { return data_[size_ - 1]; }
  std::span<const T> span() const noexcept { return {data_, size_}; }
  operator std::span<const T>() const noexcept { return span(); }

  void reserve(std::size_t count) {
    if (count > capacity_) reallocate(count);
  }
  void clear() noexcept {
    if (size_ != 0) zero_tail_ = false;
    size_ = 0;
  }

  void push_back(const T& value) {
    if (size_ == capacity_) [[unlikely]] grow(size_ + 1);
    std::memcpy(static_cast<void*>(data_ + size_), &value, sizeof(T));
    ++size_;
  }
  void append(const T* values, std::size_t count) {
    if (count == 0) return;
    if (count > capacity_ - size_) grow(size_ + count);
    std::memcpy(static_cast<void*>(data_ + size_), values, count * sizeof(T));
    size_ += count;
  }
  // Appends `count` zero-filled elements and returns a pointer to the first of them.
  T* append_zeroed(std::size_t count) {
    if (count == 0) return data_ + size_;
    if (count > capacity_ - size_) grow(size_ + count);
    T* first = data_ + size_;
    // Fresh memory from the system is zero already: writing it would only touch it once more.
    if (!zero_tail_) std::memset(static_cast<void*>(first), 0, count * sizeof(T));
    size_ += count;
    return first;
  }
  // Appends `count` elements left unset, for a caller that fills every one of them at once
  // (saves a pass over large arrays); returns a pointer to the first of them.
  T* append_uninitialized(std::size_t count) {
    if (count > capacity_ - size_) grow(size_ + count);
    T* first = data_ + size_;
    size_ += count;
    return first;
  }
  void resize(std::size_t count) {
    if (count > size_) {
      append_zeroed(count - size_);
    } else {
      if (count != size_) zero_tail_ = false;
      size_ = count;
    }
  }

  friend bool operator==(const PodVector& a, const PodVector& b) noexcept {
    return a.size_ == b.size_ && (a.size_ == 0 || std::memcmp(a.data_, b.data_, a.size_ * sizeof(T)) == 0);
  }

 private:
  static bool is_large(std::size_t count) noexcept {
    return count * sizeof(T) >= platform::large_allocation_threshold;
  }

  void grow(std::size_t needed) {
    std::size_t target = capacity_ < 8 ? 8 : capacity_ + capacity_ / 2;
    if (target < needed) target = needed;
    reallocate(target);
  }

  // Memory the system refuses is std::bad_alloc, as for the standard containers: the caller
  // decides whether that ends the process or only the work that needed it (a conversion job
  // fails that one file).
  void reallocate(std::size_t count) {
    if (count > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    const std::size_t old_bytes = capacity_ * sizeof(T);
    const std::size_t new_bytes = count * sizeof(T);
    void* block = nullptr;
    // Large blocks come zero-filled beyond what they keep; heap blocks carry old contents.
    bool zero_tail = false;
    if (is_large(count) && (capacity_ == 0 || is_large(capacity_))) {
      block = capacity_ == 0 ? platform::allocate_large(new_bytes)
                             : platform::reallocate_large(data_, old_bytes, new_bytes);
      zero_tail = capacity_ == 0 || zero_tail_;
    } else if (!is_large(count) && !is_large(capacity_)) {
      block = std::realloc(data_, new_bytes);
    } else {
      block = is_large(count) ? platform::allocate_large(new_bytes) : std::malloc(new_bytes);
      zero_tail = is_large(count);
      if (block != nullptr) {
        const std::size_t kept = size_;
        std::memcpy(block, data_, kept * sizeof(T));
        release();
        size_ = kept;
      }
    }
    if (block == nullptr) throw std::bad_alloc();
    zero_tail_ = zero_tail;
    data_ = static_cast<T*>(block);
    capacity_ = count;
  }

  void release() noexcept {
    if (data_ == nullptr) return;
    if (is_large(capacity_)) {
      platform::release_large(data_, capacity_ * sizeof(T));
    } else {
      std::free(data_);
    }
    data_ = nullptr;
    capacity_ = 0;
    size_ = 0;
    zero_tail_ = false;
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool zero_tail_ = false;  // the elements from size_ to capacity_ are known to be zero
};

}  // namespace norvik::io
