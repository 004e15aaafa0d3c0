#pragma once
// Registry requests the platform daemon serves for unprivileged clients: writes, queries, key
// existence and key creation in HKEY_LOCAL_MACHINE, below the product key only.
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "platform/device_server.h"

namespace orvanta::driver {

// True for "Software\Orvanta" and what lies below it (or below its WOW64 twin).
bool InsideProductKey(std::string_view path);

class RegistryService {
  public:
    RegistryService(std::optional<std::uint32_t> injectedError,
                    std::set<std::string> failingKeyCreations)
        : injectedError_(injectedError), failingKeyCreations_(std::move(failingKeyCreations)) {}
    // Serves one inner request (0x222948, 0x22294C, 0x222950, 0x22295C).
    platform::IoReply Serve(std::uint32_t innerCode, std::span<const std::uint8_t> record,
                            std::uint32_t outCapacity);

  private:
    platform::IoReply Write(std::span<const std::uint8_t> record);
    platform::IoReply Query(std::span<const std::uint8_t> record, std::uint32_t outCapacity);
    platform::IoReply KeyExists(std::span<const std::uint8_t> record, std::uint32_t outCapacity);
    platform::IoReply CreateKey(std::span<const std::uint8_t> record);

    std::optional<std::uint32_t> injectedError_;
    std::set<std::string> failingKeyCreations_;  // folded paths
};

}  // namespace orvanta::driver
