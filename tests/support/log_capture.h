#pragma once
// The process log captured in a temporary file for a test, and read back as messages.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/log.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"
#include "tests/support/test_env.h"

namespace orvanta::test {

// Sends the process log to a temporary file for the lifetime of the object.
class LogCapture {
  public:
    LogCapture() {
        std::string name = (platform::TempFolder() / "orvanta-log-XXXXXX").string();
        platform::UniqueFd(::mkstemp(name.data())).reset();  // only the name is wanted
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
        const std::string text = orvanta::test::ReadFile(path_);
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

  private:
    std::filesystem::path path_;
};

}  // namespace orvanta::test
