#pragma once
// Detached signatures: FILE.sig beside a file whose bytes must stay as they are (a feed), made and
// checked with the same signer rules as a program's appended signature.
#include <filesystem>

namespace orvanta::tksign {

// Writes the signature of file to out (FILE.sig when out is empty); the process exit code.
int SignDetached(const std::filesystem::path& file, const std::filesystem::path& certFile,
                 const std::filesystem::path& keyFile, std::filesystem::path out);

// Checks file against its signature file and this machine's trust folder, prints the verdict;
// the process exit code (0 only when the signature verifies).
int VerifyDetached(const std::filesystem::path& file, const std::filesystem::path& signature);

}  // namespace orvanta::tksign
