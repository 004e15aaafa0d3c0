#pragma once
// Processes as the service deals with them: started as a session's user (CreateProcessAsUser),
// waited for with a limit, found by their program (a Toolhelp snapshot) and ended.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/user_session.h"

namespace platform {

// A started process; the handle can wait for its end. It does not keep a zombie behind: the
// process is not this process's child once started.
class ProcessHandle {
  public:
    ProcessHandle(int pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
    ProcessHandle(ProcessHandle&& other) noexcept;
    ProcessHandle& operator=(ProcessHandle&& other) noexcept;
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;
    ~ProcessHandle();

    int pid() const { return pid_; }
    // WAIT_OBJECT_0 once the process has ended, WAIT_TIMEOUT, or WAIT_FAILED.
    std::uint32_t Wait(std::uint32_t timeoutMs) const;

  private:
    int pid_ = -1;
    int pidfd_ = -1;
};

// Splits a command line as a shell would split words (blanks separate, double and single quotes
// group, a backslash escapes the next character), without any expansion and never through a
// shell. nullopt for an unterminated quote.
[[nodiscard]] std::optional<std::vector<std::string>> SplitCommandLine(
    std::string_view commandLine);

// The argument text a program is given after its own name, as Windows hands it to a windowed
// program: the arguments joined by single blanks.
std::string ArgumentText(int argc, char** argv);

// Starts program with argv (argv[0] included) as the user: its groups, group and user id, the
// environment given, the working folder, a session of its own and default signal handling; no
// descriptor of this process is inherited. Where systemd runs the machine, the program runs in a
// unit of the user's slice that ends with the user's session, outside the caller's sandbox. nullopt
// with the last error set when the program could not be started (the error of the failed step, e.g.
// ERROR_FILE_NOT_FOUND or ERROR_ACCESS_DENIED).
[[nodiscard]] std::optional<ProcessHandle> CreateProcessAsUser(
    const SessionUser& user, const std::filesystem::path& program,
    const std::vector<std::string>& argv, const std::vector<std::string>& environment,
    const std::filesystem::path& workingFolder);

// Starts argv[0] (looked up on PATH when it names no folder) with argv, this process's
// environment, default signal handling and the working folder (this process's when empty), never
// through a shell; only the standard descriptors are inherited. The program is not this process's
// child, so nothing of it stays here when it ends. Its pid, or why it did not start
// (ERROR_FILE_NOT_FOUND when there is no such program, ERROR_ACCESS_DENIED when it may not run).
[[nodiscard]] Result<int> StartProgram(const std::vector<std::string>& argv,
                                       const std::filesystem::path& workingFolder);

// One running process: its name (/proc/<pid>/comm) and pid.
struct ProcessEntry {
    int pid = 0;
    std::string name;
};
std::vector<ProcessEntry> CreateToolhelpSnapshot();

// A running process held so that its number cannot be reused while it is looked at and ended.
class OpenedProcess {
  public:
    [[nodiscard]] static Result<OpenedProcess> Open(int pid);
    OpenedProcess(OpenedProcess&& other) noexcept;
    OpenedProcess(const OpenedProcess&) = delete;
    OpenedProcess& operator=(const OpenedProcess&) = delete;
    OpenedProcess& operator=(OpenedProcess&&) = delete;
    ~OpenedProcess();

    int pid() const { return pid_; }
    // The program file it runs (its first module), as a path; empty when it cannot be told.
    std::filesystem::path ModulePath() const;
    // A path that opens exactly the program file it runs, even if that name was replaced since.
    std::filesystem::path ModuleFile() const;
    // Ends it at once (TerminateProcess); succeeds when the signal was delivered.
    [[nodiscard]] Result<void> Terminate() const;

  private:
    OpenedProcess(int pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
    int pid_;
    int pidfd_;
};

}  // namespace platform
