#pragma once
// Making and removing the signature appended to a program.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvanta::tksign {

// A DER CMS detached SignedData (SHA-256) over the program's bytes by the first certificate of
// certFile with keyFile's key; the certificate file's other certificates travel along as its
// chain. nullopt with the reason in error.
std::optional<std::vector<std::uint8_t>> SignProgram(std::span<const std::uint8_t> program,
                                                     const std::filesystem::path& certFile,
                                                     const std::filesystem::path& keyFile,
                                                     std::string& error);

// Writes the pieces one after the other as target, with the given mode, through a temporary
// file beside it, so target is either the old file or the whole new one.
bool WriteWhole(const std::filesystem::path& target, unsigned mode,
                std::span<const std::span<const std::uint8_t>> pieces);

}  // namespace orvanta::tksign
