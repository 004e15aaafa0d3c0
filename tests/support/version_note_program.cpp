/*
 * Copies a program with its version note replaced. The note's text is JSON: a list of language and
 * codepage pairs, and each pair's strings keyed by the two joined, such as "040904b0". It is
 * wrapped in an ELF note, written beside the target, placed in the section by objcopy, and then
 * removed.
 */
#include "tests/support/version_note_program.h"

#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/support/test_env.h"

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;

constexpr char kSection[] = ".note.orvanta.version";

// Little-endian: 8 becomes the bytes 08 00 00 00.
void PutU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void Pad4(std::string& out) {
    while (out.size() % 4 != 0)
        out += '\0';
}

}  // namespace

NoteTranslation MakerStrings(const std::string& company, const std::string& version) {
    NoteTranslation t;
    t.strings = {{"CompanyName", company},
                 {"FileDescription", "Orvanta notice client"},
                 {"FileVersion", version},
                 {"ProductName", "Tavrin Utility"},
                 {"ProductVersion", version}};
    return t;
}

bool CopyWithVersionNote(const fs::path& program, const fs::path& target,
                         const std::vector<NoteTranslation>& translations) {
    nlohmann::json doc = {{"translations", nlohmann::json::array()},
                          {"strings", nlohmann::json::object()}};
    for (const auto& t : translations) {
        doc["translations"].push_back({{"language", t.language}, {"codepage", t.codepage}});
        doc["strings"][t.language + t.codepage] = t.strings;
    }
    // The terminating NUL belongs to the note's text and counts in its size.
    const std::string desc = doc.dump() + '\0';
    std::string note;
    // Note header: name size 8, which is "Orvanta" plus the NUL that append copies from the
    // literal, then the text size, then the type. The 8-byte name keeps the text 4-aligned.
    PutU32(note, 8);
    PutU32(note, static_cast<std::uint32_t>(desc.size()));
    PutU32(note, 1);
    note.append("Orvanta", 8);
    note += desc;
    // Only the text's end needs padding: 13 bytes of text get 3 zero bytes.
    Pad4(note);
    const fs::path noteFile = target.string() + ".note";
    std::ofstream(noteFile, std::ios::binary) << note;
    // Removing the section first lets a program that already carries it take the new one; the note
    // file is removed whatever objcopy returns.
    const RunResult r =
        Run({"/usr/bin/objcopy", std::string("--remove-section=") + kSection, "--add-section",
             std::string(kSection) + "=" + noteFile.string(), program.string(), target.string()});
    fs::remove(noteFile);
    return r.exitCode == 0;
}

}  // namespace orvanta::test
