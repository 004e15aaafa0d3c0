// The notice state kept through the real platform daemon, also while another user floods the
// daemon with the writes a client may make.
#include <gtest/gtest.h>

#include <functional>

#include "client/machine/channel/misc_common.h"
#include "client/state/state_store.h"
#include "contract/channel/client_writes.h"
#include "tests/support/machine_fixture.h"

namespace {

using namespace tavrin;
using MiscCommon::CMiscCommon;
using MiscCommon::MISC_SUCCESS;

constexpr char kProduct[] = "Software\\Orvanta\\Tavrin\\";
constexpr std::uint64_t kHiveBound = 16u << 20;

// Runs flood as the user "nobody" on a channel of its own; the child's exit code (0 when flood
// held, 90s when it could not start).
int AsNobody(const std::function<int(CMiscCommon&)>& flood) {
    return orvanta::test::WaitChild(orvanta::test::ForkChild([&] {
        if (!orvanta::test::DropToNobody())
            return 90;
        CMiscCommon channel;
        if (channel.Open() != MISC_SUCCESS)
            return 91;
        return flood(channel);
    }));
}

std::uint32_t SetText(CMiscCommon& channel, const std::string& key, std::size_t bytes) {
    const std::vector<std::uint8_t> text(bytes, 'x');
    return channel.SetRegistry(key.c_str(), "PreviousInfo", platform::REG_SZ, text.data(),
                               static_cast<std::uint32_t>(text.size()));
}

std::uint64_t HiveBytes() {
    platform::RegKey root;
    std::uint64_t bytes = 0;
    EXPECT_EQ(
        platform::RegOpenKey(platform::Hive::LocalMachine, "", platform::RegAccess::Read, root),
        platform::ERROR_SUCCESS);
    EXPECT_EQ(root.HiveBytesInUse(bytes), platform::ERROR_SUCCESS);
    return bytes;
}

class StateStore : public orvanta::test::MachineFixture {
  protected:
    RSS_ITEM Item(std::uint32_t caseId, std::uint32_t id) {
        RSS_ITEM item;
        item.dwCaseId = caseId;
        item.dwId = id;
        return item;
    }
    void Save(RSS_ITEM& item) {
        ctx_.pCurrentItem = &item;
        SetStateFlagsToReg(&ctx_);
        ctx_.pCurrentItem = nullptr;
    }
    RSS_ITEM Load(std::uint32_t caseId, std::uint32_t id) {
        RSS_ITEM item = Item(caseId, id);
        GetStateFlagsFromReg(&ctx_, &item);
        return item;
    }
    bool KeyExists(const std::string& path) {
        platform::RegKey key;
        return platform::RegOpenKey(platform::Hive::LocalMachine, path, platform::RegAccess::Read,
                                    key) == platform::ERROR_SUCCESS;
    }
};

TEST_F(StateStore, ANoticeNeverActedUponReadsAsZeroWithFourFailures) {
    Start("{}");
    const RSS_ITEM item = Load(12, 3);
    EXPECT_EQ(item.dwRead, 0u);
    EXPECT_EQ(item.dwClose, 0u);
    EXPECT_EQ(item.dwSendAgreement, 0u);
    EXPECT_FALSE(item.pszPreviousInfo);
    for (const char* line :
         {"get read failed", "get close failed", "get agreement failed", "get previousInfo failed"})
        EXPECT_TRUE(Logged(line)) << line;
    // Pack A has no identifier: the battery part of the key is "0".
    EXPECT_TRUE(Logged("batteryKey: Software\\Orvanta\\Tavrin\\12\\3\\0")) << LogText();
    EXPECT_FALSE(KeyExists("Software\\Orvanta\\Tavrin\\12"));  // reading creates nothing
}

TEST_F(StateStore, CaseValuesAreSharedAndItemValuesAreNot) {
    Start("{}");
    ctx_.pcInfo.Battery[0].batteryId = 14072300513ull;
    RSS_ITEM first = Item(12, 1);
    first.dwRead = 1;
    first.dwSendAgreement = 1;
    Save(first);
    RSS_ITEM second = Load(12, 2);
    EXPECT_EQ(second.dwSendAgreement, 1u);
    EXPECT_EQ(second.dwRead, 0u);
    second.dwClose = 1;
    Save(second);
    EXPECT_EQ(Load(12, 1).dwClose, 0u);
    EXPECT_EQ(Load(12, 2).dwClose, 1u);
    EXPECT_TRUE(KeyExists("Software\\Orvanta\\Tavrin\\12\\2\\14072300513"));
    // An item without "PreviousInfo" does not create it.
    EXPECT_FALSE(Load(12, 1).pszPreviousInfo);
}

TEST_F(StateStore, AnotherPackInSlotAShowsAFinishedNoticeAgain) {
    Start("{}");
    ctx_.pcInfo.Battery[0].batteryId = 14072300513ull;
    RSS_ITEM item = Item(40, 7);
    item.dwRead = 1;
    item.dwClose = 1;
    item.dwSendAgreement = 2;
    item.pszPreviousInfo = "model=AB-12CDE;lot=3K1X";
    Save(item);
    EXPECT_EQ(Load(40, 7).pszPreviousInfo, "model=AB-12CDE;lot=3K1X");

    ctx_.pcInfo.Battery[0].batteryId = 15010100001ull;  // a new pack A
    const RSS_ITEM again = Load(40, 7);
    EXPECT_EQ(again.dwClose, 0u);
    EXPECT_EQ(again.dwRead, 0u);
    EXPECT_EQ(again.dwSendAgreement, 2u);
    EXPECT_EQ(again.pszPreviousInfo, "model=AB-12CDE;lot=3K1X");
}

TEST_F(StateStore, AFailingCaseKeyCreationWritesNothing) {
    Start(R"({"faults": {"failingKeyCreations": ["software\\orvanta\\tavrin\\77"]}})");
    RSS_ITEM item = Item(77, 1);
    item.dwRead = 1;
    item.dwSendAgreement = 1;
    Save(item);
    EXPECT_NE(LogText().find("CreateKey caseKey "), std::string::npos) << LogText();
    EXPECT_FALSE(Logged("set read failed"));
    EXPECT_FALSE(KeyExists("Software\\Orvanta\\Tavrin\\77"));
    EXPECT_EQ(Load(77, 1).dwRead, 0u);
}

TEST_F(StateStore, WrongTypesCountAsMissingAndNoCurrentItemDoesNothing) {
    Start("{}");
    SetMachineValue("x", platform::REG_DWORD, platform::RegDwordBytes(0));  // makes the product key
    platform::RegKey key;
    ASSERT_EQ(
        platform::RegCreateKey(platform::Hive::LocalMachine, "Software\\Orvanta\\Tavrin\\5\\6\\0",
                               platform::RegAccess::All, key),
        platform::ERROR_SUCCESS);
    ASSERT_EQ(key.SetValue("read", platform::REG_SZ, platform::RegTextBytes("1")),
              platform::ERROR_SUCCESS);
    RSS_ITEM item = Item(5, 6);
    item.dwRead = 9;
    GetStateFlagsFromReg(&ctx_, &item);
    EXPECT_EQ(item.dwRead, 9u);  // left as it was
    EXPECT_TRUE(Logged("get read failed"));
    ctx_.pCurrentItem = nullptr;
    const std::size_t before = LogText().size();
    SetStateFlagsToReg(&ctx_);
    const std::string after = LogText().substr(before);
    EXPECT_NE(after.find("SetStateFlagsToReg entered"), std::string::npos);
    EXPECT_EQ(after.find("batteryKey"), std::string::npos);
}

// What a user did to grow the root-owned hive: text values as long as a request may carry, at
// ever new cases. Such text is refused, text as long as the client reads back is taken, and the
// client's own state is written as before.
TEST_F(StateStore, AFloodOfLongTextIsRefusedAndTheClientStillWritesItsState) {
    Start("{}");
    env_.OpenToOtherUsers();
    EXPECT_EQ(
        AsNobody([](CMiscCommon& channel) {
            for (int c = 1; c <= 8; ++c)
                if (SetText(channel, kProduct + std::to_string(1000 + c), 1000000) == MISC_SUCCESS)
                    return 1;
            if (SetText(channel, kProduct + std::string("2000"),
                        tavrin::channel::kMaxClientTextBytes) != MISC_SUCCESS)
                return 2;
            if (SetText(channel, kProduct + std::string("2001"),
                        tavrin::channel::kMaxClientTextBytes + 2) == MISC_SUCCESS)
                return 3;
            return 0;
        }),
        0);
    EXPECT_LT(HiveBytes(), 1u << 20);
    EXPECT_NE(daemon_->Log().find("bytes of text, more than the 4100 a client writes"),
              std::string::npos)
        << daemon_->Log();

    RSS_ITEM item = Item(7, 1);
    item.dwRead = 1;
    item.pszPreviousInfo = "model=AB-12CDE";
    Save(item);
    const RSS_ITEM again = Load(7, 1);
    EXPECT_EQ(again.dwRead, 1u);
    EXPECT_EQ(again.pszPreviousInfo, "model=AB-12CDE");
}

// Keys and bytes a user can add through allowed writes stop at their bounds with
// ERROR_DISK_FULL; a client whose keys exist still writes its values in their place.
TEST_F(StateStore, KeysAndHiveStopAtTheirBoundsWithDiskFull) {
    Start("{}");
    env_.OpenToOtherUsers();
    RSS_ITEM mine = Item(7, 1);
    Save(mine);  // the client's keys, made before the flood
    EXPECT_EQ(AsNobody([](CMiscCommon& channel) {
                  // Three keys a call: far more than the bound allows.
                  for (int c = 1; c <= 2000; ++c) {
                      const std::string key = kProduct + std::to_string(100000 + c) + "\\1\\1";
                      if (channel.CreateRegKey(key.c_str()) != MISC_SUCCESS)
                          return platform::GetLastError() == platform::ERROR_DISK_FULL ? 0 : 1;
                  }
                  return 2;
              }),
              0);
    platform::RegKey product;
    ASSERT_EQ(platform::RegOpenKey(platform::Hive::LocalMachine, "Software\\Orvanta\\Tavrin",
                                   platform::RegAccess::Read, product),
              platform::ERROR_SUCCESS);
    std::uint64_t keys = 0;
    ASSERT_EQ(product.CountKeysBelow(100000, keys), platform::ERROR_SUCCESS);
    EXPECT_LE(keys, 4096u);
    EXPECT_GE(keys, 4094u);
    EXPECT_NE(daemon_->Log().find("the most clients may make is 4096"), std::string::npos)
        << daemon_->Log();

    // The hive nearly full with what an administrator keeps elsewhere in it.
    platform::RegKey filler;
    ASSERT_EQ(platform::RegCreateKey(platform::Hive::LocalMachine, "Software\\Filler",
                                     platform::RegAccess::All, filler),
              platform::ERROR_SUCCESS);
    ASSERT_EQ(filler.SetValue("Data", platform::REG_BINARY,
                              std::vector<std::uint8_t>(kHiveBound - HiveBytes() - 200000, 1)),
              platform::ERROR_SUCCESS);
    EXPECT_EQ(
        AsNobody([](CMiscCommon& channel) {
            for (int c = 1; c <= 1000; ++c)
                if (SetText(channel, kProduct + std::to_string(100000 + c), 4000) != MISC_SUCCESS)
                    return c > 1 && platform::GetLastError() == platform::ERROR_DISK_FULL ? 0 : 1;
            return 2;
        }),
        0);
    EXPECT_LE(HiveBytes(), kHiveBound);
    EXPECT_NE(daemon_->Log().find("may not grow past 16777216"), std::string::npos)
        << daemon_->Log();

    mine.dwRead = 1;
    Save(mine);
    EXPECT_EQ(Load(7, 1).dwRead, 1u);
}

}  // namespace
