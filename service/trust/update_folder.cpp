/*
 * Creates the update folder and the files in it with POSIX calls. The folder is checked with lstat
 * for its type, owner and mode. Downloads start as fresh 0600 files opened without following
 * links. An install copies into a temporary file, finishes and syncs it, then renames it into
 * place.
 */
#include "service/trust/update_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/log.h"
#include "platform/last_error.h"
#include "platform/unique_fd.h"

namespace orvanta::trust {
namespace {

// Mode for the folder and the installed program: only the owner may write, and everyone may read
// and run.
constexpr mode_t kProgramMode = 0755;

bool CopyBytes(int from, int to) {
    for (;;) {
        const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
        if (n == 0)
            return true;
        if (n > 0)
            continue;
        if (errno == EINTR)
            continue;
        // These errors mean a range copy is not possible here, so the code falls back to read and
        // write; any other error fails at once. Both offsets are the files' own, so the fallback
        // carries on from where the range copy stopped.
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
            return false;
        break;
    }
    // Folders on file systems that cannot copy ranges get a plain read and write.
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0;
        for (ssize_t done = 0; done < n;) {
            // The inner loop repeats until the whole chunk is written, since write may take less
            // than it was asked to.
            const ssize_t w = ::write(to, buffer.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno != EINTR)
                return false;
            done += w > 0 ? w : 0;
        }
    }
}

}  // namespace

bool PrepareUpdateFolder(const std::filesystem::path& folder) {
    struct stat st {};
    // lstat, not stat, so a symbolic link is seen as a link and refused below rather than
    // followed.
    if (::lstat(folder.c_str(), &st) != 0) {
        // EEXIST covers the folder appearing between the lstat and the mkdir; the second lstat
        // reads whatever is there now.
        if (errno != ENOENT || (::mkdir(folder.c_str(), kProgramMode) != 0 && errno != EEXIST) ||
            ::lstat(folder.c_str(), &st) != 0) {
            platform::SetLastErrorFromErrno();
            LogError();
            return false;
        }
    }
    if (!S_ISDIR(st.st_mode)) {
        Log("The update folder %s is not a folder; refused.", folder.c_str());
        return false;
    }
    // The owner must be the effective user of this process.
    if (st.st_uid != ::geteuid()) {
        Log("The update folder %s belongs to another user; refused.", folder.c_str());
        return false;
    }
    // The creation mode went through the umask, and an older folder may have been opened up.
    if ((st.st_mode & 07777) != kProgramMode && ::chmod(folder.c_str(), kProgramMode) != 0) {
        platform::SetLastErrorFromErrno();
        LogError();
        return false;
    }
    return true;
}

platform::Result<void> CreatePrivateFile(const std::filesystem::path& path) {
    // Unlinking first lets O_EXCL succeed, and replaces a link or file already at the path instead
    // of writing through it.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return platform::FailureFromErrno();
    platform::UniqueFd fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid() || !fd.reset())
        return platform::FailureFromErrno();
    return platform::Ok();
}

platform::Result<void> InstallProgramFile(const std::filesystem::path& source,
                                          const std::filesystem::path& target) {
    const platform::UniqueFd from(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!from.valid() || ::fstat(from.get(), &st) != 0)
        return platform::FailureFromErrno();
    // Example: target /x/update/Tavrin gives the template /x/update/.Tavrin.XXXXXX, whose Xs
    // mkostemp replaces. Because it sits in the same folder, the rename stays on one file system.
    std::string temp = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX"));
    platform::UniqueFd to(::mkostemp(temp.data(), O_CLOEXEC));
    if (!to.valid())
        return platform::FailureFromErrno();
    // The access time becomes now, and the modification time is copied from source.
    const struct timespec times[2] = {{0, UTIME_NOW}, st.st_mtim};
    // The steps run in order and stop at the first failure. The rename comes last, so target only
    // ever changes to a complete, synced file.
    const bool ok =
        CopyBytes(from.get(), to.get()) && (::geteuid() != 0 || ::fchown(to.get(), 0, 0) == 0) &&
        ::fchmod(to.get(), kProgramMode) == 0 && ::futimens(to.get(), times) == 0 &&
        ::fsync(to.get()) == 0 && to.reset() && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        // errno is captured before unlink can overwrite it.
        const platform::Failure failure = platform::FailureFromErrno();
        ::unlink(temp.c_str());
        return failure;
    }
    return platform::Ok();
}

}  // namespace orvanta::trust
