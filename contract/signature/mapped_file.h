#pragma once
// A whole file mapped read-only, with the descriptor that backs it; both go with the object.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace orvanta::trust {

class MappedFile {
  public:
    // Maps a regular file; nullopt with the last error set when it cannot be opened or mapped.
    static std::optional<MappedFile> Open(const std::filesystem::path& path);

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
