#include "client/feed/heap.h"

#include <cstdlib>

#include "common/log.h"
#include "platform/last_error.h"

namespace tavrin {

void* MyHeapAlloc(std::size_t size) {
    // calloc(…, 0) may answer null; a heap block of zero bytes is still a block.
    void* block = std::calloc(1, size == 0 ? 1 : size);
    if (block == nullptr)
        platform::SetLastError(platform::ERROR_NOT_ENOUGH_MEMORY);
    orvanta::Log("HeapAlloc %p:%d", block, static_cast<int>(size));
    return block;
}

void MyHeapFree(void* block) {
    if (block == nullptr)
        return;
    orvanta::Log("HeapFree %p", block);
    std::free(block);
}

}  // namespace tavrin
