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

// A value holding key material (a key, a digest, a number of the exchange, a cipher context) that
// wipes itself when it goes, so that no way out of a function leaves it behind. It is used as
// the value itself; a copy made from it is a value of its own and must be wiped likewise.
template <typename T>
requires std::is_class_v<T> && std::is_trivially_copyable_v<T>
class Wiped : public T {
  public:
    Wiped() : T{} {}
    Wiped(const T& value) : T(value) {}
    // Taking over a temporary (a digest just returned) wipes the temporary as well.
    Wiped(T&& value) : T(value) { SecureWipe(value); }
    Wiped(const Wiped&) = default;
    Wiped& operator=(const Wiped&) = default;
    ~Wiped() { SecureWipe(static_cast<T&>(*this)); }
};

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
