/*
 * Lists the power-supply entries whose type file reads Battery, sorts their paths so an ordinal
 * picks the same entry on each call, and reports that battery's design capacity from the first of
 * two files found.
 */
#include "platform/battery.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/paths.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

std::optional<std::string> ReadLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line))
        return std::nullopt;
    return line;
}

std::optional<std::uint64_t> ReadNumber(const fs::path& file) {
    const auto line = ReadLine(file);
    if (!line || line->empty())
        return std::nullopt;
    try {
        std::size_t used = 0;
        const unsigned long long v = std::stoull(*line, &used);
        // Text after the digits rejects the line: for "42 kWh", used is 2 of 6.
        if (used != line->size())
            return std::nullopt;
        return v;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<BatteryInformation> QueryBatteryInformation(unsigned ordinal) {
    const fs::path root = SysrootPath("sys/class/power_supply");
    std::error_code ec;
    std::vector<fs::path> batteries;
    // With ec, a missing class directory gives an empty loop rather than an exception, so the
    // answer is then nullopt.
    for (const auto& entry : fs::directory_iterator(root, ec)) {
        if (ReadLine(entry.path() / "type") == "Battery")
            batteries.push_back(entry.path());
    }
    std::sort(batteries.begin(), batteries.end());
    if (ordinal >= batteries.size())
        return std::nullopt;
    const fs::path& battery = batteries[ordinal];
    BatteryInformation info;
    if (const auto energy = ReadNumber(battery / "energy_full_design")) {
        // The class reports micro-watt-hours.
        info.designedCapacity =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(*energy / 1000, 0xFFFFFFFFu));
        return info;
    }
    if (ReadNumber(battery / "charge_full_design")) {
        info.relativeCapacity = true;
        return info;
    }
    return std::nullopt;
}

}  // namespace platform
