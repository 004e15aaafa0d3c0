#pragma once
// Whether a feed would pass on machines that require the maker's signature on it
// (RequireSignedFeed): the feed's bytes against its signature file, with the client's check.
#include <filesystem>
#include <optional>
#include <string>

namespace feedcheck {

struct SignatureFinding {
    bool passes = false;
    std::string signer;  // the signer's subject, once one was found
    std::string reason;  // why it would be refused
};

// Checks the local feed file against signature with a trust folder's anchors and disallowed list
// (this machine's when none is given), as the client does.
SignatureFinding CheckFeedSignature(const std::filesystem::path& feed,
                                    const std::filesystem::path& signature,
                                    const std::optional<std::filesystem::path>& trustFolder);

// The verdict as one line for the author.
std::string SignatureLine(const SignatureFinding& finding);

}  // namespace feedcheck
