#pragma once
// A uniquely named temporary file that is removed when the object goes.
#include <filesystem>
#include <optional>
#include <string_view>

namespace platform {

class TempFile {
  public:
    // Creates a new, empty file readable and writable by the user only, named prefix and six
    // random characters, in folder; nullopt with the last error set when it cannot.
    static std::optional<TempFile> Create(const std::filesystem::path& folder,
                                          std::string_view prefix);

    TempFile(TempFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    TempFile& operator=(TempFile&&) = delete;
    TempFile(const TempFile&) = delete;
    ~TempFile();

    const std::filesystem::path& path() const { return path_; }

  private:
    explicit TempFile(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

}  // namespace platform
