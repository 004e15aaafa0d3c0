// Runs a program for at most a limit and reports on descriptor 3
// "<wait status> <wall microseconds> <peak RSS KiB>":
//   logon_measured_run <limit seconds> <program> [arguments...]
// A child's peak RSS (ru_maxrss) is never below the RSS of the process it was forked from, so
// the benchmark measures its programs from this small process rather than from itself.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

volatile sig_atomic_t gChild = 0;

long long Microseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    const unsigned limit = static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10));
    const long long start = Microseconds();
    const pid_t pid = fork();
    if (pid == 0) {
        close(3);
        execv(argv[2], argv + 2);
        _exit(127);
    }
    if (pid < 0)
        return 2;
    // A program that hangs is ended, and its status says so.
    gChild = pid;
    signal(SIGALRM, [](int) { kill(gChild, SIGKILL); });
    alarm(limit);
    int status = 0;
    rusage usage{};
    pid_t done;
    do
        done = wait4(pid, &status, 0, &usage);
    while (done < 0 && errno == EINTR);
    if (done != pid)
        return 2;
    const long long wall = Microseconds() - start;
    return dprintf(3, "%d %lld %ld\n", status, wall, usage.ru_maxrss) > 0 ? 0 : 2;
}
