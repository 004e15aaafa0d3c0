#pragma once
// The machine values a client writes through the driver: the notice state, the battery cache,
// the update module's address and Enable set back to 0. The driver accepts these from clients
// and nothing else, so that no user can change the machine's settings for every other user.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::channel {

// The battery cache's values of packs A and B, in the product key.
struct BatteryCacheNames {
    const char* name;
    const char* lot;
    const char* capacity;
    const char* id;
};
inline constexpr BatteryCacheNames kBatteryCacheNames[2] = {
    {"A-Name", "A-Lot", "A-Capacity", "A-ID"}, {"B-Name", "B-Lot", "B-Capacity", "B-ID"}};

// The notice state: per case (product key\<case>) and per item and pack
// (product key\<case>\<item>\<pack id>).
inline constexpr char kStateSendAgreement[] = "SendAgreement";
inline constexpr char kStatePreviousInfo[] = "PreviousInfo";
inline constexpr char kStateRead[] = "read";
inline constexpr char kStateClose[] = "close";

// The longest text value a client writes, in bytes as stored (UTF-16 with its terminator): the
// buffer the client reads "PreviousInfo" into, so that what it can read it can write back.
inline constexpr std::size_t kMaxClientTextBytes = 4100;

// True for "Software\Orvanta" and what lies below it (or below its WOW64 twin): the only part
// of the machine hive the driver serves at all.
[[nodiscard]] bool InsideMakerKey(std::string_view path);
// Whether a client may write value `name` of `type` with `data` at `path` (HKLM).
[[nodiscard]] bool ClientMayWrite(std::string_view path, std::string_view name, std::uint32_t type,
                                  std::span<const std::uint8_t> data);
// Whether a client may create the key `path`: the product key and the notice state's keys.
[[nodiscard]] bool ClientMayCreateKey(std::string_view path);
// How many levels a notice-state key lies below the product key (0 for the product key itself,
// 3 for an item's pack); nullopt for any other path.
[[nodiscard]] std::optional<std::size_t> StateDepth(std::string_view path);
// The keys from a notice-state path up to its product key, the path itself first; empty for any
// other path.
std::vector<std::string> StateKeyLineage(std::string_view path);

}  // namespace tavrin::channel
