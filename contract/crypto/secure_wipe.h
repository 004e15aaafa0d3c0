#pragma once
// Wiping of key material with stores the compiler may not drop, even when the memory is freed or
// leaves scope right after.
#include <cstddef>
#include <span>
#include <type_traits>
#include <vector>

namespace tavrin::crypto {

// Overwrites size bytes at data with zeros; a null data or a size of 0 does nothing.
void SecureWipe(void* data, std::size_t size);

// Overwrites a whole object (a key, a digest, a cipher context) with zeros.
template <typename T>
requires std::is_trivially_copyable_v<T> &&(!std::is_pointer_v<T>)void SecureWipe(T& object) {
    SecureWipe(&object, sizeof(T));
}

// A heap array of fixed size for intermediate secrets, zero-filled and wiped before it is freed.
template <typename T>
requires std::is_trivially_copyable_v<T>
class WipedArray {
  public:
    explicit WipedArray(std::size_t size) : items_(size) {}
    ~WipedArray() { SecureWipe(items_.data(), items_.size() * sizeof(T)); }
    WipedArray(const WipedArray&) = delete;
    WipedArray& operator=(const WipedArray&) = delete;

    T* data() { return items_.data(); }
    const T* data() const { return items_.data(); }
    std::size_t size() const { return items_.size(); }
    T& operator[](std::size_t i) { return items_[i]; }
    const T& operator[](std::size_t i) const { return items_[i]; }
    std::span<T> span() { return items_; }
    std::span<const T> span() const { return items_; }

  private:
    std::vector<T> items_;
};

}  // namespace tavrin::crypto
