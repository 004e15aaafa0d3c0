/*
 * Keeps a per-thread last-error code in the Windows style, turns errno values into those codes,
 * and gives the English message text of a code. SetLastErrorFromErrno joins ErrorFromErrno and
 * SetLastError, so a failed system call records its cause in one step. ErrorMessageText returns a
 * table text ending in "\r\n", and ErrorText strips that ending and supplies a fallback for codes
 * the table lacks. LastErrorGuard saves the thread's code and errno when it is built and puts both
 * back when it is destroyed, so calls made in between leave a caller's error as it was.
 */
#include "platform/last_error.h"

#include <cerrno>
#include <unordered_map>

namespace platform {
namespace {
// Each thread has its own value, starting at ERROR_SUCCESS, so a failure on one thread never
// overwrites what another thread reads back.
thread_local ErrorCode tLastError = ERROR_SUCCESS;
}

// Returns the last code this thread stored, or ERROR_SUCCESS if it has stored none.
ErrorCode GetLastError() noexcept {
    return tLastError;
}
void SetLastError(ErrorCode code) noexcept {
    tLastError = code;
}

// Several errno values share one code: EACCES, EPERM and EROFS all become ERROR_ACCESS_DENIED, and
// the three connection errors become ERROR_DEVICE_NOT_CONNECTED. Any value not listed becomes
// ERROR_GEN_FAILURE. For example, ENOENT gives ERROR_FILE_NOT_FOUND, while ENOTDIR gives
// ERROR_PATH_NOT_FOUND.
ErrorCode ErrorFromErrno(int err) noexcept {
    switch (err) {
        // An errno of 0 means nothing failed, so it maps to success rather than falling through to
        // the general failure.
        case 0:
            return ERROR_SUCCESS;
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS:
            return ERROR_ACCESS_DENIED;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EEXIST:
            return ERROR_ALREADY_EXISTS;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        case ENOSPC:
            return ERROR_DISK_FULL;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case EPIPE:
            return ERROR_BROKEN_PIPE;
        case EAGAIN:
            return ERROR_LOCK_VIOLATION;
        case EISDIR:
            return ERROR_DIRECTORY;
        case ETIMEDOUT:
            return ERROR_TIMEOUT;
        case ENOTSUP:
            return ERROR_NOT_SUPPORTED;
        case ECONNREFUSED:
        case ENOTCONN:
        case ECONNRESET:
            return ERROR_DEVICE_NOT_CONNECTED;
        case EIO:
            return ERROR_GEN_FAILURE;
        default:
            return ERROR_GEN_FAILURE;
    }
}

// Reads errno first, before any other call can change it, and returns the code so a caller can
// record it and return it in one expression.
ErrorCode SetLastErrorFromErrno() noexcept {
    const ErrorCode code = ErrorFromErrno(errno);
    SetLastError(code);
    return code;
}

// The table is a function-local static, built once on the first call. A code that is not in the
// table gives an empty string rather than a failure, and ErrorText relies on that.
std::string ErrorMessageText(ErrorCode code) {
    // The English system texts of Windows for the numbers this system meets.
    static const std::unordered_map<ErrorCode, const char*> kTexts = {
        {ERROR_SUCCESS, "The operation completed successfully."},
        {ERROR_INVALID_FUNCTION, "Incorrect function."},
        {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
        {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
        {ERROR_ACCESS_DENIED, "Access is denied."},
        {ERROR_INVALID_HANDLE, "The handle is invalid."},
        {ERROR_NOT_ENOUGH_MEMORY,
         "Not enough memory resources are available to process this command."},
        {ERROR_INVALID_DATA, "The data is invalid."},
        {ERROR_OUTOFMEMORY,
         "Not enough memory resources are available to complete this operation."},
        {ERROR_WRITE_FAULT, "The system cannot write to the specified device."},
        {ERROR_READ_FAULT, "The system cannot read from the specified device."},
        {ERROR_GEN_FAILURE, "A device attached to the system is not functioning."},
        {ERROR_SHARING_VIOLATION,
         "The process cannot access the file because it is being used by another process."},
        {ERROR_LOCK_VIOLATION,
         "The process cannot access the file because another process has locked a portion of the "
         "file."},
        {ERROR_HANDLE_EOF, "Reached the end of the file."},
        {ERROR_NOT_SUPPORTED, "The request is not supported."},
        {ERROR_FILE_EXISTS, "The file exists."},
        {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
        {ERROR_BROKEN_PIPE, "The pipe has been ended."},
        {ERROR_BUFFER_OVERFLOW, "The file name is too long."},
        {ERROR_DISK_FULL, "There is not enough space on the disk."},
        {ERROR_CALL_NOT_IMPLEMENTED, "This function is not supported on this system."},
        {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
        {ERROR_MOD_NOT_FOUND, "The specified module could not be found."},
        {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."},
        {ERROR_BAD_PATHNAME, "The specified path is invalid."},
        {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
        {ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long."},
        {ERROR_MORE_DATA, "More data is available."},
        {WAIT_TIMEOUT, "The wait operation timed out."},
        {ERROR_NO_MORE_ITEMS, "No more data is available."},
        {ERROR_DIRECTORY, "The directory name is invalid."},
        {ERROR_NOT_OWNER, "Attempt to release mutex not owned by caller."},
        {ERROR_NO_TOKEN, "An attempt was made to reference a token that does not exist."},
        {ERROR_BADDB, "The configuration registry database is corrupt."},
        {ERROR_BADKEY, "The configuration registry key is invalid."},
        {ERROR_CANTOPEN, "The configuration registry key could not be opened."},
        {ERROR_CANTREAD, "The configuration registry key could not be read."},
        {ERROR_CANTWRITE, "The configuration registry key could not be written."},
        {ERROR_KEY_DELETED,
         "Illegal operation attempted on a registry key that has been marked for deletion."},
        {ERROR_MR_MID_NOT_FOUND, "The system cannot find message text for the message number."},
        {ERROR_INVALID_SERVICE_CONTROL, "The requested control is not valid for this service."},
        {ERROR_SERVICE_REQUEST_TIMEOUT,
         "The service did not respond to the start or control request in a timely fashion."},
        {ERROR_SERVICE_ALREADY_RUNNING, "An instance of the service is already running."},
        {ERROR_SERVICE_DISABLED,
         "The service cannot be started, either because it is disabled or because it has no "
         "enabled devices associated with it."},
        {ERROR_SERVICE_DOES_NOT_EXIST,
         "The specified service does not exist as an installed service."},
        {ERROR_SERVICE_CANNOT_ACCEPT_CTRL,
         "The service cannot accept control messages at this time."},
        {ERROR_SERVICE_SPECIFIC_ERROR, "The service has returned a service-specific error code."},
        {ERROR_PROCESS_ABORTED, "The process terminated unexpectedly."},
        {ERROR_SERVICE_NOT_ACTIVE, "The service has not been started."},
        {ERROR_FAILED_SERVICE_CONTROLLER_CONNECT,
         "The service process could not connect to the service controller."},
        {ERROR_DEVICE_NOT_CONNECTED, "The device is not connected."},
        {ERROR_NOT_FOUND, "Element not found."},
        {ERROR_CANCELLED, "The operation was canceled by the user."},
        {ERROR_PRIVILEGE_NOT_HELD, "A required privilege is not held by the client."},
        {ERROR_INTERNAL_ERROR, "An internal error occurred."},
        {ERROR_INVALID_WINDOW_HANDLE, "Invalid window handle."},
        {ERROR_CANNOT_FIND_WND_CLASS, "Cannot find window class."},
        {ERROR_CLASS_ALREADY_EXISTS, "Class already exists."},
        {ERROR_CLASS_DOES_NOT_EXIST, "Class does not exist."},
        {ERROR_CLASS_HAS_WINDOWS, "Class still has open windows."},
        {ERROR_INVALID_INDEX, "Invalid index."},
        {ERROR_TIMEOUT, "This operation returned because the timeout period expired."},
        {ERROR_NOT_ENOUGH_QUOTA, "Not enough quota is available to process this command."},
        {ERROR_WINHTTP_TIMEOUT, "The operation timed out"},
        {ERROR_WINHTTP_INTERNAL_ERROR, "An internal error occurred."},
        {ERROR_WINHTTP_INVALID_URL, "The URL is invalid."},
        {ERROR_WINHTTP_UNRECOGNIZED_SCHEME, "The URL does not use a recognized protocol"},
        {ERROR_WINHTTP_NAME_NOT_RESOLVED, "The server name or address could not be resolved"},
        {ERROR_WINHTTP_CANNOT_CONNECT, "A connection with the server could not be established"},
        {ERROR_WINHTTP_CONNECTION_ERROR,
         "The connection with the server was terminated abnormally"},
        {ERROR_WINHTTP_HEADER_NOT_FOUND, "The requested header could not be located"},
        {ERROR_WINHTTP_INVALID_SERVER_RESPONSE, "The server response could not be parsed"},
        {ERROR_WINHTTP_REDIRECT_FAILED,
         "The redirect failed because either the scheme changed or all attempts made to "
         "redirect failed"},
        {ERROR_WINHTTP_HEADER_SIZE_OVERFLOW, "The size of the response headers exceeds the limit"},
        {ERROR_FILE_TOO_LARGE, "The file size exceeds the limit allowed and cannot be saved."},
        {ERROR_WINHTTP_SECURE_FAILURE, "A security error occurred"},
        {ERROR_WINHTTP_AUTODETECTION_FAILED, "WinHttp auto-detection failed"},
    };
    // A single hash lookup. Codes that share a text still need their own entries, because nothing
    // maps one code to another here.
    const auto it = kTexts.find(code);
    if (it == kTexts.end())
        return {};
    // Each found text gets "\r\n" appended, so "Access is denied." comes back as "Access is
    // denied.\r\n".
    return std::string(it->second) + "\r\n";
}

// Gives a one-line text for any code. For ERROR_ACCESS_DENIED it is "Access is denied." with the
// line ending removed. For a code absent from the table, say 12345, it is "Unknown error 12345.".
std::string ErrorText(ErrorCode code) {
    std::string text = ErrorMessageText(code);
    // Trims one character at a time from the end, so "\r\n", a lone "\n" or any run of both are
    // all removed.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    // The text is empty only when the code is not in the table, because every table entry is
    // non-empty.
    if (text.empty())
        text = "Unknown error " + std::to_string(code) + ".";
    return text;
}

// errno is saved as well because SetLastErrorFromErrno and other calls in the guarded span may
// change it, and a caller may read errno after the guard ends.
LastErrorGuard::LastErrorGuard() noexcept : saved_(GetLastError()), savedErrno_(errno) {}
// Puts back both saved values. SetLastError does not touch errno, so the order of the two steps
// does not matter.
LastErrorGuard::~LastErrorGuard() {
    SetLastError(saved_);
    errno = savedErrno_;
}

}  // namespace platform
