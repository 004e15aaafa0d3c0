/*
 * Runs the Python HTTP fixture server as a child process and gives tests its ports, URLs and
 * logged requests. The constructor spawns the script with pipes on its stdin and stdout, waits for
 * a "READY" line naming each listener's port, and records them. On any failure it stores a message
 * in error_ and returns early. Requests and proxy traffic are read back from JSON-lines logs in
 * workDir_ on every call. The destructor closes the child's stdin, waits about two seconds, then
 * kills the child.
 */
#include "tests/support/http_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

// The parent's environment, passed unchanged to the spawned server.
extern char** environ;

namespace orvanta::test {
namespace fs = std::filesystem;

namespace {

// Parsing with exceptions off turns a line that is not JSON into a discarded value instead of
// throwing. Empty lines are skipped, and a missing file gives an empty vector.
std::vector<nlohmann::json> ReadJsonLines(const fs::path& path) {
    std::vector<nlohmann::json> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty())
            out.push_back(nlohmann::json::parse(line, nullptr, false));
    }
    return out;
}

// Reads one line from fd, waiting at most the given time.
std::optional<std::string> ReadLine(int fd, std::chrono::milliseconds limit) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char c;
        if (::read(fd, &c, 1) != 1)
            return std::nullopt;
        if (c == '\n')
            return line;
        line += c;
    }
}

}  // namespace

HttpFixture::HttpFixture(const Options& options) : workDir_(options.workDir) {
    fs::create_directories(workDir_);
    std::vector<std::string> argv = {
        ORVANTA_PYTHON,  std::string(ORVANTA_SOURCE_DIR) + "/tests/fixtures/http_server.py",
        "--request-log", (workDir_ / "requests.log").string(),
        "--proxy-log",   (workDir_ / "proxy.log").string(),
        "--lifetime",    std::to_string(options.lifetimeSeconds)};
    if (options.tls) {
        argv.push_back("--cert-dir");
        argv.push_back((workDir_ / "certs").string());
    }
    if (options.staticDir) {
        argv.push_back("--static-dir");
        argv.push_back(options.staticDir->string());
    }
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    // O_CLOEXEC keeps the pipe ends out of the child; the dup2 actions give it copies on 0 and 1.
    // If the first pipe2 fails, the second is not tried.
    const bool piped = ::pipe2(in, O_CLOEXEC) == 0 && ::pipe2(out, O_CLOEXEC) == 0;
    // Wrapped before the check, so any ends that were opened are closed on the early return.
    platform::UniqueFd childIn(in[0]), serverIn(in[1]), serverOut(out[0]), childOut(out[1]);
    if (!piped) {
        error_ = "pipe failed";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends are closed in the parent, so a read on serverOut sees end of file when the
    // child exits instead of waiting out the deadline.
    childIn.reset();
    childOut.reset();
    // Kept even when spawning fails; closing it is the first step of the destructor.
    stdin_ = std::move(serverIn);
    if (rc != 0) {
        error_ = "cannot start " + argv[0];
        return;
    }
    pid_ = pid;
    // Up to 60 s for the ready line. The read end is closed right after, since no more output is
    // read.
    const auto line = ReadLine(serverOut.get(), std::chrono::seconds(60));
    serverOut.reset();
    if (!line || line->rfind("READY ", 0) != 0) {
        error_ = "fixture server did not start: " + line.value_or("(no answer)");
        return;
    }
    // substr(6) skips "READY "; each word is name=port, so "https=8443" sets ports_["https"] to
    // 8443. A port that is not a number makes stoi throw out of the constructor.
    std::istringstream words(line->substr(6));
    std::string word;
    while (words >> word) {
        const auto eq = word.find('=');
        ports_[word.substr(0, eq)] = static_cast<std::uint16_t>(std::stoi(word.substr(eq + 1)));
    }
}

HttpFixture::~HttpFixture() {
    stdin_.reset();
    if (pid_ <= 0)
        return;
    // 100 polls of 20 ms give the child about two seconds to exit on its own. After SIGKILL, the
    // blocking waitpid reaps it.
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

// 0 for a listener the ready line did not name.
std::uint16_t HttpFixture::Port(const std::string& listener) const {
    const auto it = ports_.find(listener);
    return it == ports_.end() ? 0 : it->second;
}

std::string HttpFixture::Url(const std::string& listener, const std::string& pathAndQuery,
                             const std::string& host) const {
    // Listener names starting with "https" get the https scheme, all others http; an unknown
    // listener puts port 0 in the URL.
    const std::string scheme = listener.rfind("https", 0) == 0 ? "https" : "http";
    return scheme + "://" + host + ":" + std::to_string(Port(listener)) + pathAndQuery;
}

std::vector<nlohmann::json> HttpFixture::Requests() const {
    return ReadJsonLines(workDir_ / "requests.log");
}

std::vector<nlohmann::json> HttpFixture::ProxyRequests() const {
    return ReadJsonLines(workDir_ / "proxy.log");
}

// Rereads requests.log every 20 ms until count entries exist or 5 s pass. It returns what is
// there, possibly fewer, so callers must check the size.
std::vector<nlohmann::json> HttpFixture::WaitForRequests(std::size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    auto requests = Requests();
    while (requests.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        requests = Requests();
    }
    return requests;
}

}  // namespace orvanta::test
