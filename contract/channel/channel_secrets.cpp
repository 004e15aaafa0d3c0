/*
 * Reads the provisioning file line by line into a ChannelSecrets, whose destructor wipes both
 * values. Trailing CR and blanks are trimmed, blank and '#' lines are skipped, and each line
 * buffer is wiped after use. A later psk= or confirm= line overwrites an earlier one, and a
 * malformed later line clears that value's found flag.
 */
#include "contract/channel/channel_secrets.h"

#include <fstream>
#include <string>

#include "contract/crypto/secure_wipe.h"
#include "platform/paths.h"

namespace tavrin::channel {
namespace {

template <std::size_t N>
bool ParseHex(const std::string& text, std::array<std::uint8_t, N>& out) {
    // Exactly two digits per byte, 32 for the key and 16 for the confirmation, with no prefix or
    // separators.
    if (text.size() != 2 * N)
        return false;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < N; ++i) {
        const int hi = digit(text[2 * i]);
        const int lo = digit(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        // High digit first: "a3" gives 10 << 4 | 3 = 0xA3.
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return true;
}

}  // namespace

ChannelSecrets::~ChannelSecrets() {
    crypto::SecureWipe(preSharedKey);
    crypto::SecureWipe(confirmation);
}

std::optional<ChannelSecrets> LoadChannelSecrets(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in)
        return std::nullopt;
    ChannelSecrets secrets;
    bool haveKey = false;
    bool haveConfirm = false;
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        // rfind from position 0 only tests for the prefix.
        if (line.rfind("psk=", 0) == 0)
            haveKey = ParseHex(line.substr(4), secrets.preSharedKey);
        else if (line.rfind("confirm=", 0) == 0)
            haveConfirm = ParseHex(line.substr(8), secrets.confirmation);
        crypto::SecureWipe(line.data(), line.size());
    }
    if (!haveKey || !haveConfirm)
        return std::nullopt;
    return secrets;
}

std::optional<ChannelSecrets> LoadChannelSecrets() {
    return LoadChannelSecrets(platform::ChannelKeyPath());
}

}  // namespace tavrin::channel
