#pragma once
// The client's settings: the registry helpers and every value the client reads or writes, with
// its type and default. The machine key is read here; it is written only through the driver.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "contract/service_contract.h"
#include "platform/registry.h"

namespace tavrin {

// The product key, the same path under HKLM and HKCU (no WOW64 view on this platform).
using orvanta::kProductKey;
// The native path the driver writes machine values under (szRegKeyPath).
inline constexpr char kNativeRegKeyPath[] = "Software\\Orvanta\\Tavrin";

// Value names.
inline constexpr char kEnable[] = "Enable";
inline constexpr char kDebugLogMain[] = "DebugLogMain";
inline constexpr char kSkipWait[] = "SkipWait";
inline constexpr char kShortenReopenTime[] = "ShortenReopenTime";
inline constexpr char kRssUrl[] = "RSSURL";
inline constexpr char kIgnoreSslErrors[] = "IgnoreSSLErrors";
inline constexpr char kRequireSignedFeed[] = "RequireSignedFeed";
inline constexpr char kOverrideModel[] = "OverrideModel";
inline constexpr char kOverrideB1Name[] = "OverrideB1Name";
inline constexpr char kOverrideB1Cap[] = "OverrideB1Cap";
inline constexpr char kOverrideB1Id[] = "OverrideB1ID";
using orvanta::kUpdateModuleUrl;
inline constexpr char kReopenTime[] = "ReopenTime";
inline constexpr char kRssStoredDate[] = "RSSStoredDate";
inline constexpr char kCachedHtml[] = "CachedHTML";

// Buffer sizes in bytes of UTF-16 text, terminating zero included.
inline constexpr std::size_t kRssUrlBytes = 4100;
inline constexpr std::size_t kOverrideModelBytes = 200;
inline constexpr std::size_t kOverrideB1NameBytes = 30;

// The feed URL when RSSURL cannot be read.
std::string DefaultFeedUrl();

// --- Registry helpers: each opens and closes its key per call and answers true on success. ---

// Reads a plain, expandable or multi-string value (not expanded) into a buffer of sizeBytes
// bytes; on success sizeBytes is the data length. Text that would not fit with its terminating
// zero fails.
bool ReadRegText(platform::Hive root, std::string_view subkey, std::string_view name,
                 std::string& out, std::size_t& sizeBytes);
// Reads a value of any type with at most maxBytes of data.
std::optional<platform::RegValue> ReadRegValue(platform::Hive root, std::string_view subkey,
                                               std::string_view name, std::size_t maxBytes);
// Reads a REG_DWORD from the machine hive; out is written only on success.
bool ReadRegDword(std::string_view subkey, std::string_view name, std::uint32_t& out);
// Reads a REG_QWORD from the given hive; out is written only on success.
bool ReadRegQword(platform::Hive root, std::string_view subkey, std::string_view name,
                  std::uint64_t& out);
// Writes CachedHTML into the user key as plain text of sizeBytes bytes.
bool WriteCachedHtml(std::string_view url, std::size_t sizeBytes);
// Writes a REG_QWORD into the user key.
bool WriteUserQword(std::string_view name, std::uint64_t value);
// Deletes ReopenTime from the user key.
bool DeleteReopenTime();

// --- The values, read with their defaults. ---

// ERROR_SUCCESS when the machine settings can be read (a missing key or hive reads as the
// defaults), else why not: a damaged hive, or one a writer left in the middle of a commit. Its
// defaults could then be wrong (Enable 2 read as "run"), so callers must not act on them.
platform::ErrorCode MachineSettingsReadError();

std::optional<std::uint32_t> ReadEnable();
bool DebugLogEnabled();       // DebugLogMain is exactly 1
bool SkipWaitEnabled();       // SkipWait non-zero
bool ShortenReopenEnabled();  // ShortenReopenTime non-zero
std::string ReadFeedUrl();    // RSSURL, else the default URL
std::uint32_t ReadIgnoreSslErrors();
// RequireSignedFeed, 0 when missing; any other value asks for the maker's signature on the feed.
std::uint32_t ReadRequireSignedFeed();
// A text override: the value's data read as UTF-16 text whatever its type, kept terminated
// within its field (99 characters for the model, 14 for the battery name). Only an override
// stored as text is logged as one.
struct TextOverride {
    std::string text;
    bool storedAsText = false;
};
std::optional<TextOverride> ReadOverrideModel();   // at most 200 bytes of data
std::optional<TextOverride> ReadOverrideB1Name();  // at most 30 bytes of data
std::optional<std::uint32_t> ReadOverrideB1Cap();
std::optional<std::uint64_t> ReadOverrideB1Id();
std::optional<std::uint64_t> ReadReopenTime();  // a REG_QWORD of exactly eight bytes
std::optional<std::uint64_t> ReadRssStoredDate();
std::optional<std::string> ReadCachedHtml();

}  // namespace tavrin
