#pragma once
// Copies of built programs with a version note of the test's choosing, made with objcopy, so the
// file checks read real ELF programs.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace orvanta::test {

struct NoteTranslation {
    std::string language = "0409";
    std::string codepage = "04b0";
    std::map<std::string, std::string> strings;
};

// The maker's usual strings with the given CompanyName and version.
NoteTranslation MakerStrings(const std::string& company = "Orvanta Corporation",
                             const std::string& version = "1.0.0.0");

// Copies program to target with its version note replaced; false when objcopy fails.
bool CopyWithVersionNote(const std::filesystem::path& program, const std::filesystem::path& target,
                         const std::vector<NoteTranslation>& translations);

}  // namespace orvanta::test
