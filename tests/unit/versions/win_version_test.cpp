/*
 * Checks how CWinVersion turns an OsRecord (platform, version, product type and processor
 * architecture) and a product-info query into OsCode, ArchCode, ServicePack and ProductType.
 * Records come from the Record helper, and queries come from ProductAnswer or a recording lambda.
 * ProductType only gets a value when that query answers. The last test builds CWinVersion from the
 * running host, where no Windows release is expected and only the architecture follows uname.
 */
#include "client/machine/versions/win_version.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <array>
#include <string>
#include <vector>

#include "tests/support/versions_test_support.h"

namespace tavrin {
namespace {

using namespace platform;

// Product types for Record; at 5.2 and 6.x they decide between the workstation and the server
// release codes.
constexpr std::uint8_t kWs = VER_NT_WORKSTATION;
constexpr std::uint8_t kSrv = VER_NT_SERVER;

// A record by platform, version and product type, on a 64-bit machine unless said otherwise.
OsRecord Record(std::uint32_t platformId, std::uint32_t major, std::uint32_t minor,
                std::uint8_t productType = kWs, std::uint16_t arch = PROCESSOR_ARCHITECTURE_AMD64,
                bool extended = true) {
    return versions_test::WindowsRecord(platformId, major, minor, arch, 0, productType, extended);
}

// A product query that never answers, so ProductType stays 0 wherever it is passed.
const auto NoProduct = versions_test::ProductAnswer(std::nullopt);

struct ReleaseCase {
    const char* name;
    OsRecord record;
    std::int16_t osCode;
};

TEST(WinVersion, ReleaseCodeTable) {
    constexpr auto nt = VER_PLATFORM_WIN32_NT;
    constexpr auto w9x = VER_PLATFORM_WIN32_WINDOWS;
    // A 6.1 record with its version part dropped, to show that a failed version query gives
    // kOsUnknown even though the other fields still look like 7.
    OsRecord noVersion = Record(nt, 6, 1);
    noVersion.version.reset();
    // The cases pin the boundaries. On 9x, minors 10 through 89 are 98 and 90 is Me. 5.2 is XP
    // only as an x64 workstation and otherwise Server 2003. A domain controller counts as a server
    // at 6.0. 6.4 still maps to 8.1, and major 10, or 7 even as a server, gives kOsLater. The 9x
    // and NT 4 records pass with the extended query failed, but a 6.1 record without it is
    // kOsUnknown.
    const std::vector<ReleaseCase> cases = {
        {"Win32s", Record(VER_PLATFORM_WIN32s, 3, 10), kOsWin32s},
        {"95", Record(w9x, 4, 0, 0, PROCESSOR_ARCHITECTURE_INTEL, false), kOsWin95},
        {"98", Record(w9x, 4, 10, 0, PROCESSOR_ARCHITECTURE_INTEL, false), kOsWin98},
        {"98 SE end", Record(w9x, 4, 89, 0, PROCESSOR_ARCHITECTURE_INTEL, false), kOsWin98},
        {"Me", Record(w9x, 4, 90, 0, PROCESSOR_ARCHITECTURE_INTEL, false), kOsWinMe},
        {"NT 4", Record(nt, 4, 0, kWs, PROCESSOR_ARCHITECTURE_INTEL, false), kOsWinNT4},
        {"2000", Record(nt, 5, 0), kOsWin2000},
        {"XP", Record(nt, 5, 1, kWs, PROCESSOR_ARCHITECTURE_INTEL), kOsWinXP},
        {"XP x64", Record(nt, 5, 2, kWs, PROCESSOR_ARCHITECTURE_AMD64), kOsWinXP},
        {"5.2 workstation x86", Record(nt, 5, 2, kWs, PROCESSOR_ARCHITECTURE_INTEL),
         kOsWinServer2003},
        {"Server 2003 x64", Record(nt, 5, 2, kSrv), kOsWinServer2003},
        {"Vista", Record(nt, 6, 0), kOsWinVista},
        {"Server 2008", Record(nt, 6, 0, VER_NT_DOMAIN_CONTROLLER), kOsWinServer2008},
        {"7", Record(nt, 6, 1), kOsWin7},
        {"Server 2008 R2", Record(nt, 6, 1, kSrv), kOsWinServer2008R2},
        {"8", Record(nt, 6, 2), kOsWin8},
        {"Server 2012", Record(nt, 6, 2, kSrv), kOsWinServer2012},
        {"8.1", Record(nt, 6, 3), kOsWin81},
        {"Server 2012 R2", Record(nt, 6, 3, kSrv), kOsWinServer2012R2},
        {"6.4", Record(nt, 6, 4), kOsWin81},
        {"10", Record(nt, 10, 0), kOsLater},
        {"7.0", Record(nt, 7, 0, kSrv), kOsLater},
        {"extended query failed", Record(nt, 6, 1, kWs, PROCESSOR_ARCHITECTURE_AMD64, false),
         kOsUnknown},
        {"version query failed", noVersion, kOsUnknown},
        {"not Windows", Record(VER_PLATFORM_OTHER, 6, 1), kOsUnknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CWinVersion(c.record, NoProduct).OsCode, c.osCode);
    }
}

TEST(WinVersion, ArchitectureCodeTable) {
    // INTEL is the only 32-bit code. AMD64, IA64 and IA32_ON_WIN64 count as 64-bit, while both ARM
    // values fall to kArchUnknown like PROCESSOR_ARCHITECTURE_UNKNOWN.
    const std::vector<std::pair<std::uint16_t, std::uint8_t>> cases = {
        {PROCESSOR_ARCHITECTURE_INTEL, kArch32},
        {PROCESSOR_ARCHITECTURE_AMD64, kArch64},
        {PROCESSOR_ARCHITECTURE_IA64, kArch64},
        {PROCESSOR_ARCHITECTURE_IA32_ON_WIN64, kArch64},
        {PROCESSOR_ARCHITECTURE_ARM, kArchUnknown},
        {PROCESSOR_ARCHITECTURE_ARM64, kArchUnknown},
        {PROCESSOR_ARCHITECTURE_UNKNOWN, kArchUnknown},
    };
    for (const auto& [arch, code] : cases) {
        SCOPED_TRACE(arch);
        EXPECT_EQ(CWinVersion(Record(VER_PLATFORM_WIN32_NT, 6, 1, kWs, arch), NoProduct).ArchCode,
                  code);
    }
    // Without native system info the architecture is unknown, although the record was built with
    // AMD64.
    OsRecord noNativeInfo = Record(VER_PLATFORM_WIN32_NT, 6, 1);
    noNativeInfo.nativeSystemInfo.reset();
    EXPECT_EQ(CWinVersion(noNativeInfo, NoProduct).ArchCode, kArchUnknown);
}

TEST(WinVersion, ServicePackAndProductTypeFromTheReportedNumbers) {
    // Service pack major 1 comes from the record and minor 2 is set by hand, so the query's
    // arguments can be told apart.
    OsRecord win7 = versions_test::NtRecord(6, 1, PROCESSOR_ARCHITECTURE_AMD64, 1);
    win7.version->servicePackMinor = 2;
    std::vector<std::array<std::uint32_t, 4>> asked;
    // Records every call and answers 4, so the test sees both how often the query runs and what it
    // receives.
    const auto query = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c,
                           std::uint32_t d) -> std::optional<std::uint32_t> {
        asked.push_back({a, b, c, d});
        return 4;
    };
    const CWinVersion v(win7, query);
    EXPECT_EQ(v.ServicePack, 1);
    EXPECT_EQ(v.ProductType, 4u);
    ASSERT_EQ(asked.size(), 1u);
    // The query gets major, minor, service pack major and service pack minor, in that order.
    EXPECT_EQ(asked[0], (std::array<std::uint32_t, 4>{6, 1, 1, 2}));

    // XP has no product types: the query is not asked.
    const OsRecord xp = versions_test::NtRecord(5, 1, PROCESSOR_ARCHITECTURE_INTEL, 3);
    asked.clear();
    const CWinVersion x(xp, query);
    EXPECT_EQ(x.ServicePack, 3);
    EXPECT_EQ(x.ProductType, 0u);
    EXPECT_TRUE(asked.empty());

    // A failing query leaves no product type.
    EXPECT_EQ(CWinVersion(win7, NoProduct).ProductType, 0u);
}

TEST(WinVersion, RunningSystemIsNoWindowsRelease) {
    // The expected architecture follows the host's uname machine field: x86_64 is 64-bit, i386 or
    // i686 is 32-bit, and anything else is unknown.
    utsname names{};
    ASSERT_EQ(::uname(&names), 0);
    const std::string machine = names.machine;
    std::uint8_t expectedArch = kArchUnknown;
    if (machine == "x86_64")
        expectedArch = kArch64;
    if (machine == "i386" || machine == "i686")
        expectedArch = kArch32;

    // Built without arguments, it reads the running system, which here is not a Windows release,
    // so the release, service pack and product type stay empty.
    const CWinVersion running;
    EXPECT_EQ(running.OsCode, kOsUnknown);
    EXPECT_EQ(running.ArchCode, expectedArch);
    EXPECT_EQ(running.ServicePack, 0);
    EXPECT_EQ(running.ProductType, 0u);
    EXPECT_FALSE(running.QueryProductInfo(6, 0, 0, 0).has_value());
    // ProcessWinVersion must give the same codes as the directly built CWinVersion.
    EXPECT_EQ(ProcessWinVersion().OsCode, kOsUnknown);
    EXPECT_EQ(ProcessWinVersion().ArchCode, expectedArch);
}

}  // namespace
}  // namespace tavrin
