/*
 * Start launches the platform daemon with the given profile, opens the context's CMiscCommon
 * channel and points the process log at tkdebug.log under the test root, in that order. Each step
 * asserts before the next runs. TearDown closes the log file. Logged searches that file for a
 * whole message, and the registry helpers write and read values under the machine's Tavrin key.
 */
#pragma once
// A machine for the machine-data tests: the platform daemon with a profile, an application
// context with its channel open, the client's log captured in a file, and a battery class.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "client/context/app_context.h"
#include "common/log.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "tests/support/platform_daemon.h"

namespace orvanta::test {

class MachineFixture : public ::testing::Test {
  protected:
    // The daemon is started before the channel is opened; a failed ASSERT returns from Start only,
    // leaving the later steps undone.
    void Start(const std::string& profile) {
        daemon_ = std::make_unique<PlatformDaemon>(env_, profile);
        ASSERT_TRUE(daemon_->started()) << daemon_->Log();
        ctx_.pMiscCommon = std::make_unique<MiscCommon::CMiscCommon>();
        ASSERT_EQ(ctx_.pMiscCommon->Open(), MiscCommon::MISC_SUCCESS)
            << ctx_.pMiscCommon->LastErrorText();
        ASSERT_TRUE(orvanta::ProcessLog().OpenFile(LogPath(), true));
    }
    void TearDown() override { orvanta::ProcessLog().CloseFile(); }

    std::filesystem::path LogPath() const { return env_.root() / "tkdebug.log"; }
    std::string LogText() const { return ReadFile(LogPath()); }
    // Looks for " <line>\r\n", so line must be the entire message text after the time field.
    bool Logged(const std::string& line) const {
        return LogText().find(" " + line + "\r\n") != std::string::npos;
    }

    // A battery of the power-supply class: energy in uWh, or only a charge.
    void AddBattery(const std::string& name, const std::string& file, const std::string& value) {
        const auto dir = platform::SysrootPath("sys/class/power_supply/" + name);
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "type") << "Battery\n";
        std::ofstream(dir / file) << value << "\n";
    }

    // Creates the key if it is absent; a failed ASSERT returns from this helper only.
    static void SetMachineValue(const char* name, std::uint32_t type,
                                const std::vector<std::uint8_t>& data) {
        platform::RegKey key;
        ASSERT_EQ(platform::RegCreateKey(platform::Hive::LocalMachine, "Software\\Orvanta\\Tavrin",
                                         platform::RegAccess::All, key),
                  platform::ERROR_SUCCESS);
        ASSERT_EQ(key.SetValue(name, type, data), platform::ERROR_SUCCESS);
    }
    // nullopt when either the key or the value cannot be opened or read.
    static std::optional<platform::RegValue> MachineValue(const char* name) {
        platform::RegKey key;
        platform::RegValue v;
        if (platform::RegOpenKey(platform::Hive::LocalMachine, "Software\\Orvanta\\Tavrin",
                                 platform::RegAccess::Read, key) != platform::ERROR_SUCCESS ||
            key.QueryValue(name, v) != platform::ERROR_SUCCESS)
            return std::nullopt;
        return v;
    }

    TestEnv env_;
    std::unique_ptr<PlatformDaemon> daemon_;
    tavrin::APP_CONTEXT ctx_;
};

}  // namespace orvanta::test
