/*
 * Turns a JSON profile into a MachineProfile: driver version, session support, controller kind and
 * version, the 128-byte identity record, up to two battery packs, the M306K register map and the
 * injected faults. Every key is optional and falls back to the default given here or in the
 * struct. A value of the wrong JSON type is caught as a json exception and reported through error.
 * Battery data is written into the register map at fixed addresses, and the profile's own
 * registers are applied after that, so they override both the defaults and the battery registers.
 * LoadProfile only reads the file and hands its text to ParseProfile.
 */
#include "driver/profile.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/text.h"

namespace orvanta::driver {
namespace {

using nlohmann::json;

// Smart-battery manufacture date: ((year - 1980) << 9) | (month << 5) | day.
std::uint16_t PackedDate(const BatteryProfile& b) {
    // Example: 14 March 2019 packs to (39 << 9) | (3 << 5) | 14 = 20078. The parser refuses years
    // below 1980, and month and day fit in 4 and 5 bits.
    return static_cast<std::uint16_t>(((b.year - 1980) << 9) | (b.month << 5) | b.day);
}

// Splits a 16-bit value over two registers, high byte first: 0x1234 puts 0x12 in high and 0x34 in
// low.
void SetWord(std::map<std::uint8_t, std::uint8_t>& regs, std::uint8_t high, std::uint8_t low,
             std::uint16_t v) {
    regs[high] = static_cast<std::uint8_t>(v >> 8);
    regs[low] = static_cast<std::uint8_t>(v & 0xFF);
}

// The M306K controller shows each pack's serial, date and name in fixed registers.
void BatteryRegisters(const MachineProfile& p, std::map<std::uint8_t, std::uint8_t>& regs) {
    struct Layout {
        std::uint8_t serialHigh, serialLow, dateHigh, dateLow, nameFirst, nameLast;
    };
    // One address set per pack. Each name range covers 12 registers, the longest name the parser
    // accepts.
    constexpr Layout kLayouts[2] = {{0x9B, 0x9A, 0x7B, 0x7A, 0x8C, 0x97},
                                    {0xDF, 0xDE, 0xBF, 0xBE, 0xD0, 0xDB}};
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& b = p.batteries[i];
        const auto& l = kLayouts[i];
        // An absent pack's serial, date and name registers are written as zero rather than left
        // out.
        SetWord(regs, l.serialHigh, l.serialLow, b.present ? b.serial : 0);
        SetWord(regs, l.dateHigh, l.dateLow, b.present ? PackedDate(b) : 0);
        for (std::uint8_t r = l.nameFirst; r <= l.nameLast; ++r) {
            const std::size_t at = static_cast<std::size_t>(r - l.nameFirst);
            // Name bytes past the end of the name are zero.
            regs[r] = b.present && at < b.name.size() ? static_cast<std::uint8_t>(b.name[at]) : 0;
        }
    }
}

// Writes at most max bytes and no terminator. Bytes past a short text keep their earlier value,
// which is zero in a fresh record.
void CopyText(std::array<std::uint8_t, 128>& rec, std::size_t offset, std::size_t max,
              const std::string& text) {
    for (std::size_t i = 0; i < max && i < text.size(); ++i)
        rec[offset + i] = static_cast<std::uint8_t>(text[i]);
}

// Five firmware bytes written as ten hex digits ("0120004100").
bool FirmwareBytes(const std::string& hex, std::uint8_t* out) {
    // Each pair of hex digits must be consumed whole. On failure, out may already hold the first
    // pairs.
    if (hex.size() != 10)
        return false;
    for (std::size_t i = 0; i < 5; ++i) {
        try {
            std::size_t used = 0;
            const unsigned long v = std::stoul(hex.substr(2 * i, 2), &used, 16);
            if (used != 2)
                return false;
            out[i] = static_cast<std::uint8_t>(v);
        } catch (...) {
            return false;
        }
    }
    return true;
}

std::optional<std::uint8_t> ParseRegisterName(const std::string& key) {
    try {
        // Base 0 accepts decimal, 0x-prefixed hex and 0-prefixed octal, so 0x9A and 154 name the
        // same register.
        const unsigned long v = std::stoul(key, nullptr, 0);
        if (v > 0xFF)
            return std::nullopt;
        return static_cast<std::uint8_t>(v);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<MachineProfile> ParseProfile(const std::string& text, std::string& error) {
    // Parses without exceptions, so invalid JSON comes back as a discarded value instead of
    // throwing.
    const json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        error = "the profile is not a JSON object";
        return std::nullopt;
    }
    MachineProfile p;
    // json::value throws a type error when a key is present with the wrong type. The catch below
    // turns that into the message in error.
    try {
        p.driverVersion = doc.value("driverVersion", p.driverVersion);
        p.sessionSupport = doc.value("sessionSupport", true);
        p.ecType = doc.value("ecType", std::uint8_t{3});
        if (!FirmwareBytes(doc.value("h8Version", std::string("0110004100")), p.h8Version.data())) {
            error = "h8Version must be ten hex digits";
            return std::nullopt;
        }

        const json id = doc.value("identity", json::object());
        CopyText(p.identity, 40, 12, id.value("model", std::string()));
        const std::string longModel = id.value("longModel", std::string());
        if (!longModel.empty()) {
            // The long form: its first 11 characters stand at 40, the rest at 96.
            p.identity[95] = static_cast<std::uint8_t>(longModel.size());
            CopyText(p.identity, 96, 8,
                     longModel.size() > 11 ? longModel.substr(11) : std::string());
        }
        if (id.contains("longLength"))
            p.identity[95] = id["longLength"].get<std::uint8_t>();
        CopyText(p.identity, 32, 5, id.value("serialPrefix", std::string()));
        const std::uint32_t serial = id.value("serialNumber", 0u);
        if (serial > 0xFFFFFF) {
            error = "identity.serialNumber does not fit in 24 bits";
            return std::nullopt;
        }
        // The serial's three bytes are stored low byte first: 0x123456 gives 0x56, 0x34 and 0x12
        // at 37, 38 and 39.
        p.identity[37] = static_cast<std::uint8_t>(serial);
        p.identity[38] = static_cast<std::uint8_t>(serial >> 8);
        p.identity[39] = static_cast<std::uint8_t>(serial >> 16);
        // The BIOS bytes fill identity offsets 27 to 31.
        if (!FirmwareBytes(id.value("bios", std::string("0120004100")), p.identity.data() + 27)) {
            error = "identity.bios must be ten hex digits";
            return std::nullopt;
        }

        const json batteries = doc.value("batteries", json::array());
        // Only the first two entries are read. A pack with no entry keeps present false, while a
        // listed pack defaults to present.
        for (std::size_t i = 0; i < 2 && i < batteries.size(); ++i) {
            const json& b = batteries[i];
            auto& out = p.batteries[i];
            out.present = b.value("present", true);
            out.serial = b.value("serial", std::uint16_t{0});
            out.year = b.value("year", std::uint16_t{0});
            out.month = b.value("month", std::uint16_t{0});
            out.day = b.value("day", std::uint16_t{0});
            out.name = b.value("name", std::string());
            out.lot = b.value("lot", std::string());
            out.lotStatus = b.value("lotStatus", std::uint8_t{0});
            // A name over 12 bytes is refused even for an absent pack. The date is checked only
            // for a present pack, which keeps year - 1980 from going negative in the packed date.
            if (out.name.size() > 12 ||
                (out.present && (out.year < 1980 || out.month > 15 || out.day > 31))) {
                error = "battery " + std::to_string(i) +
                        " has a name over 12 bytes or an impossible date";
                return std::nullopt;
            }
        }
        // Fixed register defaults, set before the battery registers and the profile's own
        // registers, either of which may overwrite them.
        p.registers[0xFF] = 1;
        p.registers[0xFE] = 0;
        p.registers[0xFD] = 0;
        p.registers[0xFB] = 0;
        p.registers[0xFA] = 0;
        BatteryRegisters(p, p.registers);
        const json registers = doc.value("registers", json::object());
        for (const auto& [key, value] : registers.items()) {
            const auto reg = ParseRegisterName(key);
            if (!reg) {
                error = "register name " + key + " is not a number from 0 to 255";
                return std::nullopt;
            }
            // A later assignment wins, so a register given here overrides the battery data at the
            // same address.
            p.registers[*reg] = value.get<std::uint8_t>();
        }

        const json f = doc.value("faults", json::object());
        p.faults.miscBusyAnswers = f.value("miscBusyAnswers", 0u);
        p.faults.wrongPhase2Proof = f.value("wrongPhase2Proof", false);
        if (f.contains("capsuleReplyBytes"))
            p.faults.capsuleReplyBytes = f["capsuleReplyBytes"].get<std::uint32_t>();
        if (f.contains("identityReplyBytes"))
            p.faults.identityReplyBytes = f["identityReplyBytes"].get<std::uint32_t>();
        if (f.contains("registryError"))
            p.faults.registryError = f["registryError"].get<std::uint32_t>();
        p.faults.ecTypeFails = f.value("ecTypeFails", false);
        for (const auto& r : f.value("failingRegisters", json::array()))
            p.faults.failingRegisters.insert(r.get<std::uint8_t>());
        for (const auto& k : f.value("failingKeyCreations", json::array()))
            p.faults.failingKeyCreations.insert(platform::FoldCase(k.get<std::string>()));
    } catch (const json::exception& e) {
        error = std::string("the profile has a value of the wrong type: ") + e.what();
        return std::nullopt;
    }
    return p;
}

std::optional<MachineProfile> LoadProfile(const std::filesystem::path& file, std::string& error) {
    // A file that cannot be opened gets its own error. Otherwise the whole content is read into
    // memory and parsed.
    std::ifstream in(file);
    if (!in) {
        error = "cannot read " + file.string();
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return ParseProfile(text.str(), error);
}

}  // namespace orvanta::driver
