/*
 * Opens a path read-only, refuses anything but a regular file, and maps its whole length
 * privately. The object owns only the mapping, and Reset unmaps it; the destructor and move
 * assignment both call Reset. A moved-from object is left empty.
 */
#include "contract/signature/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "platform/unique_fd.h"

namespace orvanta::trust {

platform::Result<MappedFile> MappedFile::Open(const std::filesystem::path& path) {
    const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return platform::FailureFromErrno();
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return platform::FailureFromErrno();
    if (!S_ISREG(st.st_mode))
        return platform::Failure{platform::ERROR_ACCESS_DENIED};
    // An empty file has nothing to map; it reads as no bytes.
    if (st.st_size == 0)
        return MappedFile(nullptr, 0);
    // The mapping outlives the descriptor, which closes on the way out.
    const auto size = static_cast<std::size_t>(st.st_size);
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (data == MAP_FAILED)
        return platform::FailureFromErrno();
    ::madvise(data, size, MADV_SEQUENTIAL);
    return MappedFile(static_cast<const std::uint8_t*>(data), size);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    // Skipping a self-move keeps Reset from unmapping the region being kept.
    if (this != &other) {
        Reset();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

MappedFile::~MappedFile() {
    Reset();
}

void MappedFile::Reset() {
    // An empty object, from an empty file or a move, has a null pointer and is not unmapped.
    if (data_ != nullptr)
        ::munmap(const_cast<std::uint8_t*>(data_), size_);
    data_ = nullptr;
    size_ = 0;
}

}  // namespace orvanta::trust
