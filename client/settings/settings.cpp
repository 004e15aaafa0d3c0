/*
 * Reads and writes the client's registry values. The machine hive holds settings that are read
 * with defaults. The user hive holds ReopenTime, RSSStoredDate and CachedHTML, which the client
 * writes. Each helper opens or queries the product key per call and turns a failed, oversized or
 * mistyped value into false or nullopt, so callers fall back to a default. Text values are
 * UTF-16LE bytes decoded into std::string after their size is checked.
 */
#include "client/settings/settings.h"

#include <vector>

#include "platform/byte_order.h"
#include "platform/text.h"

namespace tavrin {
namespace {

using platform::Hive;
using platform::RegAccess;
using platform::RegKey;
using platform::RegValue;

// The largest data a number value may have. A longer value is refused even when its type is right.
constexpr std::size_t kNumberQueryBytes = 256;
// The CachedHTML buffer in UTF-16 units, which is 4100 bytes.
constexpr std::size_t kCachedHtmlChars = 2050;

bool Query(Hive root, std::string_view subkey, std::string_view name, RegValue& value) {
    return platform::RegGetValue(root, subkey, name, value) == platform::ERROR_SUCCESS;
}

// Asks for full access first and falls back to write access, so writing still works when full
// access is refused.
bool OpenUserKey(RegKey& key) {
    if (platform::RegCreateKey(Hive::CurrentUser, kProductKey, RegAccess::All, key) ==
        platform::ERROR_SUCCESS)
        return true;
    return platform::RegCreateKey(Hive::CurrentUser, kProductKey, RegAccess::Write, key) ==
           platform::ERROR_SUCCESS;
}

// bytes is the buffer size, terminating zero included. The data length that ReadRegText reports is
// not kept.
std::optional<std::string> MachineText(std::string_view name, std::size_t bytes) {
    std::string text;
    std::size_t size = bytes;
    if (!ReadRegText(Hive::LocalMachine, kProductKey, name, text, size))
        return std::nullopt;
    return text;
}

std::optional<std::uint32_t> MachineDword(std::string_view name) {
    std::uint32_t v = 0;
    if (!ReadRegDword(kProductKey, name, v))
        return std::nullopt;
    return v;
}

std::optional<TextOverride> MachineOverride(std::string_view name, std::size_t maxBytes) {
    const auto value = ReadRegValue(Hive::LocalMachine, kProductKey, name, maxBytes);
    if (!value)
        return std::nullopt;
    // The data is decoded as UTF-16 whatever its type and cut to leave room for a terminator, so
    // 200 bytes allow 99 characters and 30 allow 14.
    return TextOverride{
        platform::TruncateUtf16(platform::FromUtf16LeBytes(value->data), maxBytes / 2 - 1),
        platform::IsRegTextType(value->type)};
}

std::optional<std::uint64_t> Qword(Hive root, std::string_view name) {
    std::uint64_t v = 0;
    if (!ReadRegQword(root, kProductKey, name, v))
        return std::nullopt;
    return v;
}

}  // namespace

std::string DefaultFeedUrl() {
    return std::string("https://") + ORVANTA_NOTICE_HOST "/tavrin/tavrin.xml";
}

bool ReadRegText(Hive root, std::string_view subkey, std::string_view name, std::string& out,
                 std::size_t& sizeBytes) {
    RegValue value;
    if (!Query(root, subkey, name, value) || !platform::IsRegTextType(value.type))
        return false;
    if (value.data.size() > sizeBytes)
        return false;
    // Data stored without its terminating zero must still leave room for one in the buffer,
    // or the caller would be handed unterminated text.
    std::size_t units = value.data.size() / 2;
    // For example, 10 bytes ending in two zero bytes are terminated and fit a 10-byte buffer.
    // Without those zeros they need 12 bytes, (5 + 1) * 2.
    const bool terminated =
        units > 0 && value.data[2 * units - 2] == 0 && value.data[2 * units - 1] == 0;
    if (!terminated && (units + 1) * 2 > sizeBytes)
        return false;
    out = platform::FromUtf16LeBytes(value.data);
    // On success, sizeBytes reports the stored data length rather than the buffer size.
    sizeBytes = value.data.size();
    return true;
}

std::optional<RegValue> ReadRegValue(Hive root, std::string_view subkey, std::string_view name,
                                     std::size_t maxBytes) {
    RegValue value;
    if (!Query(root, subkey, name, value) || value.data.size() > maxBytes)
        return std::nullopt;
    return value;
}

bool ReadRegDword(std::string_view subkey, std::string_view name, std::uint32_t& out) {
    RegValue value;
    if (!Query(Hive::LocalMachine, subkey, name, value))
        return false;
    // At least four bytes are required. Only the first four are read, little-endian, and any extra
    // bytes up to 256 are ignored.
    if (value.type != platform::REG_DWORD || value.data.size() > kNumberQueryBytes ||
        value.data.size() < 4)
        return false;
    out = platform::LoadLe<std::uint32_t>(value.data.data());
    return true;
}

bool ReadRegQword(Hive root, std::string_view subkey, std::string_view name, std::uint64_t& out) {
    RegValue value;
    if (!Query(root, subkey, name, value))
        return false;
    if (value.type != platform::REG_QWORD || value.data.size() > kNumberQueryBytes ||
        value.data.size() < 8)
        return false;
    out = platform::LoadLe<std::uint64_t>(value.data.data());
    return true;
}

bool WriteCachedHtml(std::string_view url, std::size_t sizeBytes) {
    RegKey key;
    if (platform::RegCreateKey(Hive::CurrentUser, kProductKey, RegAccess::All, key) !=
        platform::ERROR_SUCCESS)
        return false;
    std::vector<std::uint8_t> data = platform::RegTextBytes(url, true);
    // The text bytes, terminator included, are cut to the first sizeBytes bytes when they are
    // longer.
    if (sizeBytes < data.size())
        data.resize(sizeBytes);
    return key.SetValue(kCachedHtml, platform::REG_SZ, data) == platform::ERROR_SUCCESS;
}

bool WriteUserQword(std::string_view name, std::uint64_t value) {
    RegKey key;
    if (!OpenUserKey(key))
        return false;
    return key.SetValue(name, platform::REG_QWORD, platform::RegQwordBytes(value)) ==
           platform::ERROR_SUCCESS;
}

bool DeleteReopenTime() {
    RegKey key;
    if (platform::RegCreateKey(Hive::CurrentUser, kProductKey, RegAccess::All, key) !=
        platform::ERROR_SUCCESS)
        return false;
    return key.DeleteValue(kReopenTime) == platform::ERROR_SUCCESS;
}

platform::ErrorCode MachineSettingsReadError() {
    RegValue value;
    const platform::ErrorCode err =
        platform::RegGetValue(Hive::LocalMachine, kProductKey, kEnable, value);
    // A missing value or key counts as readable because the defaults then apply. Any other error
    // is passed on.
    return err == platform::ERROR_FILE_NOT_FOUND ? platform::ERROR_SUCCESS : err;
}

std::optional<std::uint32_t> ReadEnable() {
    return MachineDword(kEnable);
}
bool DebugLogEnabled() {
    // A missing value compares unequal to 1, so logging stays off. A value of 2 also leaves it
    // off.
    return MachineDword(kDebugLogMain) == 1u;
}
bool SkipWaitEnabled() {
    // A missing value reads as 0, which means off.
    return MachineDword(kSkipWait).value_or(0) != 0;
}
bool ShortenReopenEnabled() {
    return MachineDword(kShortenReopenTime).value_or(0) != 0;
}

std::string ReadFeedUrl() {
    auto url = MachineText(kRssUrl, kRssUrlBytes);
    // An RSSURL that is missing, not text, or too long for 4100 bytes falls back to the default
    // URL.
    return url ? *url : DefaultFeedUrl();
}

std::uint32_t ReadIgnoreSslErrors() {
    return MachineDword(kIgnoreSslErrors).value_or(0);
}
std::uint32_t ReadRequireSignedFeed() {
    return MachineDword(kRequireSignedFeed).value_or(0);
}
std::optional<TextOverride> ReadOverrideModel() {
    return MachineOverride(kOverrideModel, kOverrideModelBytes);
}
std::optional<TextOverride> ReadOverrideB1Name() {
    return MachineOverride(kOverrideB1Name, kOverrideB1NameBytes);
}
std::optional<std::uint32_t> ReadOverrideB1Cap() {
    return MachineDword(kOverrideB1Cap);
}
std::optional<std::uint64_t> ReadOverrideB1Id() {
    return Qword(Hive::LocalMachine, kOverrideB1Id);
}
std::optional<std::uint64_t> ReadReopenTime() {
    // Only a 64-bit number of exactly eight bytes is a reopen time.
    const auto value = ReadRegValue(Hive::CurrentUser, kProductKey, kReopenTime, 8);
    if (!value || value->type != platform::REG_QWORD || value->data.size() != 8)
        return std::nullopt;
    return platform::LoadLe<std::uint64_t>(value->data.data());
}
std::optional<std::uint64_t> ReadRssStoredDate() {
    return Qword(Hive::CurrentUser, kRssStoredDate);
}

std::optional<std::string> ReadCachedHtml() {
    std::string text;
    // 4100 bytes, enough for 2049 characters and a terminator.
    std::size_t size = kCachedHtmlChars * 2;
    if (!ReadRegText(Hive::CurrentUser, kProductKey, kCachedHtml, text, size))
        return std::nullopt;
    return text;
}

}  // namespace tavrin
