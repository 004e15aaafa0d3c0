#pragma once
// The diagnostic log: printf-style lines to a file and/or the debugger output, each switched
// separately. A call never changes the caller's last-error value and costs two checks when both
// outputs are off.
#include <atomic>
#include <cstdarg>
#include <filesystem>
#include <string>

#include "platform/last_error.h"

namespace orvanta {

using platform::ErrorCode;

// One log: a file output, a debugger output (standard error here) and the program's tag.
class DiagLog {
  public:
    explicit DiagLog(std::string tag) : tag_(std::move(tag)) {}
    ~DiagLog();
    DiagLog(const DiagLog&) = delete;
    DiagLog& operator=(const DiagLog&) = delete;

    // Narrow entry: the message is cut to 260 bytes; the line is written as it is.
    ErrorCode Print(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    ErrorCode VPrint(const char* fmt, va_list args);
    // Wide entry: the message is cut to 260 UTF-16 units; the line is written in Shift-JIS,
    // else in the ANSI code page, else not at all.
    ErrorCode PrintW(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    ErrorCode VPrintW(const char* fmt, va_list args);
    // "errorcode=0x%x(%d), %s" with the system text; code 0 means the thread's last error.
    ErrorCode PrintError(ErrorCode code = 0);

    // Opens the file for appending. With exclusive, a file another process holds open for the
    // log is refused and the file output stays off.
    bool OpenFile(const std::filesystem::path& path, bool exclusive);
    void CloseFile();
    bool FileOn() const { return fd_.load() >= 0; }
    void SetDebugger(bool on) { debugger_.store(on); }
    const std::string& tag() const { return tag_; }
    // Set once at start, before any other thread logs.
    void SetTag(std::string tag) { tag_ = std::move(tag); }

  protected:
    // Writes one formatted message (already cut) as a line to the outputs that are on.
    void Emit(const std::string& message, bool wide);
    bool Off() const { return fd_.load() < 0 && !debugger_.load(); }

  private:
    std::string tag_;
    std::atomic<int> fd_{-1};
    std::atomic<bool> debugger_{false};
};

// The process-wide log ("Tavrin" unless the program sets its own tag at start).
DiagLog& ProcessLog();

// Entries of the process-wide log.
ErrorCode Log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
ErrorCode LogW(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
ErrorCode LogError(ErrorCode code = 0);

}  // namespace orvanta
