#pragma once
// A throw-away machine for one test: a temporary system root and home with its XDG folders,
// set in the environment for the test's lifetime and removed afterwards.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::test {

class TestEnv {
  public:
    TestEnv();
    ~TestEnv();
    TestEnv(const TestEnv&) = delete;
    TestEnv& operator=(const TestEnv&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path sysroot() const { return root_ / "sysroot"; }
    std::filesystem::path home() const { return root_ / "home"; }

    // Sets a variable for the test's lifetime (restored afterwards); nullopt unsets it.
    void Set(const std::string& name, const std::optional<std::string>& value);
    // Lets every local user walk from the temporary folder to the system root, as on a real
    // machine, so that a process run as another user reaches the machine's files and sockets.
    void OpenToOtherUsers() const;
    // Unsets the proxy variables of the machine running the tests, so that the fixture servers on
    // the loopback are reached directly whatever proxy that machine uses.
    void UnsetProxies();

  private:
    std::filesystem::path root_;
    std::map<std::string, std::optional<std::string>> saved_;
};

// Runs a program (a path, or a name looked up in PATH) and returns its exit code (-1 when it
// could not run), with its output.
struct RunResult {
    int exitCode = -1;
    std::string
        output;  // standard output and standard error together (standard input is /dev/null)
};
RunResult Run(const std::vector<std::string>& argv);
// Starts a program with this process's environment and output and leaves it running; its pid,
// or -1 when it could not be started.
int Spawn(const std::vector<std::string>& argv);

// Path of a program built in this tree, e.g. BuiltProgram("tools/tkreg/tkreg").
std::filesystem::path BuiltProgram(const std::string& relative);

// What a fixed command line of the test prints on its standard output (run by the shell).
std::string CommandOutput(const std::string& command);
// Runs body in a forked child process; the child exits with body's result.
int ForkChild(const std::function<int()>& body);
// Waits for a child; its exit code, or 128 + signal number when a signal ended it.
int WaitChild(int pid);
// Makes the calling process run as the unprivileged user "nobody" (only when it is root);
// false when that is not possible.
bool DropToNobody();

// Reads a whole file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

}  // namespace orvanta::test
