/*
 * Checks InstallCheckGUID, which appends the given name to kUninstallKey, logs the path and
 * reports whether that key exists. A miss also logs "Unmatched", and a path longer than
 * kMaxUninstallPathChars is refused before any lookup.
 */
#include "client/machine/versions/install_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/registry.h"
#include "tests/support/versions_test_support.h"

namespace tavrin {
namespace {

using orvanta::test::TestEnv;
using versions_test::LogCapture;

constexpr char kGuid[] = "{90140000-0011-0000-0000-0000000FF1CE}";

// Creates an empty key; its existence alone makes the program count as installed.
void Install(const std::string& name) {
    platform::RegKey key;
    ASSERT_EQ(platform::RegCreateKey(platform::Hive::LocalMachine, kUninstallKey + name,
                                     platform::RegAccess::All, key),
              platform::ERROR_SUCCESS);
}

TEST(InstallCheckGUID, RegisteredProgramTable) {
    TestEnv env;
    Install(kGuid);
    Install(std::string(kGuid) + "\\Sub");
    Install("Orvanta Tools");
    struct Row {
        std::string guid;
        bool installed;
    };
    // The lower-case GUID matches the key created in upper case, so the lookup ignores case.
    const std::vector<Row> rows = {
        {kGuid, true},
        {"{90140000-0011-0000-0000-0000000ff1ce}", true},
        {"Orvanta Tools", true},
        {"{00000000-0000-0000-0000-000000000000}", false},
        {"Orvanta", false},
        // One key name only: not a path below another program, not the list itself.
        {std::string(kGuid) + "\\Sub", false},
        {"", false},
        {"\\", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.guid);
        LogCapture log;
        EXPECT_EQ(InstallCheckGUID(row.guid), row.installed);
        // The first log line always shows the full key path in parentheses, even for the empty
        // name.
        std::vector<std::string> expected = {"InstallCheckGUID: (" + std::string(kUninstallKey) +
                                             row.guid + ")"};
        if (!row.installed)
            expected.push_back("Unmatched");
        EXPECT_EQ(log.Messages(), expected);
    }
}

TEST(InstallCheckGUID, KeyPathLimit) {
    TestEnv env;
    // The name that exactly fills the room after the prefix is accepted, and one more character is
    // refused.
    const std::size_t room = kMaxUninstallPathChars - std::string(kUninstallKey).size();
    const std::string longest(room, 'g');
    Install(longest);
    EXPECT_TRUE(InstallCheckGUID(longest));
    LogCapture log;
    EXPECT_FALSE(InstallCheckGUID(longest + "g"));
    // Measured in UTF-16 units: one character outside the basic plane takes two.
    EXPECT_FALSE(InstallCheckGUID(longest.substr(1) + "\xF0\x9F\x98\x80"));
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{"InstallCheckGUID: key path too long",
                                                        "InstallCheckGUID: key path too long"}));
}

TEST(InstallCheckGUID, MachineWithoutHive) {
    TestEnv env;
    // With no hive at all, the answer is simply false.
    EXPECT_FALSE(InstallCheckGUID(kGuid));
}

}  // namespace
}  // namespace tavrin
