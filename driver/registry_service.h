#pragma once
// Registry requests the platform daemon serves for unprivileged clients: queries and key existence
// below the product key; writes and key creation only of what the client itself writes (the
// notice state, the battery cache, the update module's address, Enable set back to 0), and only
// within bounds on the keys and the hive's size.
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "platform/device_server.h"

namespace orvanta::driver {

class RegistryService {
  public:
    // What client writes may take: the keys below the product key, and the machine hive as a
    // whole. Real clients stay far below both; a user who floods allowed writes stops at them.
    static constexpr std::uint64_t kMaxStateKeys = 4096;
    static constexpr std::uint64_t kMaxMachineHiveBytes = 16u << 20;

    RegistryService(std::optional<std::uint32_t> injectedError,
                    std::set<std::string> failingKeyCreations)
        : injectedError_(injectedError), failingKeyCreations_(std::move(failingKeyCreations)) {}
    // Serves one inner request (0x222948, 0x22294C, 0x222950, 0x22295C). A refused request
    // answers ERROR_ACCESS_DENIED and says why in refusal.
    platform::IoReply Serve(std::uint32_t innerCode, std::span<const std::uint8_t> record,
                            std::uint32_t outCapacity, std::string& refusal);

  private:
    platform::IoReply Write(std::span<const std::uint8_t> record, std::string& refusal);
    platform::IoReply Query(std::span<const std::uint8_t> record, std::uint32_t outCapacity);
    platform::IoReply KeyExists(std::span<const std::uint8_t> record, std::uint32_t outCapacity);
    platform::IoReply CreateKey(std::span<const std::uint8_t> record, std::string& refusal);
    // Whether the keys a client write at path would add, and then bytes more, fit under the
    // limits; ERROR_DISK_FULL with the reason in refusal when they do not.
    platform::ErrorCode CheckRoom(const std::string& path, std::uint64_t bytes,
                                  std::string& refusal);
    // CheckRoom, then the key at path opened and made where missing.
    platform::ErrorCode CreateWithRoom(const std::string& path, std::uint64_t bytes,
                                       std::string& refusal, platform::RegKey& key);

    std::optional<std::uint32_t> injectedError_;
    std::set<std::string> failingKeyCreations_;  // folded paths
};

}  // namespace orvanta::driver
