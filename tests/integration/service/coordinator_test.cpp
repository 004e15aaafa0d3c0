// The coordinator and the launcher in-process: the priority of the events, the console lookup's
// attempts, the update mutex, and the choice between the installed and the pre-downloaded client.
#include <fcntl.h>
#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>

#include "service/launch_tavrin.h"
#include "service/parent_thread.h"
#include "service/service_log.h"
#include "service/trust/update_ownership.h"
#include "tests/integration/service/service_fixture.h"
#include "tests/support/version_note_program.h"

namespace orvanta::test {
namespace {

using namespace orvanta::svc;
using namespace std::chrono_literals;

// What the coordinator asked for, in order.
struct Recorder {
    // Guards every field below, because the stubs run on the coordinator's thread and on session
    // worker threads while the test thread reads and changes the same fields.
    std::mutex mutex;
    // Notified on each Add, on each console lookup, and by a test after it clears holdConsole or
    // holdLaunch, so that blocked stubs and WaitFor check their conditions again.
    std::condition_variable changed;
    std::vector<std::string> calls;
    std::vector<std::chrono::milliseconds> pauses;
    // While true, the consoleSession stub blocks after setting inConsole, which keeps the
    // coordinator busy inside that event.
    bool holdConsole = false;
    bool inConsole = false;
    // Counts consoleSession calls; a test compares the count before and after a later settings
    // change to learn that the coordinator has reached that event.
    int consoleLooks = 0;
    std::set<std::uint32_t> ended;       // sessions no longer in the table
    std::set<std::uint32_t> holdLaunch;  // sessions whose start waits until released

    void Add(const std::string& call) {
        std::lock_guard lock(mutex);
        calls.push_back(call);
        changed.notify_all();
    }
    // Waits up to ten seconds for done, evaluated under the mutex so it can read the fields
    // directly; it returns false on timeout, which the tests turn into an ASSERT failure rather
    // than a hang.
    bool WaitFor(const std::function<bool()>& done) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, done);
    }
    std::vector<std::string> Calls() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

// Builds actions whose stubs record into r and touch no session, mutex, client or network; console
// is the session that the console lookup reports. r must outlive the coordinator, because every
// stub captures it by reference.
CoordinatorActions Recorded(Recorder& r, std::uint32_t console) {
    CoordinatorActions a;
    // Records the call before blocking, so a test sees the launch while holdLaunch still holds
    // back that session's start.
    a.session.launch = [&r](std::uint32_t id) {
        r.Add("launch " + std::to_string(id));
        std::unique_lock lock(r.mutex);
        r.changed.wait(lock, [&] { return r.holdLaunch.count(id) == 0; });
        return true;
    };
    a.session.quit = [&r](std::uint32_t id) {
        r.Add("quit " + std::to_string(id));
        return true;
    };
    a.session.regUpdated = [&r](std::uint32_t id) { r.Add("reg " + std::to_string(id)); };
    // A session counts as present until a test adds it to ended.
    a.session.present = [&r](std::uint32_t id) {
        std::lock_guard lock(r.mutex);
        return r.ended.count(id) == 0;
    };
    // Notifies before waiting, so a test waiting for inConsole wakes up even though holdConsole
    // then blocks this stub.
    a.consoleSession = [&r, console] {
        std::unique_lock lock(r.mutex);
        r.inConsole = true;
        ++r.consoleLooks;
        r.changed.notify_all();
        r.changed.wait(lock, [&] { return !r.holdConsole; });
        return console;
    };
    // Every session has a user token unless a test replaces this stub, so the token retries of the
    // console lookup stay out of the way.
    a.userTokenPresent = [](std::uint32_t) { return true; };
    a.getUpdateOwnership = [&r] {
        r.Add("update mutex");
        return true;
    };
    a.terminateClients = [&r] { r.Add("terminate"); };
    a.downloadTavrinBinary = [&r] {
        r.Add("download");
        return true;
    };
    a.deleteDownloadTempFile = [] { return true; };
    a.timing.timerFirstDue = 1h;  // no tick during a test unless it asks
    // Records the pause without sleeping, so retry loops finish at once and a test can check how
    // long each pause was.
    a.pause = [&r](std::chrono::milliseconds p) {
        std::lock_guard lock(r.mutex);
        r.pauses.push_back(p);
    };
    return a;
}

// The settings change blocks in the console lookup while logons 3 and 4 and an update arrive. The
// expected calls show that the update ran and that no client was launched for 3 or 4. Only logon
// 5, which comes later, gets a launch.
TEST(Coordinator, UpdateAndLogonTogetherRunTheUpdateFirstAndTheLogonFindsTheQueueEmpty) {
    TestEnv env;
    Recorder r;
    r.holdConsole = true;
    TKSvcParentThread coordinator(Recorded(r, 0));
    ASSERT_TRUE(coordinator.Initialize());
    // The coordinator is busy (a settings change waits for the console) while both arrive.
    ASSERT_TRUE(coordinator.PutRegUpdated());
    ASSERT_TRUE(r.WaitFor([&] { return r.inConsole; }));
    coordinator.NotifyLogOn(3);
    coordinator.NotifyLogOn(4);
    ASSERT_TRUE(coordinator.PutUpdate());
    {
        std::lock_guard lock(r.mutex);
        r.holdConsole = false;
    }
    r.changed.notify_all();
    // The first three calls are the update's mutex, terminate and download.
    ASSERT_TRUE(r.WaitFor([&] { return r.calls.size() >= 3; }));
    // Once a later settings change is looked at, the update and the LOGON wake-up are done.
    const int looks = r.consoleLooks;
    ASSERT_TRUE(coordinator.PutRegUpdated());
    ASSERT_TRUE(r.WaitFor([&] { return r.consoleLooks > looks; }));
    // A later logon is served again.
    coordinator.NotifyLogOn(5);
    // The fourth call should be the launch for session 5; a late launch for 3 or 4 would also make
    // four calls, but the final comparison rejects it.
    ASSERT_TRUE(r.WaitFor([&] { return r.calls.size() >= 4; }));
    coordinator.Finalize();
    EXPECT_EQ(r.Calls(),
              (std::vector<std::string>{"update mutex", "terminate", "download", "launch 5"}));
    EXPECT_TRUE(coordinator.finalized());
}

// Logons 2 and 3 start two workers. The update must take the mutex, quit both clients, and only
// then terminate and download.
TEST(Coordinator, UpdateQuitsEveryWorkersClientBeforeTheDownload) {
    TestEnv env;
    Recorder r;
    TKSvcParentThread coordinator(Recorded(r, 0));
    ASSERT_TRUE(coordinator.Initialize());
    coordinator.NotifyLogOn(2);
    coordinator.NotifyLogOn(3);
    ASSERT_TRUE(r.WaitFor([&] { return r.calls.size() >= 2; }));
    ASSERT_TRUE(coordinator.PutUpdate());
    // Seven calls: two launches, the mutex, two quits, terminate and download.
    ASSERT_TRUE(r.WaitFor([&] { return r.calls.size() >= 7; }));
    coordinator.Finalize();
    const auto calls = r.Calls();
    // Each worker runs on its own thread, so the two sessions' calls come in either order.
    EXPECT_TRUE((calls[0] == "launch 2" && calls[1] == "launch 3") ||
                (calls[0] == "launch 3" && calls[1] == "launch 2"));
    EXPECT_EQ(calls[2], "update mutex");
    EXPECT_TRUE((calls[3] == "quit 2" && calls[4] == "quit 3") ||
                (calls[3] == "quit 3" && calls[4] == "quit 2"));
    EXPECT_EQ(std::vector<std::string>(calls.begin() + 5, calls.end()),
              (std::vector<std::string>{"terminate", "download"}));
}

// onUpdateEvent is called directly, without Initialize. Another CUpdateOwnership already holds the
// real mutex, so none of the recorded actions may run.
TEST(Coordinator, UpdateWhileAnotherHolderHasTheMutexDoesNothing) {
    TestEnv env;
    Recorder r;
    CoordinatorActions actions = Recorded(r, 0);
    actions.getUpdateOwnership = nullptr;  // the real mutex
    TKSvcParentThread coordinator(std::move(actions));
    trust::CUpdateOwnership other;
    ASSERT_TRUE(other.GetUpdateOwnership());
    coordinator.onUpdateEvent();
    EXPECT_TRUE(r.Calls().empty());
}

// RunHModeNotify is called directly. With no console session it looks 31 times with thirty 2000 ms
// pauses in between and returns 0. With a console session it asks for the user token until the
// 31st try succeeds.
TEST(Coordinator, ConsoleLookupMakesThirtyOneAttempts) {
    TestEnv env;
    {
        SCOPED_TRACE("nobody at the console");
        Recorder r;
        int looks = 0;
        CoordinatorActions actions = Recorded(r, 0);
        actions.consoleSession = [&] {
            ++looks;
            return 0u;
        };
        TKSvcParentThread coordinator(std::move(actions));
        EXPECT_EQ(coordinator.RunHModeNotify(), 0u);
        EXPECT_EQ(looks, 31);
        EXPECT_EQ(r.pauses, std::vector<std::chrono::milliseconds>(30, 2000ms));
        // A daily tick with no console session launches nothing.
        coordinator.onTimer24Hour();
        EXPECT_TRUE(r.Calls().empty());
    }
    {
        SCOPED_TRACE("a console session whose user token is not there");
        Recorder r;
        int tokens = 0;
        CoordinatorActions actions = Recorded(r, 7);
        // The token appears only on the 31st query, so a return of 7 shows that the lookup reaches
        // that attempt.
        actions.userTokenPresent = [&](std::uint32_t) { return ++tokens == 31; };
        TKSvcParentThread coordinator(std::move(actions));
        EXPECT_EQ(coordinator.RunHModeNotify(), 7u);
        EXPECT_EQ(tokens, 31);
        // The token retries record no pause.
        EXPECT_TRUE(r.pauses.empty());
    }
}

// A timerFirstDue of 5 ms makes the first daily tick come right after Initialize; with console
// session 9, its only call is the launch for 9.
TEST(Coordinator, DailyTickStartsTheClientInTheConsoleSession) {
    TestEnv env;
    Recorder r;
    CoordinatorActions actions = Recorded(r, 9);
    actions.timing.timerFirstDue = 5ms;
    TKSvcParentThread coordinator(std::move(actions));
    ASSERT_TRUE(coordinator.Initialize());
    ASSERT_TRUE(r.WaitFor([&] { return !r.calls.empty(); }));
    coordinator.Finalize();
    EXPECT_EQ(r.Calls(), std::vector<std::string>{"launch 9"});
}

// The coordinator with its log read back: which session workers it released.
class CoordinatorRelease : public ::testing::Test {
  protected:
    // Each test's service log goes under its own TestEnv root; Logged and Released read that file
    // back.
    void SetUp() override {
        log_ = env_.root() / "service.log";
        ServiceLog().OpenFile(log_, false);
    }
    void TearDown() override { ServiceLog().CloseFile(); }
    // Matches a whole logged line: the text must sit between a space and the CRLF ending.
    bool Logged(const std::string& line) const {
        return ReadFile(log_).find(" " + line + "\r\n") != std::string::npos;
    }
    bool Released(std::uint32_t session) const {
        return Logged("TKSvcParentThread::releaseSessionThread()=" + std::to_string(session));
    }
    // Marks the session as gone for the present stub, as the session table would show it after a
    // logoff.
    static void EndSession(Recorder& r, std::uint32_t session) {
        std::lock_guard lock(r.mutex);
        r.ended.insert(session);
    }

    TestEnv env_;
    std::filesystem::path log_;
};

// A logoff costs a live session nothing: only the ended session's worker goes, the next update
// quits the live session's client alone, and a later logon with the ended number is served by
// a new worker.
TEST_F(CoordinatorRelease, ALogoffReleasesTheEndedSessionsWorkerAndNoOther) {
    Recorder r;
    CoordinatorActions actions = Recorded(r, 0);
    actions.timing.quitWait = 10s;
    TKSvcParentThread coordinator(std::move(actions));
    ASSERT_TRUE(coordinator.Initialize());
    coordinator.NotifyLogOn(2);
    coordinator.NotifyLogOn(3);
    ASSERT_TRUE(r.WaitFor([&] { return r.calls.size() >= 2; }));
    // The session leaves the table before the logoff arrives, as a real logoff would find it.
    EndSession(r, 2);
    coordinator.NotifyLogOff(2);
    ASSERT_TRUE(WaitUntil([&] { return Released(2); }, 10s)) << ReadFile(log_);
    ASSERT_TRUE(coordinator.PutUpdate());
    // Six calls: the two launches, then the mutex, one quit for the live session 3, terminate and
    // download.
    ASSERT_TRUE(r.WaitFor([&] { return r.calls.size() >= 6; }));
    {
        std::lock_guard lock(r.mutex);
        // Session 2 is put back in the table so the next logon with that number is served.
        r.ended.erase(2);
    }
    coordinator.NotifyLogOn(2);
    ASSERT_TRUE(r.WaitFor([&] { return r.calls.size() >= 7; }));
    coordinator.Finalize();
    const auto calls = r.Calls();
    EXPECT_EQ(
        std::vector<std::string>(calls.begin() + 2, calls.end()),
        (std::vector<std::string>{"update mutex", "quit 3", "terminate", "download", "launch 2"}));
    EXPECT_FALSE(Released(3));
}

// A session that ends while its client is being started keeps its worker until the start is
// done, then the worker goes without another logoff.
TEST_F(CoordinatorRelease, ASessionEndedDuringItsStartIsReleasedWhenTheStartIsDone) {
    Recorder r;
    // Holds back the start for session 4, so its worker is still busy when its logoff arrives.
    r.holdLaunch.insert(4);
    TKSvcParentThread coordinator(Recorded(r, 0));
    ASSERT_TRUE(coordinator.Initialize());
    coordinator.NotifyLogOn(4);
    ASSERT_TRUE(r.WaitFor([&] { return !r.calls.empty(); }));
    EndSession(r, 4);
    coordinator.NotifyLogOff(4);
    // Once the coordinator has gone on to a later event, it is done with the logoff: the worker
    // was busy then and stayed.
    ASSERT_TRUE(WaitUntil([&] { return Logged("parent thread onLogOffEvent..."); }, 10s));
    ASSERT_TRUE(coordinator.PutRegUpdated());
    ASSERT_TRUE(r.WaitFor([&] { return r.consoleLooks > 0; }));
    // The worker was still inside its start, so the logoff left it in place.
    EXPECT_FALSE(Released(4));
    {
        std::lock_guard lock(r.mutex);
        // With session 4 listed as ended, releasing the start lets its worker go once the start
        // returns, with no second logoff.
        r.holdLaunch.clear();
    }
    r.changed.notify_all();
    EXPECT_TRUE(WaitUntil([&] { return Released(4); }, 10s)) << ReadFile(log_);
    coordinator.Finalize();
}

// The launcher's choice of client, read from the service's log.
class LaunchChoice : public ServiceFixture {
  protected:
    // The update folder is where the pre-downloaded client sits, at update/Tavrin below the
    // service folder.
    void SetUp() override {
        ServiceFixture::SetUp();
        log_ = env_.root() / "service.log";
        ServiceLog().OpenFile(log_, false);
        std::filesystem::create_directories(ServiceFolder() / "update");
    }
    void TearDown() override {
        ServiceLog().CloseFile();
        ServiceFixture::TearDown();
    }
    bool Logged(const std::string& text) const {
        return ReadFile(log_).find(text) != std::string::npos;
    }
    // Sets both the access time and the modification time to the given seconds since the epoch;
    // these are the file times the tests order the two clients by.
    static void SetTime(const std::filesystem::path& file, std::int64_t seconds) {
        const timespec times[2] = {{static_cast<time_t>(seconds), 0},
                                   {static_cast<time_t>(seconds), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    }
    // No user in the session: each choice ends in one failed start, with no pause.
    bool Launch(std::vector<std::chrono::milliseconds>& pauses) {
        ServiceTiming timing;
        timing.launchRetries = 0;
        CTKSvcLaunchTavrin launcher(trust::UpdatePaths(ServiceFolder()), timing,
                                    [&](std::chrono::milliseconds p) { pauses.push_back(p); });
        // Session 42 has no user, so the start itself fails, and the log shows which client was
        // chosen.
        return launcher.LaunchLocalBinary(42);
    }
    std::filesystem::path log_;
};

// With equal times the pre-downloaded copy is chosen; its start then fails at the user token query
// for session 42.
TEST_F(LaunchChoice, SameFileTimePicksThePreDownloadedClient) {
    const auto pre = ServiceFolder() / "update/Tavrin";
    std::filesystem::copy_file(ServiceFolder() / "Tavrin", pre);
    SetTime(ServiceFolder() / "Tavrin", 1700000000);
    SetTime(pre, 1700000000);
    std::vector<std::chrono::milliseconds> pauses;
    EXPECT_FALSE(Launch(pauses));
    EXPECT_TRUE(Logged("Launch pre downloaded binary: " + pre.string())) << ReadFile(log_);
    EXPECT_TRUE(Logged("WTSQueryUserToken Fail (0x000003f0)")) << ReadFile(log_);
}

TEST_F(LaunchChoice, NewerButUntrustedPreDownloadedClientIsDeletedAndTheInstalledOneChosen) {
    const auto pre = ServiceFolder() / "update/Tavrin";
    // The copy carries a version note built from MakerStrings. Even though it is newer, it ends up
    // deleted and the installed client is started instead.
    ASSERT_TRUE(CopyWithVersionNote(BuiltProgram("client/Tavrin"), pre, {MakerStrings()}));
    SetTime(ServiceFolder() / "Tavrin", 1700000000);
    SetTime(pre, 1800000000);
    std::vector<std::chrono::milliseconds> pauses;
    EXPECT_FALSE(Launch(pauses));
    EXPECT_FALSE(std::filesystem::exists(pre));
    EXPECT_TRUE(Logged("Launch installed binary: " + (ServiceFolder() / "Tavrin").string()))
        << ReadFile(log_);
}

TEST_F(LaunchChoice, OlderPreDownloadedClientLosesAndNoClientMeansNoStartAndNoPause) {
    const auto pre = ServiceFolder() / "update/Tavrin";
    std::filesystem::copy_file(ServiceFolder() / "Tavrin", pre);
    // The installed client is one second newer, so it wins.
    SetTime(ServiceFolder() / "Tavrin", 1700000001);
    SetTime(pre, 1700000000);
    std::vector<std::chrono::milliseconds> pauses;
    EXPECT_FALSE(Launch(pauses));
    EXPECT_TRUE(Logged("Launch installed binary: ")) << ReadFile(log_);

    // With neither client present, no start is made, so the default timing's retries never run and
    // no pause is recorded.
    std::filesystem::remove(pre);
    std::filesystem::remove(ServiceFolder() / "Tavrin");
    ServiceTiming timing;
    CTKSvcLaunchTavrin launcher(trust::UpdatePaths(ServiceFolder()), timing,
                                [&](std::chrono::milliseconds p) { pauses.push_back(p); });
    EXPECT_FALSE(launcher.LaunchLocalBinary(42));
    EXPECT_TRUE(pauses.empty());
}

TEST_F(LaunchChoice, FailedStartsAreTriedSixTimesTenSecondsApart) {
    std::vector<std::chrono::milliseconds> pauses;
    // Default ServiceTiming: six tries with a 10000 ms pause between neighbours, which makes five
    // pauses.
    CTKSvcLaunchTavrin launcher(trust::UpdatePaths(ServiceFolder()), ServiceTiming{},
                                [&](std::chrono::milliseconds p) { pauses.push_back(p); });
    EXPECT_FALSE(launcher.LaunchLocalBinary(42));
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(5, 10000ms));
}

TEST_F(LaunchChoice, QuitWithoutTheObserverFailsAtOnce) {
    // Without the TKUpdObs program the quit fails before any retry pause.
    std::filesystem::remove(ServiceFolder() / "TKUpdObs");
    std::vector<std::chrono::milliseconds> pauses;
    CTKSvcLaunchTavrin launcher(trust::UpdatePaths(ServiceFolder()), ServiceTiming{},
                                [&](std::chrono::milliseconds p) { pauses.push_back(p); });
    EXPECT_FALSE(launcher.QuitTavrin(42));
    EXPECT_TRUE(pauses.empty());
}

}  // namespace
}  // namespace orvanta::test
