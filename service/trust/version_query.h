#pragma once
// Strings of a program's version information, read as the service reads them from a version
// resource: every translation in order, the last one that answers wins.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvanta::trust {

// Queries "\StringFileInfo\<language><code page>\<key>" for each translation, logging each
// answer. True when some translation gave a value that fits capacity UTF-16 units with its
// terminating zero; text then holds the last such value.
bool QueryVersionString(std::string_view key, const std::filesystem::path& file, std::string& text,
                        std::size_t capacity);

}  // namespace orvanta::trust
