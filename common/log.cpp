#include "common/log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "platform/text.h"

namespace orvanta {
namespace {

constexpr std::size_t kMessageChars = 260;   // what is left of a message
constexpr std::size_t kLineChars = 522;      // the line buffer, terminating zero included
constexpr std::size_t kCodePageBytes = 780;  // the converted wide line, terminating zero included

std::string Format(const char* fmt, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n <= 0)
        return {};
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), fmt, args);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Formats into a buffer of bufferChars characters (bytes for narrow text, UTF-16 units for wide
// text), cutting as the fixed-size buffers do.
std::string FormatCut(bool wide, std::size_t bufferChars, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
std::string FormatCut(bool wide, std::size_t bufferChars, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string s = Format(fmt, args);
    va_end(args);
    if (wide)
        return platform::TruncateUtf16(s, bufferChars - 1);
    if (s.size() > bufferChars - 1)
        s.resize(bufferChars - 1);
    return s;
}

void WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

unsigned long ProcessId() {
    // Fetched once; every thread computes the same value, so no lock is needed.
    static const unsigned long pid = static_cast<unsigned long>(::getpid());
    return pid;
}

}  // namespace

DiagLog::~DiagLog() {
    CloseFile();
}

bool DiagLog::OpenFile(const std::filesystem::path& path, bool exclusive) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // Another process that keeps the file for its log has it locked: our file output stays off.
    if (exclusive && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    const int old = fd_.exchange(fd);
    if (old >= 0)
        ::close(old);
    return true;
}

void DiagLog::CloseFile() {
    const int old = fd_.exchange(-1);
    if (old >= 0)
        ::close(old);
}

void DiagLog::Emit(const std::string& message, bool wide) {
    if (debugger_.load()) {
        // The debugger output takes text as it is; only the file holds code-page bytes.
        WriteAll(STDERR_FILENO,
                 FormatCut(wide, kLineChars, "[%s] %s\n", tag_.c_str(), message.c_str()));
    }
    const int fd = fd_.load();
    if (fd < 0)
        return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::string line =
        FormatCut(wide, kLineChars, "%lu:[%s] %04u/%02u/%02u %02u:%02u:%02u %s\r\n", ProcessId(),
                  tag_.c_str(), unsigned(local.tm_year + 1900), unsigned(local.tm_mon + 1),
                  unsigned(local.tm_mday), unsigned(local.tm_hour), unsigned(local.tm_min),
                  unsigned(local.tm_sec), message.c_str());
    if (wide) {
        auto converted = platform::ToCodePage(line, "CP932", kCodePageBytes);
        if (!converted)
            converted = platform::ToCodePage(line, "CP1252", kCodePageBytes);
        if (!converted)
            return;
        line = std::move(*converted);
    }
    // One write per line keeps lines of concurrent threads whole; fdatasync puts it on disk.
    WriteAll(fd, line);
    ::fdatasync(fd);
}

ErrorCode DiagLog::VPrint(const char* fmt, va_list args) {
    const platform::LastErrorGuard keep;
    if (Off())
        return keep.saved();
    std::string message = Format(fmt, args);
    if (message.size() > kMessageChars)
        message.resize(kMessageChars);
    Emit(message, false);
    return keep.saved();
}

ErrorCode DiagLog::VPrintW(const char* fmt, va_list args) {
    const platform::LastErrorGuard keep;
    if (Off())
        return keep.saved();
    const std::string message = platform::TruncateUtf16(Format(fmt, args), kMessageChars);
    Emit(message, true);
    return keep.saved();
}

ErrorCode DiagLog::Print(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const ErrorCode r = VPrint(fmt, args);
    va_end(args);
    return r;
}

ErrorCode DiagLog::PrintW(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const ErrorCode r = VPrintW(fmt, args);
    va_end(args);
    return r;
}

ErrorCode DiagLog::PrintError(ErrorCode code) {
    const platform::LastErrorGuard keep;
    if (Off())
        return keep.saved();
    if (code == 0)
        code = keep.saved();
    const std::string text = platform::ErrorMessageText(code);
    return Print("errorcode=0x%x(%d), %s", code, static_cast<int>(code), text.c_str());
}

DiagLog& ProcessLog() {
    static DiagLog log("Tavrin");
    return log;
}

ErrorCode Log(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const ErrorCode r = ProcessLog().VPrint(fmt, args);
    va_end(args);
    return r;
}

ErrorCode LogW(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const ErrorCode r = ProcessLog().VPrintW(fmt, args);
    va_end(args);
    return r;
}

ErrorCode LogError(ErrorCode code) {
    return ProcessLog().PrintError(code);
}

}  // namespace orvanta
