#include "platform/temp_file.h"

#include <stdlib.h>

#include <string>
#include <system_error>

#include "platform/last_error.h"
#include "platform/unique_fd.h"

namespace platform {

Result<TempFile> TempFile::Create(const std::filesystem::path& folder, std::string_view prefix) {
    // mkstemp makes the name and the file in one step (O_EXCL, mode 0600), so no other user can
    // have put a file or a link there first.
    std::string name = (folder / (std::string(prefix) + "XXXXXX")).string();
    const UniqueFd fd(::mkstemp(name.data()));
    if (!fd.valid())
        return FailureFromErrno();
    return TempFile(std::filesystem::path(name));
}

TempFile::~TempFile() {
    if (path_.empty())
        return;
    const platform::LastErrorGuard keep;
    std::error_code ec;
    std::filesystem::remove(path_, ec);
}

}  // namespace platform
