#pragma once
// A uniquely named temporary file that is removed when the object goes.
#include <filesystem>
#include <string_view>

#include "platform/result.h"

namespace platform {

class TempFile {
  public:
    // Creates a new, empty file readable and writable by the user only, named prefix and six
    // random characters, in folder; fails with the system's reason when it cannot.
    static Result<TempFile> Create(const std::filesystem::path& folder, std::string_view prefix);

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
