// Gathering the machine's data from the real platform daemon.
#include <gtest/gtest.h>

#include "client/core/context_adapters.h"
#include "client/machine/machine_data/misc.h"
#include "tests/support/machine_fixture.h"

namespace {

using namespace tavrin;
using MiscCommon::MISC_SUCCESS;

// Each test either calls Start with a daemon profile or builds its own daemon, and reads the
// results through ctx_ or a context of its own.
class MachineData : public orvanta::test::MachineFixture {};

// An H8 machine with pack A present (made 23 July 2014, serial 513) and pack B absent.
std::string H8Profile(const std::string& identity, const std::string& extra = "") {
    // The identity is spliced in as raw JSON, and extra goes in before the closing brace, so it
    // must begin with a comma. Pack A's ID is expected as 14072300513: the year as 14, month 07,
    // day 23, then serial 513 padded to 00513.
    return R"({"ecType": 3, "h8Version": "0213014200", "identity": )" + identity + R"(,
        "batteries": [{"serial": 513, "year": 2014, "month": 7, "day": 23, "name": "PA5024U", "lot": "3K1X"},
                      {"present": false}])" +
           extra + "}";
}
// The tests expect model "AB-12CDE", serial "9QZXW00007", and BIOS version 1, 20, 'A' from this
// identity.
const char* kIdentity =
    R"({"model": "AB12CDE", "serialPrefix": "9QZXW", "serialNumber": 7, "bios": "0120004100"})";

// The short and long forms share their first 11 characters and differ only in the tail. The
// returned text therefore shows which source answered.
TEST_F(MachineData, ModelNumberFieldsAndTheLongForm) {
    Start(H8Profile(R"({"model": "AB12CDEFGHIJ", "longModel": "AB12CDEFGHIKLMN"})"));
    auto& channel = *ctx_.pMiscCommon;
    std::vector<std::uint8_t> buffer(100, 0);
    const struct {
        std::uint32_t capacity;
        std::uint32_t result;
        std::uint32_t length;
        const char* text;
    } cases[] = {
        {19, MISC_SUCCESS, 12, "AB12CDEFGHIJ"},       // too small for the long form: the short one
        {100, MISC_SUCCESS, 15, "AB12CDEFGHIKLMN"},   // 11 bytes at 40 and 4 from 96
        {5, MiscCommon::MISC_OUT_OF_MEMORY, 12, ""},  // the needed size comes back
    };
    for (const auto& c : cases) {
        // The buffer is zeroed each pass, so the text read stops where the call stopped writing.
        // In the failing case, an empty string shows that nothing was written.
        std::fill(buffer.begin(), buffer.end(), 0);
        // length is in and out: it carries the capacity in and the written or needed length out.
        std::uint32_t length = c.capacity;
        EXPECT_EQ(channel.GetModelNumber(1, buffer.data(), &length), c.result) << c.capacity;
        EXPECT_EQ(length, c.length) << c.capacity;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data())), c.text) << c.capacity;
    }
    // A null buffer works as a size query. It returns the same code as a buffer that is too small,
    // along with the short form's 12.
    std::uint32_t length = 0;
    EXPECT_EQ(channel.GetModelNumber(1, nullptr, &length),
              MiscCommon::MISC_OUT_OF_MEMORY);  // size query
    EXPECT_EQ(length, 12u);
    // A missing length pointer is rejected before anything is read.
    EXPECT_EQ(channel.GetModelNumber(1, buffer.data(), nullptr), MiscCommon::MISC_INVALID_ARGUMENT);
    length = 8;
    // Index 7 is rejected, while index 2 succeeds with a capacity of 8 and reports a length of 8.
    EXPECT_EQ(channel.GetModelNumber(7, buffer.data(), &length), MiscCommon::MISC_INVALID_ARGUMENT);
    EXPECT_EQ(channel.GetModelNumber(2, buffer.data(), &length), MISC_SUCCESS);
    EXPECT_EQ(length, 8u);
}

TEST_F(MachineData, LongModelLengthOutsideItsRangeFailsTheGathering) {
    // The long form's length of 20 is outside its allowed range. Both the direct call and the
    // whole gathering fail, and the log line carries 2.
    Start(H8Profile(R"({"model": "AB12CDEFGHIJ", "longLength": 20})"));
    std::uint8_t buffer[100];
    std::uint32_t length = 100;
    EXPECT_EQ(ctx_.pMiscCommon->GetModelNumber(1, buffer, &length), MiscCommon::MISC_FAILED);
    EXPECT_FALSE(tavrin::GetPcInfo(&ctx_));
    EXPECT_TRUE(Logged("CMisc::GetModelNumber(Model) failed (2)")) << LogText();
}

TEST_F(MachineData, H8MachineWithPackAPresentAndPackBFromTheCache) {
    // Only pack A gets a power-supply entry. Its energy_full_design of 44000000 becomes a capacity
    // of 44000, divided by 1000.
    AddBattery("BAT0", "energy_full_design", "44000000");
    // What an earlier run cached for pack B.
    SetMachineValue("B-Name", platform::REG_SZ, platform::RegTextBytes("OLDPACK"));
    SetMachineValue("B-Lot", platform::REG_SZ, platform::RegTextBytes("9Z"));
    SetMachineValue("B-Capacity", platform::REG_DWORD, platform::RegDwordBytes(3000));
    SetMachineValue("B-ID", platform::REG_QWORD, platform::RegQwordBytes(13010100042ull));
    Start(H8Profile(kIdentity));

    ASSERT_TRUE(tavrin::GetPcInfo(&ctx_)) << LogText();
    const PC_INFO& pc = ctx_.pcInfo;
    // The model gets a hyphen after its first two characters, and the serial number 7 is padded to
    // five digits after the prefix.
    EXPECT_EQ(pc.szModel, "AB-12CDE");
    EXPECT_EQ(pc.szSerialNo, "9QZXW00007");
    EXPECT_EQ(pc.EcType, 3);
    EXPECT_EQ(pc.BiosVersion.Major, 1u);
    EXPECT_EQ(pc.BiosVersion.Minor, 20u);
    EXPECT_EQ(pc.BiosVersion.Letter, 'A');
    EXPECT_EQ(pc.EcVersion.Major, 2u);
    EXPECT_EQ(pc.EcVersion.Minor, 13u);
    EXPECT_EQ(pc.EcVersion.Letter, 'B');

    const BATTERY_INFO& a = pc.Battery[0];
    EXPECT_TRUE(a.bPresent);
    EXPECT_EQ(a.batteryId, 14072300513ull);
    EXPECT_EQ(a.batteryName, "PA5024U");
    EXPECT_EQ(a.batteryLot, "3K1X");
    EXPECT_EQ(a.batteryCapacity, 44000u);

    // Pack B is absent, so its name, ID and capacity are the cached B- values, and it stays marked
    // absent.
    const BATTERY_INFO& b = pc.Battery[1];
    EXPECT_FALSE(b.bPresent);
    EXPECT_EQ(b.batteryName, "OLDPACK");
    EXPECT_EQ(b.batteryId, 13010100042ull);
    EXPECT_EQ(b.batteryCapacity, 3000u);

    // Pack A went to the cache through the driver, in its stored forms; pack B was not written.
    EXPECT_EQ(MachineValue("A-ID")->data, platform::RegQwordBytes(14072300513ull));
    // A pack read from the daemon is written back in padded form: a 30-byte name and a 10-byte
    // lot.
    auto name = platform::RegTextBytes("PA5024U", false);
    name.resize(30, 0);
    EXPECT_EQ(MachineValue("A-Name")->data, name);
    EXPECT_EQ(MachineValue("A-Lot")->data.size(), 10u);
    EXPECT_EQ(MachineValue("B-Name")->data, platform::RegTextBytes("OLDPACK"));
    EXPECT_TRUE(Logged("Model = AB-12CDE"));
    EXPECT_TRUE(Logged("Serial No = 9QZXW00007"));
    EXPECT_TRUE(Logged("GetBatteryInfoFromReg entered batt:1"));
    EXPECT_FALSE(Logged("SetBatteryInfoToReg entered batt:1"));
}

// Each case builds its own environment, daemon and context, and opens the channel before
// gathering. An already hyphenated model stays as it is, and "AB" becomes "AB-". A serial of seven
// digits is kept whole, while 42 is padded to 00042.
TEST_F(MachineData, ModelAndSerialTextForms) {
    const struct {
        const char* identity;
        const char* model;
        const char* serial;
    } cases[] = {
        {R"({"model": "AB-12CDE", "serialPrefix": "9QZXW", "serialNumber": 1234567})", "AB-12CDE",
         "9QZXW1234567"},
        {R"({"model": "AB", "serialPrefix": "X1", "serialNumber": 42})", "AB-", "X100042"},
    };
    for (const auto& c : cases) {
        orvanta::test::TestEnv env;
        orvanta::test::PlatformDaemon daemon(env, H8Profile(c.identity));
        ASSERT_TRUE(daemon.started());
        APP_CONTEXT ctx;
        ctx.pMiscCommon = std::make_unique<MiscCommon::CMiscCommon>();
        ASSERT_EQ(ctx.pMiscCommon->Open(), MISC_SUCCESS);
        ASSERT_TRUE(tavrin::GetPcInfo(&ctx));
        EXPECT_EQ(ctx.pcInfo.szModel, c.model);
        EXPECT_EQ(ctx.pcInfo.szSerialNo, c.serial);
    }
}

TEST_F(MachineData, FailedControllerKindTakesTheM306KPathWithoutTheHighRegisters) {
    // Register 0xFF reads 0, so 0xFB and 0xFA must not be read: their reads would fail.
    Start(R"({"ecType": 3, "identity": {"model": "AB12CDE", "serialPrefix": "9QZXW"},
              "registers": {"0xFF": 0, "0xFE": 37, "0xFD": 66},
              "batteries": [{"serial": 513, "year": 2014, "month": 7, "day": 23, "name": "M306KPACKNAM"},
                            {"present": false}],
              "faults": {"ecTypeFails": true, "failingRegisters": [251, 250]}})");
    // Success shows that neither failing register was read. The EcVersion fields are expected from
    // registers 0xFE and 0xFD.
    ASSERT_TRUE(tavrin::GetPcInfo(&ctx_)) << LogText();
    EXPECT_EQ(ctx_.pcInfo.EcType, kEcTypeUnknown);
    EXPECT_EQ(ctx_.pcInfo.EcVersion.Major, 4u);  // 0x42 >> 4
    EXPECT_EQ(ctx_.pcInfo.EcVersion.Minor, 20u);
    EXPECT_EQ(ctx_.pcInfo.EcVersion.Level, 25u);
    const BATTERY_INFO& a = ctx_.pcInfo.Battery[0];
    EXPECT_TRUE(a.bPresent);
    EXPECT_EQ(a.batteryId, 14072300513ull);
    EXPECT_EQ(a.batteryName, "M306KPACKNAM");
    EXPECT_FALSE(ctx_.pcInfo.Battery[1].bPresent);
}

TEST_F(MachineData, FailingControllerRegisterFailsTheGathering) {
    // Here 0xFF is nonzero, so 0xFA is read; its failure fails the whole gathering.
    Start(R"({"ecType": 1, "identity": {"model": "AB12CDE"}, "registers": {"0xFF": 1},
              "faults": {"failingRegisters": [250]}})");
    EXPECT_FALSE(tavrin::GetPcInfo(&ctx_));
    EXPECT_TRUE(Logged("CMisc::ReadEcM306K (0xFA) failed")) << LogText();
}

TEST_F(MachineData, LotStatusAndRelativeCapacity) {
    // Without energy_full_design, the capacity is not replaced. The value of 1234 set below
    // survives the gathering.
    AddBattery("BAT0", "charge_full_design", "4400000");  // relative capacity only
    // The position comes from the profile without extra; because extra is appended at the end, the
    // position is the same. The 13 characters are exactly "lot": "3K1X", which is swapped for a
    // lotStatus of 5, and the lot is then expected to read as "!".
    Start(H8Profile(kIdentity, R"(, "faults": {})")
              .replace(H8Profile(kIdentity).find("\"lot\": \"3K1X\""), 13, "\"lotStatus\": 5"));
    ctx_.pcInfo.Battery[0].batteryCapacity = 1234;  // from an earlier gathering
    ASSERT_TRUE(tavrin::GetPcInfo(&ctx_)) << LogText();
    EXPECT_TRUE(ctx_.pcInfo.Battery[0].bPresent);
    EXPECT_EQ(ctx_.pcInfo.Battery[0].batteryLot, "!");
    EXPECT_EQ(ctx_.pcInfo.Battery[0].batteryCapacity, 1234u);
}

TEST_F(MachineData, OverridesApplyByTheirTypes) {
    // Text overrides are REG_SZ and capacity is REG_DWORD. The ID override is also REG_DWORD here,
    // so the pack keeps the ID it read.
    SetMachineValue("OverrideModel", platform::REG_SZ, platform::RegTextBytes("ZZ-99TEST"));
    SetMachineValue("OverrideB1Name", platform::REG_SZ, platform::RegTextBytes("OVERPACK"));
    SetMachineValue("OverrideB1Cap", platform::REG_DWORD, platform::RegDwordBytes(5000));
    SetMachineValue("OverrideB1ID", platform::REG_DWORD,
                    platform::RegDwordBytes(77));  // wrong type: ignored
    Start(H8Profile(kIdentity));
    ASSERT_TRUE(tavrin::GetPcInfo(&ctx_));
    // The model override is taken verbatim, without the hyphen formatting.
    EXPECT_EQ(ctx_.pcInfo.szModel, "ZZ-99TEST");
    EXPECT_EQ(ctx_.pcInfo.Battery[0].batteryName, "OVERPACK");
    EXPECT_EQ(ctx_.pcInfo.Battery[0].batteryCapacity, 5000u);
    EXPECT_EQ(ctx_.pcInfo.Battery[0].batteryId, 14072300513ull);
    EXPECT_TRUE(Logged("Model **OVERRIDDEN** ZZ-99TEST"));
    EXPECT_TRUE(Logged("Battery 1 capacity ** OVERRIDDEN ** 5000"));

    // Rewritten as REG_QWORD, the same override applies on the next gathering, and the cache then
    // stores it for pack A.
    SetMachineValue("OverrideB1ID", platform::REG_QWORD, platform::RegQwordBytes(99123100001ull));
    ASSERT_TRUE(tavrin::GetPcInfo(&ctx_));
    EXPECT_EQ(ctx_.pcInfo.Battery[0].batteryId, 99123100001ull);  // even though the pack was read
    EXPECT_TRUE(Logged("Battery 1 id ** OVERRIDDEN ** 99123100001"));
    // The overridden data is what the cache keeps for pack A.
    EXPECT_EQ(MachineValue("A-ID")->data, platform::RegQwordBytes(99123100001ull));
}

}  // namespace
