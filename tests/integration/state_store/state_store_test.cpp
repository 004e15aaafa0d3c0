// The notice state kept through the real platform daemon.
#include <gtest/gtest.h>

#include "client/state/state_store.h"
#include "tests/support/machine_fixture.h"

namespace {

using namespace tavrin;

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
    key.SetValue("read", platform::REG_SZ, platform::RegTextBytes("1"));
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

}  // namespace
