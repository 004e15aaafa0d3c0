#include "client/machine/versions/prein_version.h"

#include <filesystem>
#include <fstream>
#include <string>

#include "common/log.h"
#include "platform/paths.h"

namespace tavrin {
namespace {

constexpr int kMaxLines = 4;

// Reads one line of text as a 260-character line buffer takes it: up to its line feed, or the
// first 259 characters of a longer line; a CR LF ending reads as a line feed. False at the end.
bool ReadLine(std::ifstream& in, std::string& line) {
    line.clear();
    char ch = 0;
    while (line.size() < kMaxPreinTextChars && in.get(ch)) {
        if (ch == '\r' && in.peek() == '\n')
            continue;
        line.push_back(ch);
        if (ch == '\n')
            break;
    }
    return !line.empty();
}

}  // namespace

bool GetPreinVersion(CVoxaVersion& version) {
    orvanta::Log("GetPreinVersion");
    const std::filesystem::path path = platform::VersionDocPath();
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::string text;
    std::string line;
    for (int i = 0; i < kMaxLines && ReadLine(in, line); ++i) {
        if (line.back() == '\n')
            line.back() = ' ';
        text += line;
    }
    if (text.size() > kMaxPreinTextChars) {
        orvanta::Log("GetPreinVersion: version file too long");
        return false;
    }
    version.fromStringA(text);
    return true;
}

}  // namespace tavrin
