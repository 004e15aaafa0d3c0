// The client's start-up and run cycle inside the test process on virtual time, with the real
// platform daemon, real hives, the session table and, where the cycle goes on-line, the fixture
// server. A stand-in notice window answers the main window as the real one does.
#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "client/resources/file_resources.h"
#include "platform/mutex.h"
#include "tests/integration/run_cycle/in_process_client.h"
#include "tests/support/client_fixture.h"

namespace orvanta::test {
namespace {

using namespace tavrin;
// RunClientInProcess starts its virtual clock at this same value by default, so the stored times
// below, written as offsets from kStart, line up with the client's "now".
constexpr std::int64_t kStart = 1'800'000'000;  // the virtual clock's start
constexpr std::int64_t kDay = 86400;
// The page link written into the page cache together with the feed; an item counts as having a
// cached page only when its link is exactly this text, so adding "?other" to it makes the cache
// invalid.
const std::string kLink = "https://notices.orvanta.example/n/1/index.html";

class RunCycle : public ClientFixture {
  protected:
    // g_notice is one inline global shared by every test in the process, so its counts and any
    // pending refused creations are cleared before each test.
    void SetUp() override {
        ClientFixture::SetUp();
        g_notice = NoticeRecord{};
    }
    // A cached feed six days old whose first item's page is in the page cache.
    void CacheWithPage(const std::vector<FeedItem>& items) {
        // Stored six days before the clock's start, this cache falls inside the lifetime that
        // FeedCacheLifetime accepts, so the cycle goes straight to showing the item locally
        // without going on-line.
        WriteCache(FeedXml(items), kStart - 6 * kDay, kLink);
    }
};

// --- Start-up ---

TEST_F(RunCycle, SecondStartInTheSessionEndsSilently) {
    // Holding this mutex makes the client find an earlier instance in the session, so it ends with
    // 0 before its first wait and writes no tkdebug.log into the home folder.
    const auto first = platform::NamedMutex::Create("OrvantaTavrinMainModuleMutex");
    ASSERT_TRUE(first);
    const auto run = RunClientInProcess({});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.idles, 0);
    EXPECT_FALSE(std::filesystem::exists(platform::HomeFolder() / "tkdebug.log"));
}

TEST_F(RunCycle, RefusedArgumentTextsEndWithZeroBeforeTheDriverIsOpened) {
    std::string lower(kLaunchToken);
    // Flips the case of every letter in the token, so the case-flipped text matches only if the
    // comparison ignores case.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
        return static_cast<char>(std::islower(c) ? std::toupper(c) : std::tolower(c));
    });
    const std::string token(kLaunchToken);
    // A leading blank, a dropped last character, flipped case, empty text and a trailing blank are
    // each refused, so the token must match exactly, with no trimming and no case folding.
    for (const std::string& args :
         {" " + token, token.substr(0, token.size() - 1), lower, std::string(), token + " "}) {
        SCOPED_TRACE("argument text '" + args + "'");
        const auto run = RunClientInProcess({}, args);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.idles, 0);
        // The banner is written even for refused text, so the argument check comes after the
        // banner and before InitializeLocal.
        EXPECT_NE(ClientLog().find("*** Tavrin Utility started. BUILT-ON "), std::string::npos);
        EXPECT_FALSE(Logged("InitializeLocal entered"));
    }
}

TEST_F(RunCycle, EnableTwoEndsAfterTheBanner) {
    // With Enable set to 2, the log holds the two 75-asterisk banner lines and "Not processing
    // update.", and the client ends before InitializeLocal.
    SetMachineDword("Enable", 2);
    const auto run = RunClientInProcess({});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.idles, 0);
    EXPECT_EQ(CountLogged(std::string(75, '*')), 2u);
    EXPECT_TRUE(Logged("Not processing update."));
    EXPECT_FALSE(Logged("InitializeLocal entered"));
}

// With 7, the client does not stop; it writes Enable back as the DWORD 0 and runs to its first
// wait, where the script ends it, giving exactly one idle.
TEST_F(RunCycle, EnableSevenIsWrittenBackAsZeroAndTheClientRuns) {
    SetMachineDword("Enable", 7);
    const auto run = RunClientInProcess([](Idle&) { return false; });
    EXPECT_EQ(run.idles, 1);
    const auto enable = MachineValue("Enable");
    ASSERT_TRUE(enable);
    EXPECT_EQ(enable->data, platform::RegDwordBytes(0));
    EXPECT_TRUE(Logged("InitializeLocal entered"));
}

TEST_F(RunCycle, UpdateInProgressEndsWithZero) {
    // While another process holds this global mutex, the client logs the update message and ends
    // with 0, and never writes "Not processing update.".
    const auto update =
        platform::NamedMutex::Create("Global\\Orvanta_Tavrin_ProcessingUpdate_Mutex");
    ASSERT_TRUE(update);
    const auto run = RunClientInProcess({});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(Logged("Now processing update. Exit application."));
    EXPECT_FALSE(Logged("Not processing update."));
}

TEST_F(RunCycle, WithoutTheDriverTheClientEndsWithOne) {
    // With the daemon stopped, opening the driver fails and the client ends with 1, the only
    // non-zero exit code these tests expect, before any wait.
    daemon_->Stop();
    const auto run = RunClientInProcess({});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.idles, 0);
    EXPECT_TRUE(Logged("Misc open failed"));
}

// --- Reopen check and waits ---

struct ReopenCase {
    const char* name;
    // A time in seconds relative to kStart; it is stored as the user's ReopenTime QWORD.
    std::int64_t reopenIn;  // seconds from the start
    std::uint32_t shorten;
    // The expected period in milliseconds of TIMER_BEFORE_INITIALIZE at the first wait; nullopt
    // means that timer is not armed and the cycle starts at once.
    std::optional<platform::UINT> timer3;
};

TEST_F(RunCycle, ReopenCheck) {
    // Worked numbers: 3600 s becomes a 3600000 ms timer; 4294967 s becomes 4294967000 ms, which
    // still fits in 32 bits; 4294968 s would be 4294968000 ms and is clamped to 0xFFFFFFFF. Past
    // and present times arm nothing, and ShortenReopenTime 1 skips the wait even an hour ahead.
    const ReopenCase cases[] = {
        {"in an hour", 3600, 0, 3600000u},
        {"in the past", -10, 0, std::nullopt},
        {"now", 0, 0, std::nullopt},
        {"in an hour, shortened", 3600, 1, std::nullopt},
        {"just below the longest period", 4294967, 0, 4294967000u},
        {"beyond the longest period", 4294968, 0, 0xFFFFFFFFu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUserQword(kReopenTime, kStart + c.reopenIn);
        SetMachineDword(kShortenReopenTime, c.shorten);
        std::optional<platform::UINT> timer3;
        bool startedBeforeTimer = false;
        RunClientInProcess([&](Idle& idle) {
            timer3 = idle.Timer(TIMER_BEFORE_INITIALIZE);
            // A non-null pProcessedCases at the first wait is taken as a sign that the cycle has
            // already started rather than waiting for the reopen timer.
            startedBeforeTimer = idle.ctx->pProcessedCases != nullptr;
            return false;
        });
        EXPECT_EQ(timer3, c.timer3);
        EXPECT_EQ(startedBeforeTimer, !c.timer3.has_value());
        // ReopenTime stays stored only while a timer waits for it; when the cycle starts at once,
        // the value has been deleted.
        EXPECT_EQ(UserValue(kReopenTime).has_value(), c.timer3.has_value());
    }
}

// A REG_QWORD of any size other than eight bytes counts as no reopen time: no timer is armed,
// InitializeLocal runs, and the value is left exactly as written instead of being deleted.
TEST_F(RunCycle, ReopenTimeOfAnotherSizeIsNoReopenTime) {
    // Nine bytes whose first eight are a time an hour ahead.
    std::vector<std::uint8_t> data = platform::RegQwordBytes(kStart + 3600);
    // The extra byte brings the size to nine.
    data.push_back(0);
    {
        platform::RegKey key;
        ASSERT_EQ(platform::RegCreateKey(platform::Hive::CurrentUser, kProductKey,
                                         platform::RegAccess::All, key),
                  platform::ERROR_SUCCESS);
        ASSERT_EQ(key.SetValue(kReopenTime, platform::REG_QWORD, data), platform::ERROR_SUCCESS);
    }
    std::optional<platform::UINT> timer3;
    RunClientInProcess([&](Idle& idle) {
        timer3 = idle.Timer(TIMER_BEFORE_INITIALIZE);
        return false;
    });
    EXPECT_FALSE(timer3.has_value());
    EXPECT_TRUE(Logged("InitializeLocal entered"));
    ASSERT_TRUE(UserValue(kReopenTime).has_value());
    EXPECT_EQ(UserValue(kReopenTime)->data, data);
}

TEST_F(RunCycle, ReopenTimerFiringDeletesTheTimeAndStartsTheCycle) {
    // 120 s ahead gives a 120000 ms timer. At the first wait the state is INIT and the value is
    // still stored. Letting the loop go on makes virtual time reach the timer, which deletes the
    // value and moves the state to WAITING_ONLINE.
    SetUserQword(kReopenTime, kStart + 120);
    std::vector<std::pair<std::uint32_t, bool>> seen;  // state, ReopenTime still stored
    RunClientInProcess([&](Idle& idle) {
        seen.emplace_back(idle.ctx->nState, UserValue(kReopenTime).has_value());
        // This is true only at count 0, so there are exactly two waits: before the timer fires and
        // after.
        return idle.count < 1;
    });
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(std::uint32_t{INIT}, true));
    EXPECT_EQ(seen[1], std::make_pair(std::uint32_t{WAITING_ONLINE}, false));
    EXPECT_TRUE(Logged("WM_TIMER BEFORE_INITIALIZE"));
}

TEST_F(RunCycle, OnlineWaitIsOneToTenMinutesOrOneMillisecondWithSkipWait) {
    std::optional<platform::UINT> wait;
    const auto script = [&](Idle& idle) {
        wait = idle.Timer(TIMER_NETWORK_RETRY);
        return false;
    };
    // With no cache, the client waits on-line at its first wait, with a random retry period in
    // [60000, 600000) ms; SkipWait 1 turns that period into 1 ms.
    RunClientInProcess(script);
    ASSERT_TRUE(wait);
    EXPECT_GE(*wait, 60000u);
    EXPECT_LT(*wait, 600000u);

    SetMachineDword(kSkipWait, 1);
    RunClientInProcess(script);
    EXPECT_EQ(wait, 1u);
}

TEST_F(RunCycle, RandomDelayStaysWithinOneToTenMinutes) {
    for (int i = 0; i < 1000; ++i) {
        // ASSERT stops at the first of the 1000 draws that falls outside one to ten minutes.
        const auto d = RandomDelayMs();
        ASSERT_GE(d, 60000);
        ASSERT_LT(d, 600000);
    }
}

TEST_F(RunCycle, FailedTimeStampRequestsStretchTheRetryWait) {
    SetMachineDword(kSkipWait, 1);
    // SkipWait makes the first try come after 1 ms, and the unreachable port makes every
    // time-stamp request fail, so nTimeStampRetries rises by one per round.
    SetMachineText(kRssUrl, "http://127.0.0.1:1/feed.xml");  // nothing listens there
    std::map<std::uint32_t, platform::UINT> periodByFailures;
    std::uint32_t highest = 0;
    RunClientInProcess([&](Idle& idle) {
        // Periods are recorded only while the client is waiting to fetch the feed, which is where
        // TIMER_NETWORK_RETRY holds the retry wait.
        if (idle.ctx->nState == ONLINE_WAITING_GET_RSS) {
            periodByFailures[idle.ctx->nTimeStampRetries] =
                idle.Timer(TIMER_NETWORK_RETRY).value_or(0);
            highest = std::max(highest, idle.ctx->nTimeStampRetries);
        }
        // 47 waits are enough to reach 40 failures. The expected periods are 1 min for failures 1
        // to 30, 10 min for 31 to 39 and 60 min from 40, where the count stops growing.
        return idle.count < 46;
    });
    EXPECT_EQ(periodByFailures[1], 60000u);
    EXPECT_EQ(periodByFailures[30], 60000u);
    EXPECT_EQ(periodByFailures[31], 600000u);
    EXPECT_EQ(periodByFailures[39], 600000u);
    EXPECT_EQ(periodByFailures[40], 3600000u);
    EXPECT_EQ(highest, 40u);
    EXPECT_TRUE(Logged("need to retry ... waiting 60 min"));
}

// --- Notices, the session and the end ---

TEST_F(RunCycle, DisconnectWhileShownAndReconnectShowsTheNoticeAgain) {
    CacheWithPage({{.id = 1, .caseId = 5, .link = kLink}});
    std::vector<std::uint32_t> states;
    const auto run = RunClientInProcess([&](Idle& idle) {
        states.push_back(idle.ctx->nState);
        // Only while the first notice is shown is the session disconnected. The notice window
        // procedure then posts WM_TAVRIN_CLEAR_PROCESSED_CASES and destroys itself, so on
        // reconnect the same item is shown in a second window. Any other state returns false and
        // ends the run.
        if (idle.ctx->nState == LOCAL_SHOW_ITEM && g_notice.created == 1)
            SetSessionActive(false);
        else if (idle.ctx->nState == SESSION_DISCONNECTED)
            SetSessionActive(true);
        else
            return false;
        return true;
    });
    EXPECT_EQ(states,
              (std::vector<std::uint32_t>{LOCAL_SHOW_ITEM, SESSION_DISCONNECTED, LOCAL_SHOW_ITEM}));
    EXPECT_EQ(g_notice.created, 2);
    EXPECT_EQ(g_notice.disconnects, 1);
    EXPECT_TRUE(Logged("WTS_CONSOLE_DISCONNECT (MainWnd)"));
    EXPECT_TRUE(Logged("WTS_CONSOLE_CONNECT (MainWnd)"));
    EXPECT_EQ(run.exitCode, 0);
}

TEST_F(RunCycle, ReconnectAfterAClosedNoticeEndsTheProgram) {
    CacheWithPage({{.id = 1, .caseId = 5, .link = kLink}});
    std::vector<std::uint32_t> states;
    const auto run = RunClientInProcess([&](Idle& idle) {
        APP_CONTEXT& ctx = *idle.ctx;
        states.push_back(ctx.nState);
        // CloseNotice marks the item closed and posts WM_TAVRIN_ITEM_CLOSED, so the next wait sees
        // LOCAL_ITEM_CLOSED.
        if (ctx.nState == LOCAL_SHOW_ITEM)
            CloseNotice(ctx);
        else if (ctx.nState == LOCAL_ITEM_CLOSED && !ctx.bSessionDisconnected)
            SetSessionActive(false);
        else if (ctx.nState == SESSION_DISCONNECTED)
            SetSessionActive(true);
        // The cap of 10 waits only guards against a hang; the client is expected to end by itself
        // after the reconnect, with "No more items for this machine", before reaching it.
        return idle.count < 10;
    });
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_LT(run.idles, 10);
    ASSERT_GE(states.size(), 3u);
    EXPECT_EQ(states[0], std::uint32_t{LOCAL_SHOW_ITEM});
    EXPECT_EQ(states[1], std::uint32_t{LOCAL_ITEM_CLOSED});
    EXPECT_EQ(states.back(), std::uint32_t{SESSION_DISCONNECTED});
    EXPECT_EQ(g_notice.created, 1);
    EXPECT_TRUE(Logged("No more items for this machine"));
}

TEST_F(RunCycle, ClosedNoticeLeavesTheClientIdleAtTheRetryPeriod) {
    CacheWithPage({{.id = 1, .caseId = 5, .link = kLink}});
    std::vector<std::pair<std::uint32_t, std::optional<platform::UINT>>> seen;
    RunClientInProcess([&](Idle& idle) {
        seen.emplace_back(idle.ctx->nState, idle.Timer(TIMER_NETWORK_RETRY));
        if (idle.ctx->nState == LOCAL_SHOW_ITEM)
            CloseNotice(*idle.ctx);
        // Four waits in all: the shown notice, then three at LOCAL_ITEM_CLOSED, each with the
        // 60000 ms retry timer, so the closed state neither advances nor re-arms a different wait.
        return idle.count < 3;
    });
    ASSERT_EQ(seen.size(), 4u);
    for (std::size_t i = 1; i < seen.size(); ++i)
        EXPECT_EQ(seen[i], std::make_pair(std::uint32_t{LOCAL_ITEM_CLOSED},
                                          std::optional<platform::UINT>{60000u}));
}

TEST_F(RunCycle, RegUpdatedChangesNothing) {
    std::vector<std::pair<std::uint32_t, std::optional<platform::UINT>>> seen;
    RunClientInProcess([&](Idle& idle) {
        seen.emplace_back(idle.ctx->nState, idle.Timer(TIMER_NETWORK_RETRY));
        // Posted once at the first wait; the second wait must show the same state and retry
        // period, and the message must not be logged as an invalid next state.
        if (idle.count == 0)
            platform::PostMessage(idle.ctx->hWndMain, WM_TAVRIN_REG_UPDATED, 0, 0);
        return idle.count < 1;
    });
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, std::uint32_t{WAITING_ONLINE});
    EXPECT_EQ(seen[1], seen[0]);
    EXPECT_FALSE(Logged("Invalid next state 4"));
}

TEST_F(RunCycle, TerminateForUpdateEndsWithinOneMessageWhileShown) {
    CacheWithPage({{.id = 1, .caseId = 5, .link = kLink}});
    const auto run = RunClientInProcess([&](Idle& idle) {
        // Posted while the notice is shown: the notice window procedure sets TERMINATE and
        // destroys itself, and the client ends before a second wait even though the script returns
        // true.
        platform::PostMessage(idle.ctx->hWndMain, WM_TAVRIN_TERMINATE_FOR_UPDATE, 0, 0);
        return true;
    });
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.idles, 1);
    EXPECT_EQ(g_notice.terminations, 1);
}

TEST_F(RunCycle, AnItemWhoseCaseWasTakenIsSkipped) {
    // The first notice window cannot be made: its item stays taken, so the next item of the
    // same case is passed over and the third is shown.
    CacheWithPage({{.id = 1, .caseId = 5, .link = kLink, .title = "first"},
                   {.id = 2, .caseId = 5, .link = kLink, .title = "same case"},
                   {.id = 3, .caseId = 6, .link = kLink, .title = "third"}});
    // Only the first WM_CREATE returns -1; created counts successful creations, so it ends at 1.
    g_notice.failCreations = 1;
    std::optional<std::uint32_t> shownId;
    RunClientInProcess([&](Idle& idle) {
        // Keeps the last current item seen; returning false at the first wait ends the run there.
        if (idle.ctx->pCurrentItem)
            shownId = idle.ctx->pCurrentItem->dwId;
        return false;
    });
    EXPECT_TRUE(Logged("CreateWindowEx failed"));
    EXPECT_EQ(g_notice.created, 1);
    EXPECT_EQ(shownId, 3u);
}

TEST_F(RunCycle, CachedPageOfAnotherItemSendsTheCycleOnline) {
    // The page cache holds kLink, but the item points elsewhere. The cache is judged invalid, the
    // feed cache file is deleted and the first wait is already on-line.
    CacheWithPage({{.id = 1, .caseId = 5, .link = kLink + "?other"}});
    std::vector<std::uint32_t> states;
    RunClientInProcess([&](Idle& idle) {
        states.push_back(idle.ctx->nState);
        return false;
    });
    EXPECT_EQ(states, std::vector<std::uint32_t>{WAITING_ONLINE});
    EXPECT_FALSE(std::filesystem::exists(CacheFile(kRssCacheFile)));
    EXPECT_TRUE(Logged("HTML cache for " + kLink + "?other is invalid, skip."));
}

struct StoredDateCase {
    const char* name;
    // The absolute time stored with the cached feed, compared with the clock's start kStart.
    std::int64_t storedDate;
    bool usable;
};

TEST_F(RunCycle, FeedCacheLifetime) {
    // Usable means stored strictly after seven days before now and strictly before now. Six days
    // and seven days less a second are usable; exactly seven days, exactly now and a minute ahead
    // are not. An unusable cache file is deleted.
    const StoredDateCase cases[] = {
        {"six days old", kStart - 6 * kDay, true},
        {"a second short of seven days", kStart - 7 * kDay + 1, true},
        {"exactly now", kStart, false},
        {"seven days old", kStart - 7 * kDay, false},
        {"in the future", kStart + 60, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteCache(FeedXml({{.id = 1, .caseId = 5, .link = kLink}}), c.storedDate, kLink);
        std::uint32_t state = 0;
        RunClientInProcess([&](Idle& idle) {
            state = idle.ctx->nState;
            return false;
        });
        EXPECT_EQ(state, c.usable ? std::uint32_t{LOCAL_SHOW_ITEM} : std::uint32_t{WAITING_ONLINE});
        EXPECT_EQ(std::filesystem::exists(CacheFile(kRssCacheFile)), c.usable);
    }
}

// --- On-line ---

class RunCycleOnline : public RunCycle {
  protected:
    void SetUp() override {
        RunCycle::SetUp();
        // SkipWait 1 collapses every on-line wait to 1 ms, so each retry takes one short virtual
        // step.
        StartServer();
        SetMachineDword(kSkipWait, 1);
    }
};

TEST_F(RunCycleOnline, TenFailedFeedDownloadsAreRetriedTheEleventhEndsTheProgram) {
    // The time stamp answers; the body breaks off after ten bytes every time.
    SetMachineText(kRssUrl, server_->Url("https_good", "/file?size=5000&truncate=10"));
    std::uint32_t mostRetries = 0;
    bool waitingAfterTen = false;
    const auto run = RunClientInProcess([&](Idle& idle) {
        mostRetries = std::max(mostRetries, idle.ctx->nDownloadRetries);
        if (idle.ctx->nDownloadRetries == 10)
            waitingAfterTen = idle.ctx->nState == ONLINE_WAITING_GET_RSS &&
                              idle.Timer(TIMER_NETWORK_RETRY).has_value();
        return idle.count < 30;
    });
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_LT(run.idles, 30);
    EXPECT_EQ(mostRetries, 10u);
    EXPECT_TRUE(waitingAfterTen);
    EXPECT_EQ(CountLogged("Retry count > 10, exit"), 1u);
    EXPECT_EQ(CountLogged("InitializeOnline entered"), 11u);
}

TEST_F(RunCycleOnline, ItemWithoutUpdateModuleIsCheckedOnceAndTakenAgain) {
    // Both files are dated a minute before the clock's start. The item has no update module URL,
    // so the check logs that it is not specified, sets bUpdateChecked and still shows the item
    // on-line.
    Publish("feed.xml", FeedXml({{.id = 1, .caseId = 5, .link = Url("page.html")}}), kStart - 60);
    Publish("page.html", "<html><body>notice</body></html>", kStart - 60);
    SetMachineText(kRssUrl, Url("feed.xml"));
    std::uint32_t state = 0;
    bool checked = false;
    std::optional<std::uint32_t> shownId;
    RunClientInProcess([&](Idle& idle) {
        state = idle.ctx->nState;
        checked = idle.ctx->bUpdateChecked;
        if (idle.ctx->pCurrentItem)
            shownId = idle.ctx->pCurrentItem->dwId;
        // The run stops at the first wait in ONLINE_SHOW_ITEM, or after six waits if that state is
        // never reached.
        return state != ONLINE_SHOW_ITEM && idle.count < 5;
    });
    EXPECT_EQ(state, std::uint32_t{ONLINE_SHOW_ITEM});
    EXPECT_TRUE(checked);
    EXPECT_EQ(shownId, 1u);
    EXPECT_TRUE(Logged("URL for update is not specified"));
    EXPECT_EQ(ReadFile(CacheFile(kContentFile)), "<html><body>notice</body></html>");
    EXPECT_TRUE(std::filesystem::exists(CacheFile(kManualFile)));
}

TEST_F(RunCycleOnline, FailedDownloadsKeepTheCachedPages) {
    // The page of the second item and the manual page break off; the copies already in the
    // cache stay as they were.
    const std::string broken = server_->Url("https_good", "/file?size=5000&truncate=10");
    Publish("feed.xml",
            FeedXml({{.id = 1, .caseId = 5, .link = broken, .manualUrl = broken},
                     {.id = 2, .caseId = 6, .link = Url("page.html"), .manualUrl = broken}}),
            kStart - 60);
    Publish("page.html", "<html><body>second</body></html>", kStart - 60);
    SetMachineText(kRssUrl, Url("feed.xml"));
    // A content file already in the cache; it is expected to end up holding the second item's
    // page.
    WriteText(CacheFile(kContentFile), "<html><body>before</body></html>");
    std::optional<std::uint32_t> shownId;
    RunClientInProcess([&](Idle& idle) {
        if (idle.ctx->pCurrentItem)
            shownId = idle.ctx->pCurrentItem->dwId;
        return idle.ctx->nState != ONLINE_SHOW_ITEM && idle.count < 5;
    });
    // Item 1's page download fails, so it is skipped and item 2 is shown.
    EXPECT_EQ(shownId, 2u);
    EXPECT_TRUE(Logged("Download HTML failed, skip."));
    EXPECT_EQ(ReadFile(CacheFile(kContentFile)), "<html><body>second</body></html>");
    // The manual page download fails for both items, so the manual file holds the built-in
    // IDR_SEND_INFO_SETTING_MANUAL resource.
    const auto manual = resources::LoadFileResource(resources::IDR_SEND_INFO_SETTING_MANUAL);
    EXPECT_EQ(ReadFile(CacheFile(kManualFile)), std::string(manual.begin(), manual.end()));
    // No partly written ".part" file is left behind after the failed downloads.
    EXPECT_FALSE(std::filesystem::exists(CacheFile(kContentFile).string() + ".part"));
}

}  // namespace
}  // namespace orvanta::test
