// The client's update order carried out by the real processes: real clients started by TKSvc in
// sessions of "nobody", a feed and a signed module served by the fixture server, the observer in
// each session, the download into the service's update folder, and the settings message to the
// console session's client. The program runs in its own pid and mount namespaces (see
// CMakeLists.txt): the service ends the maker's clients it finds anywhere on the machine, and
// "nobody" gets a home for the client's log only there.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>

#include <ctime>
#include <memory>

#include "client/settings/settings.h"
#include "contract/launch_token.h"
#include "platform/registry.h"
#include "platform/service_control.h"
#include "service/trust/tavrin_update.h"
#include "tests/integration/service/service_fixture.h"
#include "tests/support/client_fixture.h"
#include "tests/support/http_fixture.h"
#include "tests/support/platform_daemon.h"
#include "tests/support/version_note_program.h"

extern char** environ;

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A program of the test that stays until it is ended.
class Lingering {
  public:
    explicit Lingering(const fs::path& program) {
        std::string path = program.string();
        std::string seconds = "600";
        char* argv[] = {path.data(), seconds.data(), nullptr};
        if (::posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ) != 0)
            pid_ = -1;
    }
    ~Lingering() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Lingering(const Lingering&) = delete;
    Lingering& operator=(const Lingering&) = delete;

    bool started() const { return pid_ > 0; }
    // The wait status once the program has ended.
    std::optional<int> Ended() {
        int status = 0;
        if (!status_ && ::waitpid(pid_, &status, WNOHANG) == pid_)
            status_ = status;
        return status_;
    }

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

class UpdateFlowTest : public ServiceFixture {
  protected:
    void SetUp() override {
        ASSERT_EQ(::getpid(), 1) << "runs as the first process of its own pid namespace";
        ServiceFixture::SetUp();
        GiveNobodyAHome();

        env_.UnsetProxies();
        fs::create_directories(www());
        server_ = std::make_unique<HttpFixture>(
            HttpFixture::Options{.workDir = env_.root() / "fixture", .staticDir = www()});
        ASSERT_TRUE(server_->ok()) << server_->error();
        const fs::path authorities = env_.sysroot() / "etc/ssl/certs";
        fs::create_directories(authorities);
        fs::copy_file(server_->CaFile(), authorities / "ca-certificates.crt");

        daemon_ = std::make_unique<PlatformDaemon>(env_, DemoProfile());
        ASSERT_TRUE(daemon_->started()) << daemon_->Log();
        SetMachineValue(tavrin::kDebugLogMain, platform::REG_DWORD, platform::RegDwordBytes(1));
        SetMachineValue(tavrin::kRssUrl, platform::REG_SZ,
                        platform::RegTextBytes(Url("feed.xml"), true));
        // The module is this build's client: a sanitizer build's is larger than a release's
        // limit, which is not what these tests are about.
        SetMachineValue(trust::kUpdateModuleMaxBytes, platform::REG_DWORD,
                        platform::RegDwordBytes(512u * 1024 * 1024));
    }

    fs::path www() const { return env_.root() / "www"; }
    std::string Url(const std::string& name) const {
        return server_->Url("https_good", "/static/" + name);
    }
    std::string ClientLog() const { return ReadFile(Home() / "tkdebug.log"); }
    bool ClientLogged(const std::string& line) const {
        return ClientLog().find(" " + line + "\r\n") != std::string::npos;
    }

    static void SetMachineValue(const char* name, std::uint32_t type,
                                const std::vector<std::uint8_t>& data) {
        platform::RegKey key;
        ASSERT_EQ(platform::RegCreateKey(platform::Hive::LocalMachine, tavrin::kProductKey,
                                         platform::RegAccess::All, key),
                  platform::ERROR_SUCCESS);
        ASSERT_EQ(key.SetValue(name, type, data), platform::ERROR_SUCCESS);
    }
    void Publish(const std::string& name, const std::string& content, std::time_t modified) {
        WriteText(www() / name, content);
        SetTime(www() / name, modified);
    }
    static void SetTime(const fs::path& path, std::time_t modified) {
        const timespec times[2] = {{modified, 0}, {modified, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

    // Clients of this machine in a session.
    std::vector<SeenProcess> ClientsIn(const std::string& session) const {
        std::vector<SeenProcess> mine;
        for (const auto& p : FindProcesses("Tavrin", "XDG_SESSION_ID=" + session))
            if (p.Has("ORVANTA_SYSROOT=" + env_.sysroot().string()))
                mine.push_back(p);
        return mine;
    }
    // A session of "nobody" at the console when the service starts: its first daily tick, due
    // moments later on the scaled clock, starts the client there.
    bool StartWithConsoleClient() {
        WriteSession("2");
        SetConsoleSession("2");
        if (!StartService({"ORVANTA_SERVICE_TIME_SCALE=10"}))
            return false;
        return WaitUntil([&] { return ClientLog().find(" Waiting ") != std::string::npos; });
    }

    std::unique_ptr<HttpFixture> server_;
    std::unique_ptr<PlatformDaemon> daemon_;
};

TEST_F(UpdateFlowTest, UpdateOrderQuitsTerminatesDownloadsAndTheNextLogonStartsTheNewClient) {
    // Programs named as the client: one is the maker's and ignores every message, the other is
    // not the maker's.
    const fs::path makers = env_.root() / "makers" / "Tavrin";
    const fs::path foreign = env_.root() / "foreign" / "Tavrin";
    fs::create_directories(makers.parent_path());
    fs::create_directories(foreign.parent_path());
    ASSERT_TRUE(CopyWithVersionNote("/bin/sleep", makers, {MakerStrings("Orvanta Corporation")}));
    ASSERT_TRUE(CopyWithVersionNote("/bin/sleep", foreign, {MakerStrings("Other Company")}));
    Lingering makersProgram(makers), foreignProgram(foreign);
    ASSERT_TRUE(makersProgram.started() && foreignProgram.started());

    // The module: the client with a newer version, signed by the maker, newer than the
    // installed program to the minute.
    const std::time_t now = std::time(nullptr);
    ASSERT_TRUE(CopyWithVersionNote(BuiltProgram("client/Tavrin"), www() / "Tavrin-new",
                                    {MakerStrings("Orvanta Corporation", "1.1.0.0")}));
    Sign(www() / "Tavrin-new");
    SetTime(www() / "Tavrin-new", now + 3600);
    Publish("page.html", "<html></html>", now - 86400);
    Publish(
        "feed.xml",
        FeedXml(
            {{.id = 1, .caseId = 5, .link = Url("page.html"), .updateModule = Url("Tavrin-new")}}),
        now - 86400);

    // The console client waits a minute or more before going on-line; the next one does not.
    ASSERT_TRUE(StartWithConsoleClient()) << ClientLog();
    ASSERT_EQ(ClientsIn("2").size(), 1u);
    SetMachineValue(tavrin::kSkipWait, platform::REG_DWORD, platform::RegDwordBytes(1));
    WriteSession("3");

    const fs::path downloaded = ServiceFolder() / "update" / "Tavrin";
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(downloaded); }, 60s)) << ClientLog();
    // The waiting client was asked to quit by the observer, and did.
    EXPECT_TRUE(ClientLogged("WM_TAVRIN_TERMINATE_FOR_UPDATE")) << ClientLog();
    EXPECT_TRUE(WaitUntil([&] { return ClientsIn("2").empty() && ClientsIn("3").empty(); }));
    // Of the programs that remained, the maker's was ended and the other one left alone.
    ASSERT_TRUE(WaitUntil([&] { return makersProgram.Ended().has_value(); }));
    EXPECT_TRUE(WIFSIGNALED(*makersProgram.Ended()));
    EXPECT_FALSE(foreignProgram.Ended());
    EXPECT_EQ(ReadFile(downloaded), ReadFile(www() / "Tavrin-new"));
    EXPECT_FALSE(fs::exists(ServiceFolder() / "update" / "Tavrin_"));
    const auto url = [] {
        platform::RegKey key;
        platform::RegValue v;
        // No key or no value: nothing is stored.
        if (platform::RegOpenKey(platform::Hive::LocalMachine, tavrin::kProductKey,
                                 platform::RegAccess::Read, key) != platform::ERROR_SUCCESS ||
            key.QueryValue(tavrin::kUpdateModuleUrl, v) != platform::ERROR_SUCCESS)
            return decltype(v.data)();
        return v.data;
    }();
    EXPECT_EQ(url, platform::ToUtf16LeBytes(Url("Tavrin-new"), false));

    // The next logon starts the downloaded client.
    WriteSession("4");
    ASSERT_TRUE(WaitUntil([&] { return !ClientsIn("4").empty(); }));
    const SeenProcess next = ClientsIn("4").front();
    EXPECT_EQ(next.uid, kNobody);
    EXPECT_EQ(next.argv,
              (std::vector<std::string>{downloaded.string(), std::string(kLaunchToken)}));
}

TEST_F(UpdateFlowTest, SettingsMessageReachesTheConsoleClientThroughTheObserver) {
    Publish("feed.xml", FeedXml({}), std::time(nullptr) - 86400);
    ASSERT_TRUE(StartWithConsoleClient()) << ClientLog();
    ASSERT_FALSE(ClientsIn("2").empty());
    const auto waiting = ClientsIn("2").front().pid;
    EXPECT_FALSE(ClientLogged("WM_TAVRIN_REG_UPDATED"));
    // Any local user may tell the service the settings changed.
    const int code = ForkChild([] {
        if (!DropToNobody())
            return 90;
        return platform::ControlServiceEx("TKSvc", 130, 0, 0) == 0u ? 0 : 91;
    });
    EXPECT_EQ(WaitChild(code), 0);
    EXPECT_TRUE(WaitUntil([&] { return ClientLogged("WM_TAVRIN_REG_UPDATED"); })) << ClientLog();
    // The message changes nothing: the client stays in its wait. (The daily tick may start a
    // second client meanwhile, which ends at once as the session has one.)
    const auto clients = ClientsIn("2");
    EXPECT_TRUE(std::any_of(clients.begin(), clients.end(),
                            [&](const SeenProcess& p) { return p.pid == waiting; }));
    EXPECT_TRUE(FindProcesses("TKUpdObs").empty() ||
                WaitUntil([] { return FindProcesses("TKUpdObs").empty(); }));
}

}  // namespace
}  // namespace orvanta::test
