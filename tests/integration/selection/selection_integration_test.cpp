// The conditions that look at the machine: files below the system root, device records and the
// uninstall list in the machine hive, the pre-install version file, and the stored close state
// of another notice through the real platform daemon.
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/machine/versions/install_check.h"
#include "client/selection/version_conditions.h"
#include "client/state/state_store.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "tests/support/device_fixture.h"
#include "tests/support/platform_daemon.h"
#include "tests/support/selection_fixture.h"

namespace {

using selection_test::SelectionFixture;
using tavrin::RSS_ITEM;

// Local time of a calendar moment, as the file conditions read it.
std::time_t LocalTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    // With tm_isdst set to -1, mktime itself decides whether summer time applies, so the result
    // matches a local calendar moment.
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

class FileConditions : public SelectionFixture {
  protected:
    // A file below the system root with the given last-write time.
    void AddFile(const std::string& path, std::time_t written) {
        // The path is taken relative to the system root. Parent folders are made, a single byte is
        // written, and then both times are set.
        const auto full = platform::SysrootPath(path);
        std::filesystem::create_directories(full.parent_path());
        std::ofstream(full) << "x";
        // The first entry is the access time and the second the last-write time; both are set to
        // the same second.
        const timespec times[2] = {{written, 0}, {written, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, full.c_str(), times, 0), 0);
    }
    // The three vectors are parallel: index i of each describes one condition, so all three must
    // grow together.
    static void AddCondition(RSS_ITEM& item, const std::string& path, const std::string& date,
                             std::optional<std::string> options = std::nullopt) {
        item.ppszFileNames.push_back(path);
        item.ppszFileDates.push_back(date);
        item.ppszFileOptions.push_back(std::move(options));
    }
};

struct FileCase {
    const char* name;
    std::vector<std::tuple<const char*, const char*, std::optional<std::string>>> conditions;
    bool applies;
};

TEST_F(FileConditions, Table) {
    // Three files around 2020/1/1 00:00 local time: one second before, one second after and
    // exactly at midnight.
    AddFile("opt/orvanta/old.sys", LocalTime(2019, 12, 31, 23, 59, 59));  // before 2020/1/1
    AddFile("opt/orvanta/new.sys", LocalTime(2020, 1, 1, 0, 0, 1));
    AddFile("opt/orvanta/midnight.sys", LocalTime(2020, 1, 1));
    // As the rows show, a file found nowhere or a malformed date skips its condition. An older
    // file holds; a newer one holds only with e or E; an equal time never holds; years before 1900
    // read as the earliest time. The item applies when every condition is skipped or at least one
    // holds.
    const FileCase cases[] = {
        {"first missing, second older",
         {{"/opt/orvanta/none.sys", "2020/1/1", {}}, {"/opt/orvanta/old.sys", "2020/1/1", {}}},
         true},
        {"both missing",
         {{"/opt/orvanta/none.sys", "2020/1/1", {}}, {"/opt/none/x", "2020/1/1", {}}},
         true},
        {"both newer",
         {{"/opt/orvanta/new.sys", "2020/1/1", {}}, {"/opt/orvanta/new.sys", "2019/6/1", {}}},
         false},
        {"both newer, e on one",
         {{"/opt/orvanta/new.sys", "2020/1/1", {}}, {"/opt/orvanta/new.sys", "2019/6/1", "e"}},
         true},
        {"newer with E", {{"/opt/orvanta/new.sys", "2020/1/1", "xE"}}, true},
        {"exactly at midnight", {{"/opt/orvanta/midnight.sys", "2020/1/1", {}}}, false},
        {"exactly at midnight with e", {{"/opt/orvanta/midnight.sys", "2020/1/1", "e"}}, false},
        {"a year before 1900 is the earliest time",
         {{"/opt/orvanta/old.sys", "1899/12/31", {}}},
         false},
        {"earliest time with e", {{"/opt/orvanta/old.sys", "1800/1/1", "e"}}, true},
        {"date without three numbers is skipped", {{"/opt/orvanta/new.sys", "2020/1", {}}}, true},
        {"month out of range is skipped", {{"/opt/orvanta/new.sys", "2020/13/1", {}}}, true},
        {"day out of range is skipped", {{"/opt/orvanta/new.sys", "2020/1/32", {}}}, true},
        {"blanks before numbers", {{"/opt/orvanta/old.sys", " 2020/ 1/ 1", {}}}, true},
        {"relative path below the root", {{"opt/orvanta/old.sys", "2020/1/1", {}}}, true},
        {"dot-dot stays below the root", {{"/../../opt/orvanta/new.sys", "2020/1/1", {}}}, false},
    };
    for (const auto& c : cases) {
        // A fresh item for each row, so no conditions carry over from the previous row.
        RSS_ITEM item = Item(1);
        for (const auto& [path, date, options] : c.conditions)
            AddCondition(item, path, date, options);
        EXPECT_EQ(Applies(item), c.applies) << c.name;
    }
}

TEST_F(FileConditions, AWildcardTakesTheFirstNameThatMatches) {
    AddFile("opt/drv/b-older.sys", LocalTime(2019, 1, 1));
    AddFile("opt/drv/a-newer.sys", LocalTime(2021, 1, 1));
    AddFile("opt/drv/c-older.inf", LocalTime(2019, 1, 1));
    RSS_ITEM item = Item(1);
    AddCondition(item, "/opt/drv/*.sys", "2020/1/1");
    EXPECT_FALSE(Applies(item));  // a-newer.sys comes first
    RSS_ITEM single = Item(2);
    // Both names that match the pattern are older than the date, so whichever is taken holds.
    AddCondition(single, "/opt/drv/?-older.*", "2020/1/1");
    EXPECT_TRUE(Applies(single));
    RSS_ITEM none = Item(3);
    // A pattern that matches nothing skips the condition, so the item applies.
    AddCondition(none, "/opt/drv/*.txt", "2000/1/1");
    EXPECT_TRUE(Applies(none));  // found nowhere
}

TEST_F(FileConditions, PathsAreLinuxPathsBelowTheSystemRoot) {
    // Leading slashes, "." and ".." are resolved against the system root and never climb above it;
    // an empty path yields no path.
    EXPECT_EQ(tavrin::ConditionFilePath("/usr/lib/x.so"), platform::SysrootPath("usr/lib/x.so"));
    EXPECT_EQ(tavrin::ConditionFilePath("../../etc/passwd"), platform::SysrootPath("etc/passwd"));
    EXPECT_EQ(tavrin::ConditionFilePath("/a/./b/../c"), platform::SysrootPath("a/c"));
    EXPECT_FALSE(tavrin::ConditionFilePath(""));
}

class DriverConditions : public SelectionFixture {
  protected:
    void SetUp() override {
        SelectionFixture::SetUp();
        // One device record with this name and an installed version of 6.1.12.305.
        versions_test::AddDevice({"PCI\\VEN_8086&DEV_1E03\\3&1", "Orvanta Storage Controller",
                                  std::nullopt, "{4d36e97d-e325-11ce-bfc1-08002be10318}\\0002",
                                  versions_test::TextValue("6.1.12.305")});
    }
};

struct DriverCase {
    const char* name;
    std::vector<std::tuple<const char*, const char*, std::optional<std::string>>> conditions;
    bool applies;
};

TEST_F(DriverConditions, Table) {
    const char* dev = "Orvanta Storage Controller";
    const DriverCase cases[] = {
        {"installed older", {{dev, "6.1.12.306", {}}}, true},
        {"installed older in a high part", {{dev, "7.0.0.0", {}}}, true},
        {"installed newer", {{dev, "6.1.12.304", {}}}, false},
        {"installed newer with e", {{dev, "6.1.12.304", "e"}}, true},
        {"equal with e", {{dev, "6.1.12.305", "E"}}, false},
        {"device found nowhere", {{"No Such Device", "1.0.0.0", {}}}, true},
        {"missing and newer", {{"No Such Device", "1.0.0.0", {}}, {dev, "6.0.0.0", {}}}, false},
        {"part beyond 16 bits is skipped", {{dev, "6.1.70000.0", {}}}, true},
        {"three parts are skipped", {{dev, "6.1.12", {}}}, true},
    };
    for (const auto& c : cases) {
        RSS_ITEM item = Item(1);
        for (const auto& [name, version, options] : c.conditions) {
            item.ppszDriverNames.push_back(name);
            item.ppszDriverVersions.push_back(version);
            item.ppszDriverOptions.push_back(options);
        }
        EXPECT_EQ(Applies(item), c.applies) << c.name;
    }
}

TEST_F(DriverConditions, VersionKindsAreTriedInOrderUntilOneHolds) {
    // Driver, BIOS and EC versions are checked in turn; adding a holding EC condition makes the
    // item apply even though the earlier two do not hold.
    RSS_ITEM item = Item(1);
    item.ppszDriverNames.push_back("Orvanta Storage Controller");
    item.ppszDriverVersions.push_back("6.0.0.0");  // newer: does not hold
    item.ppszDriverOptions.push_back(std::nullopt);
    item.pszBiosVersion = "V2.00L10";  // equal: does not hold
    EXPECT_FALSE(Applies(item));
    item.pszEcVersion = "V9.00L00";  // the installed EC is older
    EXPECT_TRUE(Applies(item));
}

class MachineConditions : public SelectionFixture {
  protected:
    static void WriteVersionDoc(const std::string& content) {
        const auto path = platform::VersionDocPath();
        std::filesystem::create_directories(path.parent_path());
        // Binary mode keeps the "\r\n" exactly as written.
        std::ofstream(path, std::ios::binary) << content;
    }
};

TEST_F(MachineConditions, PreinstallVersionList) {
    RSS_ITEM item = Item(1);
    // A comma-separated list; it matches when the version file names one of its entries, and the
    // log names the entry that matched.
    item.pszPrein = "V1.00L10,V1.00L20";
    EXPECT_FALSE(Applies(item));  // no version file
    EXPECT_TRUE(Logged("Prein is not matched. (V1.00L10,V1.00L20)"));

    WriteVersionDoc("V1.00L20\r\n");
    EXPECT_TRUE(Applies(item));
    EXPECT_TRUE(Logged("Prein is matched. (V1.00L20)"));
    EXPECT_FALSE(Logged("Prein is matched. (V1.00L10)"));

    // Neither V1.00L10, the empty entry nor "junk" is in the file, so nothing matches.
    item.pszPrein = "V1.00L10,,junk";
    EXPECT_FALSE(Applies(item));
    EXPECT_TRUE(Logged("Prein is not matched. (V1.00L10,,junk)"));
}

TEST_F(MachineConditions, InstalledSoftware) {
    RSS_ITEM item = Item(1);
    item.pszInstallCheck = "{0A1B2C3D-1111-2222-3333-444455556666}";
    EXPECT_FALSE(Applies(item));
    platform::RegKey key;
    // The item applies once this key exists in the machine hive.
    ASSERT_EQ(platform::RegCreateKey(platform::Hive::LocalMachine,
                                     std::string(tavrin::kUninstallKey) + *item.pszInstallCheck,
                                     platform::RegAccess::All, key),
              platform::ERROR_SUCCESS);
    EXPECT_TRUE(Applies(item));
}

TEST_F(MachineConditions, OnLinuxAWindowsConditionNeverHolds) {
    RSS_ITEM item = Item(1);
    item.pszOS = "S";
    EXPECT_FALSE(Applies(item));
    EXPECT_TRUE(Logged("OS is not matched."));
}

class ClosedItemCondition : public SelectionFixture {
  protected:
    void SetUp() override {
        SelectionFixture::SetUp();
        // Starts the platform daemon with an empty JSON configuration and opens MiscCommon, which
        // SetStateFlagsToReg needs to store close values.
        daemon_ = std::make_unique<orvanta::test::PlatformDaemon>(env_, "{}");
        ASSERT_TRUE(daemon_->started()) << daemon_->Log();
        ctx_.pMiscCommon = std::make_unique<MiscCommon::CMiscCommon>();
        ASSERT_EQ(ctx_.pMiscCommon->Open(), MiscCommon::MISC_SUCCESS)
            << ctx_.pMiscCommon->LastErrorText();
    }
    void StoreClose(std::uint32_t caseId, std::uint32_t id, std::uint32_t close) {
        RSS_ITEM item = Item(id, caseId);
        item.dwClose = close;
        // pCurrentItem points at a local item only for this call and is cleared right after, so
        // ctx_ never keeps a pointer past the item's scope.
        ctx_.pCurrentItem = &item;
        tavrin::SetStateFlagsToReg(&ctx_);
        ctx_.pCurrentItem = nullptr;
    }
    std::unique_ptr<orvanta::test::PlatformDaemon> daemon_;
};

TEST_F(ClosedItemCondition, TheOtherItemsStoredCloseValueOfTheSameCaseDecides) {
    StoreClose(12, 1, 1);
    StoreClose(13, 5, 2);
    struct Case {
        std::int32_t closedId, state;
        bool applies;
    } cases[] = {
        {1, 1, true}, {1, 0, false}, {5, 2, false},  // item 5 belongs to another case: read as 0
        {5, 0, true}, {9, 0, true},                  // nothing stored
    };
    for (const auto& c : cases) {
        RSS_ITEM item = Item(2, 12);
        item.dwClosedItemId = c.closedId;
        item.dwClosedItemState = c.state;
        EXPECT_EQ(Applies(item), c.applies) << c.closedId << "/" << c.state;
    }
}

}  // namespace
