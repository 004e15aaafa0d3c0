#include "contract/crypto/secure_wipe.h"

#include <atomic>

namespace tavrin::crypto {

void SecureWipe(void* data, std::size_t size) {
    if (data == nullptr) {
        return;
    }
    // Volatile stores are observable behaviour, so they survive dead-store elimination; the fence
    // keeps later code from being moved above them.
    volatile unsigned char* bytes = static_cast<volatile unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = 0;
    }
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

}  // namespace tavrin::crypto
