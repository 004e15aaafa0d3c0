#pragma once
// The calling thread's last-error value, holding Windows error numbers, and their message texts.
#include <cstdint>
#include <string>

namespace platform {

using ErrorCode = std::uint32_t;

// The Windows error numbers the system uses, with their Windows values.
inline constexpr ErrorCode ERROR_SUCCESS = 0;
inline constexpr ErrorCode ERROR_INVALID_FUNCTION = 1;
inline constexpr ErrorCode ERROR_FILE_NOT_FOUND = 2;
inline constexpr ErrorCode ERROR_PATH_NOT_FOUND = 3;
inline constexpr ErrorCode ERROR_ACCESS_DENIED = 5;
inline constexpr ErrorCode ERROR_INVALID_HANDLE = 6;
inline constexpr ErrorCode ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr ErrorCode ERROR_INVALID_DATA = 13;
inline constexpr ErrorCode ERROR_OUTOFMEMORY = 14;
inline constexpr ErrorCode ERROR_WRITE_FAULT = 29;
inline constexpr ErrorCode ERROR_READ_FAULT = 30;
inline constexpr ErrorCode ERROR_GEN_FAILURE = 31;
inline constexpr ErrorCode ERROR_SHARING_VIOLATION = 32;
inline constexpr ErrorCode ERROR_LOCK_VIOLATION = 33;
inline constexpr ErrorCode ERROR_HANDLE_EOF = 38;
inline constexpr ErrorCode ERROR_NOT_SUPPORTED = 50;
inline constexpr ErrorCode ERROR_FILE_EXISTS = 80;
inline constexpr ErrorCode ERROR_INVALID_PARAMETER = 87;
inline constexpr ErrorCode ERROR_BROKEN_PIPE = 109;
inline constexpr ErrorCode ERROR_BUFFER_OVERFLOW = 111;
inline constexpr ErrorCode ERROR_DISK_FULL = 112;
inline constexpr ErrorCode ERROR_CALL_NOT_IMPLEMENTED = 120;
inline constexpr ErrorCode ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr ErrorCode ERROR_INVALID_NAME = 123;
inline constexpr ErrorCode ERROR_MOD_NOT_FOUND = 126;
inline constexpr ErrorCode ERROR_BAD_PATHNAME = 161;
inline constexpr ErrorCode ERROR_FILE_TOO_LARGE = 223;
inline constexpr ErrorCode ERROR_ALREADY_EXISTS = 183;
inline constexpr ErrorCode ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr ErrorCode ERROR_MORE_DATA = 234;
inline constexpr ErrorCode WAIT_TIMEOUT = 258;
inline constexpr ErrorCode ERROR_NO_MORE_ITEMS = 259;
inline constexpr ErrorCode ERROR_DIRECTORY = 267;
inline constexpr ErrorCode ERROR_NOT_OWNER = 288;
inline constexpr ErrorCode ERROR_MR_MID_NOT_FOUND = 317;
inline constexpr ErrorCode ERROR_NO_TOKEN = 1008;
inline constexpr ErrorCode ERROR_BADDB = 1009;
inline constexpr ErrorCode ERROR_BADKEY = 1010;
inline constexpr ErrorCode ERROR_CANTOPEN = 1011;
inline constexpr ErrorCode ERROR_CANTREAD = 1012;
inline constexpr ErrorCode ERROR_CANTWRITE = 1013;
inline constexpr ErrorCode ERROR_KEY_DELETED = 1018;
inline constexpr ErrorCode ERROR_INVALID_SERVICE_CONTROL = 1052;
inline constexpr ErrorCode ERROR_SERVICE_REQUEST_TIMEOUT = 1053;
inline constexpr ErrorCode ERROR_SERVICE_ALREADY_RUNNING = 1056;
inline constexpr ErrorCode ERROR_SERVICE_DISABLED = 1058;
inline constexpr ErrorCode ERROR_SERVICE_DOES_NOT_EXIST = 1060;
inline constexpr ErrorCode ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061;
inline constexpr ErrorCode ERROR_SERVICE_NOT_ACTIVE = 1062;
inline constexpr ErrorCode ERROR_FAILED_SERVICE_CONTROLLER_CONNECT = 1063;
inline constexpr ErrorCode ERROR_SERVICE_SPECIFIC_ERROR = 1066;
inline constexpr ErrorCode ERROR_DEVICE_NOT_CONNECTED = 1167;
inline constexpr ErrorCode ERROR_NOT_FOUND = 1168;
inline constexpr ErrorCode ERROR_PROCESS_ABORTED = 1067;
inline constexpr ErrorCode ERROR_CANCELLED = 1223;
inline constexpr ErrorCode ERROR_PRIVILEGE_NOT_HELD = 1314;
inline constexpr ErrorCode ERROR_INTERNAL_ERROR = 1359;
inline constexpr ErrorCode ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr ErrorCode ERROR_CANNOT_FIND_WND_CLASS = 1407;
inline constexpr ErrorCode ERROR_CLASS_ALREADY_EXISTS = 1410;
inline constexpr ErrorCode ERROR_CLASS_DOES_NOT_EXIST = 1411;
inline constexpr ErrorCode ERROR_CLASS_HAS_WINDOWS = 1412;
inline constexpr ErrorCode ERROR_INVALID_INDEX = 1413;
inline constexpr ErrorCode ERROR_TIMEOUT = 1460;
inline constexpr ErrorCode ERROR_NOT_ENOUGH_QUOTA = 1816;
// WinHTTP's own numbers.
inline constexpr ErrorCode ERROR_WINHTTP_TIMEOUT = 12002;
inline constexpr ErrorCode ERROR_WINHTTP_INTERNAL_ERROR = 12004;
inline constexpr ErrorCode ERROR_WINHTTP_INVALID_URL = 12005;
inline constexpr ErrorCode ERROR_WINHTTP_UNRECOGNIZED_SCHEME = 12006;
inline constexpr ErrorCode ERROR_WINHTTP_NAME_NOT_RESOLVED = 12007;
inline constexpr ErrorCode ERROR_WINHTTP_CANNOT_CONNECT = 12029;
inline constexpr ErrorCode ERROR_WINHTTP_CONNECTION_ERROR = 12030;
inline constexpr ErrorCode ERROR_WINHTTP_HEADER_NOT_FOUND = 12150;
inline constexpr ErrorCode ERROR_WINHTTP_INVALID_SERVER_RESPONSE = 12152;
inline constexpr ErrorCode ERROR_WINHTTP_REDIRECT_FAILED = 12156;
inline constexpr ErrorCode ERROR_WINHTTP_SECURE_FAILURE = 12175;
inline constexpr ErrorCode ERROR_WINHTTP_AUTODETECTION_FAILED = 12180;
inline constexpr ErrorCode ERROR_WINHTTP_HEADER_SIZE_OVERFLOW = 12182;

[[nodiscard]] ErrorCode GetLastError() noexcept;
void SetLastError(ErrorCode code) noexcept;

// Maps an errno value onto the nearest Windows error number.
[[nodiscard]] ErrorCode ErrorFromErrno(int err) noexcept;

// Sets the last error from errno and returns it.
ErrorCode SetLastErrorFromErrno() noexcept;

// The system's message text for a number, ending in CR LF as Windows returns it; empty when
// the table has no text for it (every number above has one).
std::string ErrorMessageText(ErrorCode code);

// The text to show a person: the message text without its line end, or, for a number the table
// does not know, one that names the number. Never empty.
std::string ErrorText(ErrorCode code);

// Restores the thread's last-error value (and errno) when it leaves scope.
class LastErrorGuard {
  public:
    LastErrorGuard() noexcept;
    ~LastErrorGuard();
    LastErrorGuard(const LastErrorGuard&) = delete;
    LastErrorGuard& operator=(const LastErrorGuard&) = delete;
    ErrorCode saved() const noexcept { return saved_; }

  private:
    ErrorCode saved_;
    int savedErrno_;
};

}  // namespace platform
