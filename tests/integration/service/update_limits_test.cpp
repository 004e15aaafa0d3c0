// The real TKSvc carrying out an update order against a hostile module server: what the download
// may write, and how long it may hold the update mutex (and so keep every client from starting).
// Runs in the pid and mount namespaces of service_update_tests: the update ends the maker's
// clients it finds, and one case mounts a small file system over the update folder.
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "contract/service_contract.h"
#include "platform/mutex.h"
#include "platform/registry.h"
#include "platform/service_control.h"
#include "service/trust/tavrin_update.h"
#include "tests/integration/service/service_fixture.h"
#include "tests/support/http_fixture.h"

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using Clock = std::chrono::steady_clock;

// The service's waits divided by 100: a try too slow for 0.3 s is abandoned, the whole update
// ends after 9 s, the pauses between tries take 0.1 s.
constexpr char kTimeScale[] = "ORVANTA_SERVICE_TIME_SCALE=100";
constexpr auto kScaledUpdateBound = 9s;
constexpr std::uint64_t kDefaultLimit = 64 * 1024 * 1024;

// The largest file the update folder held while it was watched.
class FolderWatch {
  public:
    explicit FolderWatch(fs::path folder)
        : folder_(std::move(folder)), thread_([this](std::stop_token stop) { Run(stop); }) {}
    std::uintmax_t largest() const { return largest_; }

  private:
    void Run(const std::stop_token& stop) {
        while (!stop.stop_requested()) {
            std::error_code ec;
            for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
                const auto size = it->file_size(ec);
                if (!ec && size > largest_)
                    largest_ = size;
            }
            std::this_thread::sleep_for(2ms);
        }
    }
    fs::path folder_;
    std::atomic<std::uintmax_t> largest_{0};
    std::jthread thread_;
};

class UpdateLimitsTest : public ServiceFixture {
  protected:
    void SetUp() override {
        ASSERT_EQ(::getpid(), 1) << "runs as the first process of its own pid namespace";
        ServiceFixture::SetUp();
        server_ = std::make_unique<HttpFixture>(
            HttpFixture::Options{.workDir = env_.root() / "fixture", .tls = false});
        ASSERT_TRUE(server_->ok()) << server_->error();
        fs::create_directories(UpdateFolder());
    }
    void TearDown() override {
        ServiceFixture::TearDown();
        if (mounted_)
            ::umount2(UpdateFolder().c_str(), MNT_DETACH);
    }

    fs::path UpdateFolder() const { return ServiceFolder() / "update"; }
    static void SetMachineValue(const char* name, std::uint32_t type,
                                const std::vector<std::uint8_t>& data) {
        platform::RegKey key;
        ASSERT_EQ(platform::RegCreateKey(platform::Hive::LocalMachine, kProductKey,
                                         platform::RegAccess::All, key),
                  platform::ERROR_SUCCESS);
        ASSERT_EQ(key.SetValue(name, type, data), platform::ERROR_SUCCESS);
    }
    void SetModuleUrl(const std::string& pathAndQuery) {
        SetMachineValue(kUpdateModuleUrl, platform::REG_SZ,
                        platform::RegTextBytes(server_->Url("http", pathAndQuery), true));
    }
    // A file system of its own, of size bytes, in place of the update folder.
    void MountSmallFolder(std::uint64_t size) {
        const std::string options = "size=" + std::to_string(size) + ",mode=0755";
        ASSERT_EQ(::mount("tmpfs", UpdateFolder().c_str(), "tmpfs", 0, options.c_str()), 0);
        mounted_ = true;
    }
    static bool UpdateMutexExists() {
        return platform::NamedMutex::Open(kProcessingUpdateMutex).ok();
    }
    // Sends the update order and waits until the service took the update mutex; the moment it
    // did.
    std::optional<Clock::time_point> OrderUpdate() {
        if (!platform::ControlService(kServiceName, TAVRIN_SERVICE_CONTROL_UPDATE))
            return std::nullopt;
        if (!WaitUntil(UpdateMutexExists, 10s))
            return std::nullopt;
        return Clock::now();
    }
    std::size_t ModuleRequests(const std::string& path) const {
        const auto requests = server_->Requests();
        return static_cast<std::size_t>(std::count_if(
            requests.begin(), requests.end(),
            [&](const nlohmann::json& r) { return r.value("path", "").rfind(path, 0) == 0; }));
    }

    std::unique_ptr<HttpFixture> server_;
    bool mounted_ = false;
};

// A module above the limit, or above the folder's free space, is refused on its Content-Length:
// not a byte of it reaches the disk, and nothing of it is left.
struct OversizedCase {
    const char* name;
    const char* path;
    std::optional<std::uint32_t> maxBytes;  // UpdateModuleMaxBytes
    std::uint64_t folderSize = 0;           // a small file system over the folder
    friend void PrintTo(const OversizedCase& c, std::ostream* os) { *os << c.name; }
};

class OversizedModuleTest : public UpdateLimitsTest,
                            public ::testing::WithParamInterface<OversizedCase> {};

TEST_P(OversizedModuleTest, IsRefusedBeforeAnythingIsWritten) {
    const OversizedCase& c = GetParam();
    if (c.maxBytes)
        SetMachineValue(trust::kUpdateModuleMaxBytes, platform::REG_DWORD,
                        platform::RegDwordBytes(*c.maxBytes));
    if (c.folderSize != 0)
        MountSmallFolder(c.folderSize);
    SetModuleUrl(c.path);
    ASSERT_TRUE(StartService({kTimeScale}));

    const FolderWatch watch(UpdateFolder());
    ASSERT_TRUE(OrderUpdate());
    // Ends early when the download runs away, so that an unbounded one does not fill the disk.
    EXPECT_TRUE(
        WaitUntil([&] { return !UpdateMutexExists() || watch.largest() > kDefaultLimit; }, 30s));
    // Every try was made, and refused.
    const std::string path(c.path);
    EXPECT_EQ(ModuleRequests(path.substr(0, path.find('?'))), 6u);
    EXPECT_EQ(watch.largest(), 0u);
    EXPECT_TRUE(fs::is_empty(UpdateFolder()));
}

INSTANTIATE_TEST_SUITE_P(
    Modules, OversizedModuleTest,
    ::testing::Values(
        OversizedCase{"Declares2GiBUnderTheDefaultLimit", "/hostile/endless?claim=2147483648", {}},
        OversizedCase{"Is300kBUnderA64KiBLimit", "/file?size=300000", 65536},
        OversizedCase{"Is2MBIn1MiBOfFreeSpace", "/file?size=2000000", {}, 1024 * 1024}),
    [](const auto& tested) { return std::string(tested.param.name); });

// A server that keeps the transfer alive without ever finishing it holds the update mutex, and
// so every client's start, only for the update's bound; a later order is carried out.
struct SlowCase {
    const char* name;
    const char* path;
    friend void PrintTo(const SlowCase& c, std::ostream* os) { *os << c.name; }
};

class SlowModuleTest : public UpdateLimitsTest, public ::testing::WithParamInterface<SlowCase> {};

TEST_P(SlowModuleTest, ReleasesTheUpdateMutexWithinTheBound) {
    SetModuleUrl(GetParam().path);
    ASSERT_TRUE(StartService({kTimeScale}));

    const auto taken = OrderUpdate();
    ASSERT_TRUE(taken);
    EXPECT_TRUE(WaitUntil([] { return !UpdateMutexExists(); }, kScaledUpdateBound + 6s));
    EXPECT_LT(Clock::now() - *taken, kScaledUpdateBound + 3s);
    EXPECT_TRUE(fs::is_empty(UpdateFolder()));

    const std::size_t before = ModuleRequests("/hostile/trickle");
    ASSERT_TRUE(OrderUpdate());
    EXPECT_TRUE(WaitUntil([&] { return ModuleRequests("/hostile/trickle") > before; }));
}

INSTANTIATE_TEST_SUITE_P(
    Modules, SlowModuleTest,
    ::testing::Values(SlowCase{"OneBytePerSecond", "/hostile/trickle"},
                      // Fast enough for the speed limit, far too slow to end: 10 MB at 5 kB/s.
                      SlowCase{"FiveKilobytesPerSecondOf10MB",
                               "/hostile/trickle?bytes=512&every=0.1&claim=10000000"}),
    [](const auto& tested) { return std::string(tested.param.name); });

}  // namespace
}  // namespace orvanta::test
