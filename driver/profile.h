#pragma once
// The machine the platform daemon stands in for, read from a JSON profile: identity record,
// controller, batteries, driver version, session support, and the faults a test wants injected.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace orvanta::driver {

struct BatteryProfile {
    bool present = false;
    std::uint16_t serial = 0;
    std::uint16_t year = 0, month = 0, day = 0;  // manufacture date
    std::string name;                            // at most 12 bytes
    std::string lot;
    std::uint8_t lotStatus = 0;  // status byte of the lot query
};

struct Faults {
    std::uint32_t miscBusyAnswers = 0;  // misc functions answer "busy" this many times first
    bool wrongPhase2Proof = false;      // the driver proof's last byte is flipped
    std::optional<std::uint32_t> capsuleReplyBytes;   // capsule replies cut to this many bytes
    std::optional<std::uint32_t> identityReplyBytes;  // identity replies cut to this many bytes
    std::optional<std::uint32_t> registryError;  // every registry request fails with this error
    bool ecTypeFails = false;                 // the controller-kind query answers a failure status
    std::set<std::uint8_t> failingRegisters;  // M306K registers whose read answers a failure status
    std::set<std::string> failingKeyCreations;  // key paths (any case) whose creation fails
};

struct MachineProfile {
    std::string driverVersion = "1.0.8.0";
    bool sessionSupport = true;
    std::array<std::uint8_t, 128> identity{};
    std::uint8_t ecType = 3;
    std::array<std::uint8_t, 5> h8Version{};         // the H8 controller version bytes
    std::map<std::uint8_t, std::uint8_t> registers;  // M306K controller registers
    std::array<BatteryProfile, 2> batteries;
    Faults faults;
};

// Reads a profile; nullopt with a reason in error for a file that is missing or malformed.
std::optional<MachineProfile> LoadProfile(const std::filesystem::path& file, std::string& error);
std::optional<MachineProfile> ParseProfile(const std::string& json, std::string& error);

}  // namespace orvanta::driver
