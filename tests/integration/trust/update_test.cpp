// The client update against the fixture server: a real download of real signed programs into a
// temporary service folder, the machine registry, the update mutex between processes, and pauses
// recorded instead of slept.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>

#include "common/http_session.h"
#include "common/service_log.h"
#include "contract/service_contract.h"
#include "platform/mutex.h"
#include "platform/registry.h"
#include "service/trust/tavrin_update.h"
#include "service/trust/update_ownership.h"
#include "tests/integration/trust/trust_test_support.h"
#include "tests/support/http_fixture.h"
#include "tests/support/ready_pipe.h"

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using trust::TavrinUpdater;

// Stored as ProductName in the product key by SetUp; SystrellValue also uses it as the value name
// it reads back from the vendor key.
constexpr char kProductName[] = "Tavrin Utility";

class UpdateTest : public TrustTest {
  protected:
    void SetUp() override {
        env_.UnsetProxies();
        env_.Set("GSETTINGS_BACKEND", "keyfile");
        env_.Set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + Work("no-bus").string());
        fs::create_directories(Served());
        server_ = std::make_unique<HttpFixture>(
            HttpFixture::Options{.workDir = Work("fixture"), .tls = false, .staticDir = Served()});
        // An ASSERT in SetUp stops the test when the fixture server fails to start.
        ASSERT_TRUE(server_->ok()) << server_->error();

        fs::create_directories(Service());
        fs::rename(Program("installed", {MakerStrings("Orvanta Corporation", "1.0.0.0")}),
                   Service() / "Tavrin");
        SetProductText(kUpdateModuleUrl, server_->Url("http", "/static/module"));
        SetProductText("ProductName", kProductName);
    }

    fs::path Served() const { return Work("served"); }
    fs::path Service() const { return Work("service"); }
    // An empty name gives the update folder itself, any other name a file inside it.
    fs::path Update(const std::string& name = "") const {
        return name.empty() ? Service() / "update" : Service() / "update" / name;
    }

    // A module served as /static/<name>: tkreg with the maker's note at this version, signed.
    fs::path Serve(const std::string& name, const std::string& version,
                   const std::string& signer = "maker") {
        // An empty signer yields an unsigned module; the rename moves it into the served folder
        // and replaces any module an earlier case left there.
        const fs::path made = Program(name, {MakerStrings("Orvanta Corporation", version)}, signer);
        fs::rename(made, Served() / name);
        return Served() / name;
    }
    // A client already downloaded by an earlier update.
    void PreDownload(const std::string& version) {
        // The folder gets mode 0755, the same mode the updater leaves on the folder after a
        // download.
        fs::create_directories(Update());
        ::chmod(Update().c_str(), 0755);
        fs::rename(Program("earlier", {MakerStrings("Orvanta Corporation", version)}),
                   Update("Tavrin"));
    }
    static void SetProductText(const std::string& name, const std::string& text) {
        platform::RegKey key;
        ASSERT_EQ(platform::RegCreateKey(platform::Hive::LocalMachine, kProductKey,
                                         platform::RegAccess::All, key),
                  platform::ERROR_SUCCESS);
        ASSERT_EQ(key.SetValue(name, platform::REG_SZ, platform::RegTextBytes(text, false)),
                  platform::ERROR_SUCCESS);
    }
    static std::optional<platform::RegValue> SystrellValue() {
        platform::RegValue v;
        if (platform::RegGetValue(platform::Hive::LocalMachine, "Software\\Orvanta", kProductName,
                                  v) != platform::ERROR_SUCCESS)
            return std::nullopt;
        return v;
    }
    // Each call builds a fresh updater over the service folder. Its pause callback records each
    // requested pause instead of sleeping, then calls onPause_ with the number of pauses so far,
    // which lets a test change the served files between tries. Short HTTP timeouts keep a failing
    // try brief.
    TavrinUpdater Updater() {
        return TavrinUpdater(serviceLog_, trust::UpdatePaths(Service()), {},
                             [this](std::chrono::milliseconds p) {
                                 pauses_.push_back(p);
                                 if (onPause_)
                                     onPause_(pauses_.size());
                             },
                             {.http = {.connect = 2000ms, .send = 1000ms, .receive = 1000ms}});
    }
    // Counts exact matches only, unlike the suffix match used in the refusal test.
    std::size_t Count(const std::string& line) const {
        const auto m = log_.Messages();
        return static_cast<std::size_t>(std::count(m.begin(), m.end(), line));
    }

    std::unique_ptr<HttpFixture> server_;
    CServiceLog serviceLog_;
    std::vector<std::chrono::milliseconds> pauses_;
    // Empty unless a test sets it; the pause callback checks it before calling.
    std::function<void(std::size_t)> onPause_;
};

// A signed module newer than the installed client becomes the update client with no temp file left
// behind. It gets mode 0755, the effective user as owner (group 0 under root) and the server's
// file time, and its version is recorded in the registry. One request and no pauses show that no
// retry happened.
TEST_F(UpdateTest, AGoodModuleBecomesThePreDownloadedClient) {
    const fs::path module = Serve("module", "1.1.0.0");
    ASSERT_TRUE(Updater().DownloadTavrinBinary()) << LogText();

    EXPECT_EQ(ReadFile(Update("Tavrin")), ReadFile(module));
    EXPECT_FALSE(fs::exists(Update("Tavrin_")));
    struct stat st {};
    ASSERT_EQ(::stat(Update("Tavrin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    if (::geteuid() == 0) {
        EXPECT_EQ(st.st_gid, 0u);
    }
    // The file time is the server's Last-Modified, which the session workers compare.
    const auto seconds = [](const fs::path& f) {
        // Times are compared in whole seconds, since Last-Modified carries no finer part.
        return std::chrono::floor<std::chrono::seconds>(fs::last_write_time(f));
    };
    EXPECT_EQ(seconds(Update("Tavrin")), seconds(module));
    ASSERT_EQ(::stat(Update().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(orvanta::test::Run({Update("Tavrin").string(), "query"}).exitCode,
              orvanta::test::Run({module.string(), "query"}).exitCode);

    const auto systrell = SystrellValue();
    ASSERT_TRUE(systrell);
    EXPECT_EQ(systrell->type, platform::REG_SZ);
    EXPECT_EQ(systrell->data, platform::RegTextBytes("1.1.0.0", true));
    EXPECT_TRUE(
        LoggedInOrder({"CTKSvcLaunchTavrin::DownloadTavrinBinary()...", "Signature Check OK.\n",
                       "KEI or Orvanta Check OK.\n",
                       "setRegFileVersionInfoForSystrell( " + Update("Tavrin").string() + " )",
                       "ProductVersion = 1.1.0.0"}))
        << LogText();
    EXPECT_TRUE(pauses_.empty());
    EXPECT_EQ(server_->Requests().size(), 1u);
}

TEST_F(UpdateTest, ARefusedModuleIsDeletedAndThePreDownloadedClientStays) {
    certs_.Make("other", {.commonName = "Other Company"}, "root");
    const struct {
        const char* name;
        const char* version;
        const char* signer;
        std::string line;
    } cases[] = {
        {"unsigned", "1.2.0.0", "", "is not signed.\n"},
        {"signed by another company", "1.2.0.0", "other", "is not the maker.\n"},
        {"older than the installed client", "0.9.0.0", "maker",
         "The update module's FileVersion 0.9.0.0 is not newer than 1.0.0.0 of " +
             (Service() / "Tavrin").string() + "; refused."},
        {"as old as the pre-downloaded client", "1.0.5.0", "maker",
         "The update module's FileVersion 1.0.5.0 is not newer than 1.0.5.0 of " +
             Update("Tavrin").string() + "; refused."},
    };
    PreDownload("1.0.5.0");
    const std::string before = ReadFile(Update("Tavrin"));
    const auto beforeTime = fs::last_write_time(Update("Tavrin"));
    // After each refused case the pre-downloaded client keeps its bytes and file time. No temp
    // file remains, the update folder holds only that client, and no version is recorded.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Serve("module", c.version, c.signer);
        EXPECT_FALSE(Updater().DownloadTavrinBinary());
        EXPECT_EQ(ReadFile(Update("Tavrin")), before);
        EXPECT_EQ(fs::last_write_time(Update("Tavrin")), beforeTime);
        EXPECT_FALSE(fs::exists(Update("Tavrin_")));
        EXPECT_EQ(std::distance(fs::directory_iterator(Update()), fs::directory_iterator()), 1);
        const auto messages = log_.Messages();
        // Each expected text is matched as the end of some log message, since the messages may
        // carry text before it.
        EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [&](const std::string& m) {
            return m.size() >= c.line.size() &&
                   m.compare(m.size() - c.line.size(), c.line.size(), c.line) == 0;
        })) << LogText();
        EXPECT_FALSE(SystrellValue());
    }
    // No refused case goes through a failing copy.
    EXPECT_EQ(Count("CopyFile failed. -> retry"), 0u);
}

TEST_F(UpdateTest, WithoutAUsableUrlNothingIsFetched) {
    const fs::path module = Serve("module", "1.1.0.0");
    {
        platform::RegKey key;
        ASSERT_EQ(platform::RegOpenKey(platform::Hive::LocalMachine, kProductKey,
                                       platform::RegAccess::All, key),
                  platform::ERROR_SUCCESS);
        ASSERT_EQ(key.DeleteValue(kUpdateModuleUrl), platform::ERROR_SUCCESS);
    }
    EXPECT_FALSE(Updater().DownloadTavrinBinary());
    EXPECT_FALSE(fs::exists(Update()));

    // Any local user may set the URL: a local file, even the maker's signed module, is refused.
    SetProductText(kUpdateModuleUrl, "file://" + module.string());
    EXPECT_FALSE(Updater().DownloadTavrinBinary());
    EXPECT_TRUE(Logged("UpdateModuleUrl is not an http or https URL; refused.")) << LogText();
    EXPECT_FALSE(fs::exists(Update()));
    EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(UpdateTest, SixFailedDownloadsRetryFiveTimesWithPauses) {
    // Nothing is served under that name: each try gets a response without Last-Modified.
    EXPECT_FALSE(Updater().DownloadTavrinBinary());
    // Six tries give five retry lines, each followed by a 10000 ms pause, and one end line after
    // the last try; WaitForRequests(6) waits until the server has recorded all six requests.
    EXPECT_EQ(Count("Download failed. -> retry"), 5u) << LogText();
    EXPECT_EQ(Count("Download failed. -> end"), 1u);
    EXPECT_EQ(pauses_, std::vector<std::chrono::milliseconds>(5, 10000ms));
    EXPECT_EQ(server_->WaitForRequests(6).size(), 6u);
    EXPECT_FALSE(fs::exists(Update("Tavrin_")));
    EXPECT_FALSE(fs::exists(Update("Tavrin")));
}

TEST_F(UpdateTest, ADownloadThatSucceedsOnTheThirdTryIsInstalled) {
    const fs::path module = Work("late");
    fs::rename(Program("late", {MakerStrings("Orvanta Corporation", "1.1.0.0")}), module);
    // The module is copied in during the second pause, so tries one and two fail and the third
    // succeeds: two retry lines, two pauses and no end line.
    onPause_ = [&](std::size_t count) {
        if (count == 2)
            fs::copy_file(module, Served() / "module");
    };
    EXPECT_TRUE(Updater().DownloadTavrinBinary()) << LogText();
    EXPECT_EQ(Count("Download failed. -> retry"), 2u);
    EXPECT_EQ(Count("Download failed. -> end"), 0u);
    EXPECT_EQ(pauses_.size(), 2u);
    EXPECT_EQ(ReadFile(Update("Tavrin")), ReadFile(module));
}

TEST_F(UpdateTest, ACopyThatKeepsFailingRetriesFiveTimes) {
    Serve("module", "1.1.0.0");
    // A folder where the client belongs cannot be replaced by a file.
    fs::create_directories(Update("Tavrin/inside"));
    EXPECT_FALSE(Updater().DownloadTavrinBinary());
    EXPECT_EQ(Count("CopyFile failed. -> retry"), 5u) << LogText();
    EXPECT_EQ(Count("CopyFile failed. -> end"), 1u);
    EXPECT_EQ(pauses_, std::vector<std::chrono::milliseconds>(5, 10000ms));
    EXPECT_FALSE(fs::exists(Update("Tavrin_")));
    EXPECT_TRUE(fs::is_directory(Update("Tavrin/inside")));
    EXPECT_EQ(std::distance(fs::directory_iterator(Update()), fs::directory_iterator()), 1);
    EXPECT_FALSE(SystrellValue());
}

TEST_F(UpdateTest, TheUpdateFolderMustBeTheServicesOwn) {
    Serve("module", "1.1.0.0");
    const fs::path elsewhere = Work("elsewhere");
    fs::create_directories(elsewhere);
    // The update path is a symlink to another folder: the download is refused as not a folder and
    // writes nothing into the target, and DeleteDownloadTempFile also refuses, leaving the file
    // planted behind the link.
    fs::create_directory_symlink(elsewhere, Update());
    EXPECT_FALSE(Updater().DownloadTavrinBinary());
    EXPECT_TRUE(Logged("The update folder " + Update().string() + " is not a folder; refused."))
        << LogText();
    EXPECT_TRUE(fs::is_empty(elsewhere));
    std::ofstream(elsewhere / "Tavrin_") << "not ours";
    EXPECT_FALSE(Updater().DeleteDownloadTempFile());
    EXPECT_TRUE(fs::exists(elsewhere / "Tavrin_"));
    fs::remove(Update());

    // A folder others may write into is closed before anything lands in it.
    fs::create_directories(Update());
    ::chmod(Update().c_str(), 0777);
    // A folder left at mode 0777 is accepted, the download succeeds, and the folder ends at 0755.
    EXPECT_TRUE(Updater().DownloadTavrinBinary()) << LogText();
    struct stat st {};
    ASSERT_EQ(::stat(Update().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    // Only root can hand the folder to another user id; the updater then refuses the folder it
    // does not own and writes nothing into it.
    if (::geteuid() == 0) {
        fs::remove_all(Update());
        fs::create_directories(Update());
        ASSERT_EQ(::chown(Update().c_str(), 65534, 65534), 0);
        EXPECT_FALSE(Updater().DownloadTavrinBinary());
        EXPECT_TRUE(Logged("The update folder " + Update().string() +
                           " belongs to another user; refused."));
        EXPECT_TRUE(fs::is_empty(Update()));
    }
}

TEST_F(UpdateTest, ALeftoverDownloadIsDeleted) {
    // There is no update folder yet and the call still returns true; after a pre-download, only
    // the temp file is removed and the client stays.
    EXPECT_TRUE(Updater().DeleteDownloadTempFile());
    EXPECT_TRUE(Logged("CTKSvcLaunchTavrin::DeleteDownloadTempFile()..."));
    PreDownload("1.0.5.0");
    std::ofstream(Update("Tavrin_")) << "half a download";
    EXPECT_TRUE(Updater().DeleteDownloadTempFile());
    EXPECT_FALSE(fs::exists(Update("Tavrin_")));
    EXPECT_TRUE(fs::exists(Update("Tavrin")));
}

TEST_F(UpdateTest, ASecondUpdateOrderWhileTheMutexIsHeldChangesNothing) {
    Serve("module", "1.1.0.0");
    PreDownload("1.0.5.0");
    const std::string before = ReadFile(Update("Tavrin"));
    ReadyPipe ready, done;
    ASSERT_TRUE(ready.valid() && done.valid());
    // The forked child takes update ownership; ready tells the parent it holds the mutex, and done
    // keeps it holding until the parent has checked the refused order.
    const int holder = ForkChild([&] {
        trust::CUpdateOwnership ownership;
        if (!ownership.GetUpdateOwnership())
            return 1;
        ready.Signal();
        done.Wait();
        return 0;
    });
    ASSERT_TRUE(ready.Wait());
    TavrinUpdater updater = Updater();
    bool quitAsked = false;
    // While the child holds ownership the order returns false without a request, without calling
    // the quit callback and without touching the pre-downloaded client.
    EXPECT_FALSE(trust::HandleUpdateOrder(updater, [&] { quitAsked = true; }));
    EXPECT_TRUE(Logged("GetOwnership Fail (258) - Another process is processing update."))
        << LogText();
    EXPECT_FALSE(quitAsked);
    EXPECT_TRUE(server_->Requests().empty());
    EXPECT_EQ(ReadFile(Update("Tavrin")), before);
    done.Signal();
    EXPECT_EQ(WaitChild(holder), 0);

    // Once the holder is gone the order goes through; meanwhile a client cannot open the mutex.
    int clientOpen = -1;
    // The quit callback runs while the order holds the mutex. Under root it opens the environment
    // to other users and forks a child that drops privileges and must get access denied when
    // opening the mutex; a failed drop returns 10, which fails the check.
    EXPECT_TRUE(trust::HandleUpdateOrder(updater, [&] {
        quitAsked = true;
        if (::geteuid() != 0)
            return;
        env_.OpenToOtherUsers();
        clientOpen = WaitChild(ForkChild([] {
            if (!DropToNobody())
                return 10;
            const auto m = platform::NamedMutex::Open(kProcessingUpdateMutex);
            return m.error() == platform::ERROR_ACCESS_DENIED ? 0 : 1;
        }));
    })) << LogText();
    EXPECT_TRUE(quitAsked);
    EXPECT_TRUE(Logged("GetOwnership Success (0)"));
    if (::geteuid() == 0) {
        EXPECT_EQ(clientOpen, 0);
    }
    // Once the order has returned, opening the mutex fails, and the pre-downloaded client has been
    // replaced by the served module.
    EXPECT_FALSE(platform::NamedMutex::Open(kProcessingUpdateMutex));
    EXPECT_NE(ReadFile(Update("Tavrin")), before);
}

}  // namespace
}  // namespace orvanta::test
