/*
 * Checks FsRedirection, which turns WOW64 file system redirection off and back on through a pair
 * of injected functions. SwitchLog supplies those functions, records every call and decides
 * whether disable fails. The version record built by Windows() decides whether the switch exists
 * at all. Disable gets an old value that Revert later hands back to the system. A repeated
 * Disable, or a Revert with nothing to undo, makes no call, and leaving scope with redirection off
 * reverts it. The one-argument constructor, used on this platform, never finds a switch.
 */
#include "client/machine/versions/fs_redirection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/last_error.h"
#include "tests/support/versions_test_support.h"

namespace tavrin {
namespace {

using namespace platform;
using versions_test::LogCapture;

// Builds a version from a bare NT record with no product query; the release and architecture
// checks here need nothing more.
CWinVersion Windows(std::uint32_t major, std::uint32_t minor, std::uint16_t arch) {
    return CWinVersion(versions_test::NtRecord(major, minor, arch), nullptr);
}

// The system's switch as seen from outside: what was called, and how disable answers.
struct SwitchLog {
    bool disableSucceeds = true;
    std::vector<std::string> calls;

    FsRedirectionFunctions Functions() {
        // The disable function writes the old value through its reference. Revert receives that
        // value back and logs it in decimal.
        return FsRedirectionFunctions{[this](std::uintptr_t& oldValue) {
                                          calls.push_back("disable");
                                          if (!disableSucceeds) {
                                              SetLastError(ERROR_ACCESS_DENIED);
                                              return false;
                                          }
                                          // 0x1234 is 4660 in decimal, the value the revert
                                          // entries show.
                                          oldValue = 0x1234;
                                          return true;
                                      },
                                      [this](std::uintptr_t oldValue) {
                                          calls.push_back("revert " + std::to_string(oldValue));
                                          return true;
                                      }};
    }
};

TEST(FsRedirection, OnlyA64BitSystemLaterThanXpHasTheSwitch) {
    struct Row {
        const char* name;
        CWinVersion version;
        bool needed;
    };
    // XP x64 and Server 2003 x64 share release 5.2, yet only the row reporting IA32_ON_WIN64 needs
    // the switch. 2000 on IA64 does not need it.
    const std::vector<Row> rows = {
        {"7 x64", Windows(6, 1, PROCESSOR_ARCHITECTURE_AMD64), true},
        {"10 x64", Windows(10, 0, PROCESSOR_ARCHITECTURE_AMD64), true},
        {"Vista IA64", Windows(6, 0, PROCESSOR_ARCHITECTURE_IA64), true},
        {"7 x86", Windows(6, 1, PROCESSOR_ARCHITECTURE_INTEL), false},
        {"XP x64", Windows(5, 2, PROCESSOR_ARCHITECTURE_AMD64), false},
        {"2000 on 64 bits", Windows(5, 0, PROCESSOR_ARCHITECTURE_IA64), false},
        {"Server 2003 x64", Windows(5, 2, PROCESSOR_ARCHITECTURE_IA32_ON_WIN64), true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(NeedsFsRedirection(row.version), row.needed);
        SwitchLog system;
        FsRedirection fs(row.version, system.Functions(), true);
        EXPECT_EQ(fs.Available(), row.needed);
        EXPECT_EQ(fs.IsWow64(), row.needed);
        EXPECT_EQ(fs.Disable(), row.needed);
        fs.Revert();
        // When the switch is needed, Disable and Revert each reach the system once; otherwise
        // neither does.
        EXPECT_EQ(system.calls.size(), row.needed ? 2u : 0u);
    }
}

TEST(FsRedirection, DisableThenRevertWithTheValueDisableGave) {
    LogCapture log;
    SwitchLog system;
    {
        FsRedirection fs(Windows(6, 1, PROCESSOR_ARCHITECTURE_AMD64), system.Functions(), false);
        fs.Revert();  // nothing to revert yet
        EXPECT_TRUE(fs.Disable());
        EXPECT_TRUE(fs.Disable());  // already off: not asked again
        // This Revert hands 0x1234 back and lets the next Disable call again; the Revert after it
        // finds nothing to undo.
        fs.Revert();
        fs.Revert();
        EXPECT_TRUE(fs.Disable());
        // Leaving scope with redirection off turns it back on.
    }
    EXPECT_EQ(system.calls,
              (std::vector<std::string>{"disable", "revert 4660", "disable", "revert 4660"}));
    // Only a successful disable writes a log line; reverts write nothing.
    EXPECT_EQ(log.Messages(),
              (std::vector<std::string>{"FS Redirection Disabled", "FS Redirection Disabled"}));
}

TEST(FsRedirection, FailedDisableIsLoggedAndNeverReverted) {
    LogCapture log;
    SwitchLog system;
    system.disableSucceeds = false;
    {
        FsRedirection fs(Windows(6, 1, PROCESSOR_ARCHITECTURE_AMD64), system.Functions(), true);
        // The last error is cleared first, so the error line logged must come from the
        // ERROR_ACCESS_DENIED the failing function set.
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(fs.Disable());
        // After a failed Disable there is nothing to revert, neither here nor on leaving scope.
        fs.Revert();
    }
    EXPECT_EQ(system.calls, (std::vector<std::string>{"disable"}));
    EXPECT_EQ(log.Messages(),
              (std::vector<std::string>{"Wow64DisableWow64FsRedirection failed",
                                        versions_test::ErrorLine(ERROR_ACCESS_DENIED)}));
}

TEST(FsRedirection, ThisPlatformHasNoSwitchAndNoWow64) {
    LogCapture log;
    // The running system, and a 64-bit Windows 7 record: either way the platform has no switch.
    for (const CWinVersion& version :
         {CWinVersion(), Windows(6, 1, PROCESSOR_ARCHITECTURE_AMD64)}) {
        // Without injected functions, even a 64-bit Windows 7 record gives no switch, and no call
        // logs anything.
        FsRedirection fs(version);
        EXPECT_FALSE(fs.Available());
        EXPECT_FALSE(fs.IsWow64());
        EXPECT_FALSE(fs.Disable());
        fs.Revert();
    }
    EXPECT_TRUE(log.Messages().empty());
}

}  // namespace
}  // namespace tavrin
