#pragma once
// What a running process uses, read from /proc: its CPU time, and the descriptors, threads and
// resident memory it holds.
#include <cstddef>

namespace orvanta::test {

// CPU time the process has used, user and system, in clock ticks.
long CpuTicks(int pid);

struct ProcessHoldings {
    std::size_t descriptors = 0;
    std::size_t threads = 0;
    long rssKib = 0;
};
ProcessHoldings Holdings(int pid);

}  // namespace orvanta::test
