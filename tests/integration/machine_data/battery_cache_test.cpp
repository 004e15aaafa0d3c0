// The battery cache: written through the driver, read back directly from the machine hive.
#include <gtest/gtest.h>

#include "client/state/state_store.h"
#include "tests/support/machine_fixture.h"

namespace {

using namespace tavrin;

// Each test calls Start before it uses the context or the machine values; the helpers for setting,
// reading and log checks come from MachineFixture.
class BatteryCache : public orvanta::test::MachineFixture {};

// Builds the exact bytes a cached text field should hold. It takes the text from RegTextBytes with
// false, then zero-fills it to bytes, or cuts it to bytes if it is longer. For example,
// Padded("PA5024U", 30) is the stored form of a pack name.
std::vector<std::uint8_t> Padded(const std::string& text, std::size_t bytes) {
    auto data = platform::RegTextBytes(text, false);
    data.resize(bytes, 0);
    return data;
}

TEST_F(BatteryCache, RoundTripThroughTheDriver) {
    Start("{}");
    ctx_.pcInfo.Battery[1] = {14072300513ull, 4400, "PA5024U", "3K1X", true};
    // Index 1 writes the B- values: the name is stored as a 30-byte field and the lot as a 10-byte
    // field.
    SetBatteryInfoToReg(&ctx_, 1);
    EXPECT_EQ(MachineValue("B-Name")->data, Padded("PA5024U", 30));
    EXPECT_EQ(MachineValue("B-Lot")->data, Padded("3K1X", 10));
    // Clearing the pack first means that every field checked below can only have come from the
    // registry.
    ctx_.pcInfo.Battery[1] = {};
    GetBatteryInfoFromReg(&ctx_, 1);
    const BATTERY_INFO& b = ctx_.pcInfo.Battery[1];
    EXPECT_EQ(b.batteryId, 14072300513ull);
    EXPECT_EQ(b.batteryCapacity, 4400u);
    EXPECT_EQ(b.batteryName, "PA5024U");
    EXPECT_EQ(b.batteryLot, "3K1X");
    // The read does not restore presence, even though true was written.
    EXPECT_FALSE(b.bPresent);
}

TEST_F(BatteryCache, AnIncompleteOrOversizedCacheLeavesThePackUntouched) {
    Start("{}");
    const BATTERY_INFO before{1, 2, "KEEP", "K", true};
    const struct {
        const char* what;
        std::vector<std::uint8_t> name;
        bool withLot;
        const char* line;
    } cases[] = {
        {"lot missing", Padded("NAME", 30), false, "get batteryLot failed"},
        {"name of 32 bytes", Padded("NAME", 32), true, "get batteryName failed"},
        {"empty name", {}, true, "get batteryName failed"},
    };
    // Each case rewrites the name and removes any lot, then writes the lot back only when withLot
    // is set. On the first pass no lot exists yet, so not-found is accepted. Capacity and ID are
    // always valid, so only the name or the lot decides whether the read fails.
    for (const auto& c : cases) {
        SetMachineValue("A-Name", platform::REG_SZ, c.name);
        platform::RegKey key;
        ASSERT_EQ(platform::RegOpenKey(platform::Hive::LocalMachine, "Software\\Orvanta\\Tavrin",
                                       platform::RegAccess::All, key),
                  platform::ERROR_SUCCESS);
        const auto deleted = key.DeleteValue("A-Lot");
        ASSERT_TRUE(deleted == platform::ERROR_SUCCESS ||
                    deleted == platform::ERROR_FILE_NOT_FOUND);
        if (c.withLot)
            SetMachineValue("A-Lot", platform::REG_SZ, Padded("LOT", 10));
        SetMachineValue("A-Capacity", platform::REG_DWORD, platform::RegDwordBytes(10));
        SetMachineValue("A-ID", platform::REG_QWORD, platform::RegQwordBytes(20));
        // The pack is reset on every pass, so each failed read is judged against known values and
        // not against a previous case's result.
        ctx_.pcInfo.Battery[0] = before;
        GetBatteryInfoFromReg(&ctx_, 0);
        const BATTERY_INFO& a = ctx_.pcInfo.Battery[0];
        // The valid A-ID of 20 is not taken either: one bad field leaves the whole pack as it was.
        EXPECT_EQ(a.batteryId, 1u) << c.what;
        EXPECT_EQ(a.batteryName, "KEEP") << c.what;
        EXPECT_TRUE(a.bPresent) << c.what;
        EXPECT_TRUE(Logged(c.line)) << c.what;
    }
    // A name of 30 bytes reads.
    SetMachineValue("A-Name", platform::REG_SZ, Padded("NAME", 30));
    // The last case wrote A-Lot, so with a 30-byte name this read succeeds and the ID of 20
    // replaces 1.
    GetBatteryInfoFromReg(&ctx_, 0);
    EXPECT_EQ(ctx_.pcInfo.Battery[0].batteryName, "NAME");
    EXPECT_EQ(ctx_.pcInfo.Battery[0].batteryId, 20u);
}

TEST_F(BatteryCache, AFullFieldWithoutTerminatorKeepsItsFirstCharacters) {
    Start("{}");
    // These fields are filled to their full size with no room left: 15 characters in 30 bytes and
    // 5 in 10. Each reads back one character short, so the name gives its first 14 characters and
    // the lot its first 4.
    SetMachineValue("A-Name", platform::REG_SZ,
                    platform::RegTextBytes("FIFTEENCHARSXYZ", false));                   // 30 bytes
    SetMachineValue("A-Lot", platform::REG_SZ, platform::RegTextBytes("ABCDE", false));  // 10 bytes
    SetMachineValue("A-Capacity", platform::REG_DWORD, platform::RegDwordBytes(10));
    SetMachineValue("A-ID", platform::REG_QWORD, platform::RegQwordBytes(20));
    GetBatteryInfoFromReg(&ctx_, 0);
    EXPECT_EQ(ctx_.pcInfo.Battery[0].batteryName, "FIFTEENCHARSXY");
    EXPECT_EQ(ctx_.pcInfo.Battery[0].batteryLot, "ABCD");
}

}  // namespace
