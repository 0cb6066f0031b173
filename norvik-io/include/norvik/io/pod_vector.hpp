#pragma once
// A growable array of plain values in one block of the heap, grown by realloc (no element is
// constructed or moved one by one). New elements are zero.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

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
  void clear() noexcept { size_ = 0; }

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
    std::memset(static_cast<void*>(first), 0, count * sizeof(T));
    size_ += count;
    return first;
  }
  void resize(std::size_t count) {
    if (count > size_) append_zeroed(count - size_);
    else size_ = count;
  }

  friend bool operator==(const PodVector& a, const PodVector& b) noexcept {
    return a.size_ == b.size_ && (a.size_ == 0 || std::memcmp(a.data_, b.data_, a.size_ * sizeof(T)) == 0);
  }

 private:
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
    void* block = std::realloc(data_, count * sizeof(T));
    if (block == nullptr) throw std::bad_alloc();
    data_ = static_cast<T*>(block);
    capacity_ = count;
  }

  void release() noexcept {
    std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
    size_ = 0;
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace norvik::io
