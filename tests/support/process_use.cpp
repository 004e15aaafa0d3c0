/*
 * Reads a running process's use from its /proc entry: CpuTicks parses the stat line, and Holdings
 * counts the fd and task folders and takes VmRSS from status. Holdings gives zeros for a process
 * that has gone, since nothing can then be opened.
 */
#include "tests/support/process_use.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace orvanta::test {
namespace fs = std::filesystem;

namespace {

std::size_t Entries(const fs::path& folder) {
    std::error_code ec;
    std::size_t count = 0;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        ++count;
    return count;
}

}  // namespace

long CpuTicks(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    // Fields are split after the last ')', because the command name may itself hold spaces or
    // parentheses; +2 skips ") ", so reading starts at field 3. The loop drops fields 3 to 13,
    // leaving utime (14) and stime (15) to be read.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i)
        fields >> skip;
    long user = 0, system = 0;
    fields >> user >> system;
    return user + system;
}

ProcessHoldings Holdings(int pid) {
    const fs::path proc = "/proc/" + std::to_string(pid);
    ProcessHoldings holdings;
    holdings.descriptors = Entries(proc / "fd");
    holdings.threads = Entries(proc / "task");
    std::ifstream status(proc / "status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            holdings.rssKib = std::stol(line.substr(6));
    return holdings;
}

}  // namespace orvanta::test
