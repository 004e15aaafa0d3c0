#pragma once
// A whole file mapped read-only, with the descriptor that backs it; both go with the object.
#include <cstdint>
#include <filesystem>
#include <span>

#include "platform/result.h"

namespace orvanta::trust {

class MappedFile {
  public:
    // Maps a regular file; fails with the reason when it cannot be opened or mapped (a file that
    // is not a regular one: ERROR_ACCESS_DENIED).
    static platform::Result<MappedFile> Open(const std::filesystem::path& path);

    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

  private:
    MappedFile(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    void Reset();

    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace orvanta::trust
