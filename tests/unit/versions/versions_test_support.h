#pragma once
// Test helpers of the version and OS checks: the process log captured into a file, and a
// temporary system root for the registry and the version file.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/log.h"
#include "platform/paths.h"

namespace versions_test {

// Sends the process log to a temporary file for the lifetime of the object.
class LogCapture {
  public:
    LogCapture() {
        std::string name = (platform::TempFolder() / "versions-log-XXXXXX").string();
        const int fd = ::mkstemp(name.data());
        if (fd >= 0)
            ::close(fd);
        path_ = name;
        orvanta::ProcessLog().OpenFile(path_, false);
    }
    ~LogCapture() {
        orvanta::ProcessLog().CloseFile();
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The messages written so far, without the line prefix (process, tag, time).
    std::vector<std::string> Messages() const {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        const std::string text = all.str();
        std::vector<std::string> messages;
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find("\r\n", start);
            if (end == std::string::npos)
                end = text.size();
            const std::string line = text.substr(start, end - start);
            start = end + 2;
            // "<pid>:[<tag>] YYYY/MM/DD HH:MM:SS <message>"; a message's own CR LF leaves an
            // empty piece behind.
            const std::size_t tag = line.find("] ");
            if (tag == std::string::npos || line.size() < tag + 2 + 20)
                continue;
            messages.push_back(line.substr(tag + 2 + 20));
        }
        return messages;
    }

    void Clear() { std::filesystem::resize_file(path_, 0); }

  private:
    std::filesystem::path path_;
};

// A fresh ORVANTA_SYSROOT for the lifetime of the object.
class TempSysroot {
  public:
    TempSysroot() {
        std::string name = (platform::TempFolder() / "versions-root-XXXXXX").string();
        root_ = ::mkdtemp(name.data()) != nullptr ? std::filesystem::path(name)
                                                  : std::filesystem::path();
        if (const char* old = std::getenv("ORVANTA_SYSROOT"))
            saved_ = old;
        ::setenv("ORVANTA_SYSROOT", root_.c_str(), 1);
    }
    ~TempSysroot() {
        if (saved_.empty()) {
            ::unsetenv("ORVANTA_SYSROOT");
        } else {
            ::setenv("ORVANTA_SYSROOT", saved_.c_str(), 1);
        }
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    TempSysroot(const TempSysroot&) = delete;
    TempSysroot& operator=(const TempSysroot&) = delete;

    const std::filesystem::path& root() const { return root_; }

  private:
    std::filesystem::path root_;
    std::string saved_;
};

}  // namespace versions_test
