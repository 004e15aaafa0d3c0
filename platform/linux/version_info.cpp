/*
 * Finds a version string in a 64-bit ELF file and parses it as JSON. ReadVersionNote walks the
 * section headers and scans each note section for a type-1 note owned by kNoteOwner, returning its
 * description up to the first NUL. ReadVersionInfo feeds that text to nlohmann::json and copies
 * the translations and string tables into a VersionInfo.
 */
#include "platform/version_info.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

namespace platform {
namespace {

constexpr std::uint32_t kVersionNoteType = 1;
constexpr char kNoteOwner[] = "Orvanta";
// Note sections larger than 1 MiB are skipped, which caps the buffer allocated for any one
// section.
constexpr std::size_t kMaxNoteSection = 1 << 20;

// Note names and descriptions are padded to 4 bytes: 5 becomes 8, and 8 stays 8.
std::size_t Align4(std::size_t n) {
    return (n + 3) & ~std::size_t{3};
}

}  // namespace

std::optional<std::string> ReadVersionNote(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    Elf64_Ehdr eh{};
    if (!in.read(reinterpret_cast<char*>(&eh), sizeof(eh)))
        return std::nullopt;
    // Every header is read at a stride of sizeof(Elf64_Shdr), so files with a different entry size
    // are refused.
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
        eh.e_shentsize != sizeof(Elf64_Shdr))
        return std::nullopt;
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
        Elf64_Shdr sh{};
        in.seekg(static_cast<std::streamoff>(eh.e_shoff + i * sizeof(Elf64_Shdr)));
        if (!in.read(reinterpret_cast<char*>(&sh), sizeof(sh)))
            return std::nullopt;
        if (sh.sh_type != SHT_NOTE || sh.sh_size > kMaxNoteSection)
            continue;
        std::string sec(sh.sh_size, '\0');
        in.seekg(static_cast<std::streamoff>(sh.sh_offset));
        if (!in.read(sec.data(), static_cast<std::streamsize>(sec.size())))
            return std::nullopt;
        // A note section may hold several notes back to back.
        for (std::size_t pos = 0; pos + sizeof(Elf64_Nhdr) <= sec.size();) {
            Elf64_Nhdr nh{};
            std::memcpy(&nh, sec.data() + pos, sizeof(nh));
            const std::size_t nameAt = pos + sizeof(nh);
            // With an 8-byte name, the description starts 12 + 8 = 20 bytes after pos.
            const std::size_t descAt = nameAt + Align4(nh.n_namesz);
            // Comparing against the remaining size instead of adding avoids overflow with a huge
            // n_descsz; a bad note ends this section's scan.
            if (descAt > sec.size() || nh.n_descsz > sec.size() - descAt)
                break;
            // The name size counts the terminating NUL and the compare includes it, so a longer
            // name with the same prefix does not match.
            if (nh.n_type == kVersionNoteType && nh.n_namesz == sizeof(kNoteOwner) &&
                std::memcmp(sec.data() + nameAt, kNoteOwner, sizeof(kNoteOwner)) == 0) {
                std::string desc(sec.data() + descAt, nh.n_descsz);
                if (const auto nul = desc.find('\0'); nul != std::string::npos)
                    desc.resize(nul);
                return desc;
            }
            // The next note starts after this note's description, padded to 4 bytes.
            pos = descAt + Align4(nh.n_descsz);
        }
    }
    return std::nullopt;
}

std::optional<VersionInfo> ReadVersionInfo(const std::filesystem::path& file) {
    const auto text = ReadVersionNote(file);
    if (!text)
        return std::nullopt;
    // Exceptions are disabled, so invalid JSON comes back as a discarded value instead of
    // throwing.
    const auto doc = nlohmann::json::parse(*text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return std::nullopt;
    VersionInfo info;
    // A missing or non-array key leaves translations empty, but any malformed entry rejects the
    // whole result.
    if (const auto it = doc.find("translations"); it != doc.end() && it->is_array()) {
        for (const auto& t : *it) {
            if (!t.is_object() || !t.contains("language") || !t.contains("codepage") ||
                !t["language"].is_string() || !t["codepage"].is_string())
                return std::nullopt;
            info.translations.push_back(
                {t["language"].get<std::string>(), t["codepage"].get<std::string>()});
        }
    }
    if (const auto it = doc.find("strings"); it != doc.end() && it->is_object()) {
        for (const auto& [key, table] : it->items()) {
            if (!table.is_object())
                return std::nullopt;
            for (const auto& [name, value] : table.items()) {
                // Non-string values inside a table are skipped, while a table that is not an
                // object rejects everything.
                if (value.is_string())
                    info.strings[key][name] = value.get<std::string>();
            }
        }
    }
    return info;
}

}  // namespace platform
