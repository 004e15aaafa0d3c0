#pragma once
// Zero-filled blocks from the process heap with a log line per allocation and release, and an
// allocator over them for the feed's arrays whose life the log follows.
#include <cstddef>
#include <new>

namespace tavrin {

// A zero-filled block of size bytes, or null (last error ERROR_NOT_ENOUGH_MEMORY); logs
// "HeapAlloc %p:%d".
void* MyHeapAlloc(std::size_t size);
// Logs "HeapFree %p" and returns the block to the heap; null is ignored.
void MyHeapFree(void* block);

// Standard allocator on MyHeapAlloc/MyHeapFree; a failed allocation throws std::bad_alloc,
// which the feed reader catches before it returns.
template <class T>
struct HeapAllocator {
    using value_type = T;

    HeapAllocator() noexcept = default;
    template <class U>
    HeapAllocator(const HeapAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T))
            throw std::bad_alloc();
        void* block = MyHeapAlloc(n * sizeof(T));
        if (block == nullptr)
            throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* block, std::size_t) noexcept { MyHeapFree(block); }

    template <class U>
    bool operator==(const HeapAllocator<U>&) const noexcept {
        return true;
    }
};

}  // namespace tavrin
