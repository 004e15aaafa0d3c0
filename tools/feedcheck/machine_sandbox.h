#pragma once
// A throw-away machine for the feed checker: a temporary system root with its own channel key,
// where the real platform daemon serves one machine profile at a time and the client's own
// gathering reads PC_INFO through the driver channel. The process's ORVANTA_SYSROOT and XDG
// folders point into it for the sandbox's lifetime, so every check of the selection (files,
// registry, pre-install version) sees this machine and not the one the checker runs on.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "client/machine/machine_data/pc_info.h"

namespace feedcheck {

class MachineSandbox {
  public:
    // Makes the system root and the key; nullopt with the reason when that fails.
    static std::unique_ptr<MachineSandbox> Create(std::filesystem::path daemon, std::string& error);
    ~MachineSandbox();
    MachineSandbox(const MachineSandbox&) = delete;
    MachineSandbox& operator=(const MachineSandbox&) = delete;

    // Starts the daemon on the profile, gathers PC_INFO as the client does (no battery cache:
    // a machine seen for the first time), and stops the daemon. False with the reason (the
    // daemon's own words for a profile it refuses).
    bool Gather(const std::filesystem::path& profile, tavrin::PC_INFO& info, std::string& error);

  private:
    MachineSandbox(std::filesystem::path root, std::filesystem::path daemon);

    std::filesystem::path root_;
    std::filesystem::path daemon_;
    unsigned serial_ = 0;
};

// Where orvanta-platformd is: the given path, else beside this program, else where this build
// made it.
std::filesystem::path FindPlatformDaemon(const std::optional<std::string>& given);

}  // namespace feedcheck
