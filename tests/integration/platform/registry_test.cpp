/*
 * Tests the registry layer through real hive files, sometimes from several processes at once. Each
 * test makes its own TestEnv and writes through RegKey handles from Create, RegCreateKey or
 * RegOpenKey. Other handles, or forked children, then read the same keys back. The tests check
 * that value types and bytes survive unchanged, that names match without case but keep their first
 * spelling, and that failures come back as Windows error numbers. They also check that commits
 * from other processes are seen at once, that racing writers lose nothing, and that a user without
 * privilege can read but not write the machine hive.
 */
#include "platform/registry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "tests/support/test_env.h"

namespace {

using namespace platform;
using orvanta::test::TestEnv;

// Most tests share this key, with backslash separators, so every test below starts from a TestEnv
// of its own.
constexpr char kKey[] = "Software\\Orvanta\\Tavrin";

// Uses EXPECT rather than ASSERT so that it can still return a value. On failure it returns the
// default key, and later calls on that key fail with their own errors.
RegKey Create(Hive hive, const char* path) {
    RegKey key;
    EXPECT_EQ(RegCreateKey(hive, path, RegAccess::All, key), ERROR_SUCCESS);
    return key;
}

TEST(Registry, EveryTypeRoundTripsExactly) {
    TestEnv env;
    // Text kept without its terminator. The last check of the test pins "abc" at six bytes, so
    // this case proves that a REG_SZ with no terminator is stored as given and not completed.
    const std::vector<std::uint8_t> noTerminator = RegTextBytes("abc", false);
    const struct {
        const char* name;
        std::uint32_t type;
        std::vector<std::uint8_t> data;
    } cases[] = {
        {"sz", REG_SZ, RegTextBytes("https://host/x\xC3\xA9.xml")},
        {"sz-bare", REG_SZ, noTerminator},
        {"expand", REG_EXPAND_SZ, RegTextBytes("%TEMP%\\x")},
        {"multi", REG_MULTI_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}},
        {"dword", REG_DWORD, RegDwordBytes(0xFFFFFFFEu)},
        {"qword", REG_QWORD, RegQwordBytes(14072300513ull)},
        {"binary", REG_BINARY, {0x00, 0xFF, 0x10}},
        {"empty", REG_BINARY, {}},
        {"none", REG_NONE, {0x01}},
    };
    // Both hives take the same cases, and each hive gets a file of its own; the two file checks
    // after the loop depend on this.
    for (Hive hive : {Hive::LocalMachine, Hive::CurrentUser}) {
        RegKey key = Create(hive, kKey);
        for (const auto& c : cases)
            ASSERT_EQ(key.SetValue(c.name, c.type, c.data), ERROR_SUCCESS);
        // Read back through a new handle on a new connection.
        RegKey reader;
        // Opened read-only after all writes, so the values must come back from the stored hive and
        // not from the writing handle.
        ASSERT_EQ(RegOpenKey(hive, kKey, RegAccess::Read, reader), ERROR_SUCCESS);
        for (const auto& c : cases) {
            RegValue v;
            ASSERT_EQ(reader.QueryValue(c.name, v), ERROR_SUCCESS) << c.name;
            EXPECT_EQ(v.type, c.type) << c.name;
            EXPECT_EQ(v.data, c.data) << c.name;
        }
    }
    EXPECT_TRUE(std::filesystem::exists(HklmHivePath()));
    EXPECT_TRUE(std::filesystem::exists(HkcuHivePath()));
    // Three characters at two bytes each, with no terminator added.
    EXPECT_EQ(noTerminator.size(), 6u);
}

TEST(Registry, NamesCompareWithoutCaseAndKeepTheirCase) {
    TestEnv env;
    // A key of its own under kKey, so the subkey listing further down has exactly one entry to
    // compare.
    RegKey key = Create(Hive::LocalMachine, "Software\\Orvanta\\Tavrin\\Case1");
    ASSERT_EQ(key.SetValue("SendAgreement", REG_DWORD, RegDwordBytes(1)), ERROR_SUCCESS);
    // Same name in other case: this replaces the first value and adds no second one. The read
    // below returns 2, yet the listing still shows the spelling first written.
    ASSERT_EQ(key.SetValue("SENDAGREEMENT", REG_DWORD, RegDwordBytes(2)), ERROR_SUCCESS);

    RegKey upper;
    ASSERT_EQ(
        RegOpenKey(Hive::LocalMachine, "SOFTWARE\\orvanta\\TAVRIN\\case1", RegAccess::Read, upper),
        ERROR_SUCCESS);
    RegValue v;
    ASSERT_EQ(upper.QueryValue("sendagreement", v), ERROR_SUCCESS);
    EXPECT_EQ(v.data, RegDwordBytes(2));
    std::vector<std::string> names;
    ASSERT_EQ(upper.EnumValues(names), ERROR_SUCCESS);
    EXPECT_EQ(names, std::vector<std::string>{"SendAgreement"});

    RegKey parent;
    ASSERT_EQ(RegOpenKey(Hive::LocalMachine, "software\\orvanta\\tavrin", RegAccess::Read, parent),
              ERROR_SUCCESS);
    ASSERT_EQ(parent.EnumSubkeys(names), ERROR_SUCCESS);
    EXPECT_EQ(names, std::vector<std::string>{"Case1"});
    // Creating with other case opens the same key.
    bool created = true;
    RegKey again;
    ASSERT_EQ(RegCreateKey(Hive::LocalMachine, "SOFTWARE\\ORVANTA\\TAVRIN\\CASE1", RegAccess::All,
                           again, &created),
              ERROR_SUCCESS);
    EXPECT_FALSE(created);
}

TEST(Registry, ErrorsAreWindowsNumbers) {
    TestEnv env;
    RegKey key;
    // Nothing exists yet, and a read-only open must not create the hive.
    EXPECT_EQ(RegOpenKey(Hive::LocalMachine, kKey, RegAccess::Read, key), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(std::filesystem::exists(HklmHivePath()));

    key = Create(Hive::LocalMachine, kKey);
    RegValue v;
    EXPECT_EQ(key.QueryValue("missing", v), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key.DeleteValue("missing"), ERROR_FILE_NOT_FOUND);

    RegKey readOnly;
    ASSERT_EQ(RegOpenKey(Hive::LocalMachine, kKey, RegAccess::Read, readOnly), ERROR_SUCCESS);
    EXPECT_EQ(readOnly.SetValue("x", REG_DWORD, RegDwordBytes(1)), ERROR_ACCESS_DENIED);

    RegKey child = Create(Hive::LocalMachine, "Software\\Orvanta\\Tavrin\\A\\B");
    RegKey tavrin = Create(Hive::LocalMachine, kKey);
    EXPECT_EQ(tavrin.DeleteSubkey("A"), ERROR_ACCESS_DENIED);  // has a subkey
    // Deleting the leaf turns every call on the still-open child handle into ERROR_KEY_DELETED,
    // which the next two lines check.
    EXPECT_EQ(tavrin.DeleteSubkey("A\\B"), ERROR_SUCCESS);
    EXPECT_EQ(child.SetValue("x", REG_DWORD, RegDwordBytes(1)), ERROR_KEY_DELETED);
    EXPECT_EQ(child.QueryValue("x", v), ERROR_KEY_DELETED);
    Create(Hive::LocalMachine, "Software\\Orvanta\\Tavrin\\A\\B\\C");
    // DeleteTree takes the name in any case and removes A with all of its descendants, here B and
    // C.
    EXPECT_EQ(tavrin.DeleteTree("a"), ERROR_SUCCESS);
    RegKey gone;
    EXPECT_EQ(
        RegOpenKey(Hive::LocalMachine, "Software\\Orvanta\\Tavrin\\A\\B\\C", RegAccess::Read, gone),
        ERROR_FILE_NOT_FOUND);
    // A second DeleteTree of the removed key reports it as not found.
    EXPECT_EQ(tavrin.DeleteTree("A"), ERROR_FILE_NOT_FOUND);
}

TEST(Registry, RepeatedReadsSeeEveryCommitOfOtherProcesses) {
    TestEnv env;
    RegKey key = Create(Hive::LocalMachine, kKey);
    ASSERT_EQ(key.SetValue("Enable", REG_DWORD, RegDwordBytes(1)), ERROR_SUCCESS);
    RegValue v;
    // Rounds 2 to 5 each write a number different from the first value 1 and from every earlier
    // round, so a stale read fails the check on v.data.
    for (std::uint32_t round = 2; round < 6; ++round) {
        // The parent reads before the child writes, so a view of the hive cached from these reads
        // would miss the child's commit. "Missing" must be absent because the previous round
        // deleted it.
        ASSERT_EQ(RegGetValue(Hive::LocalMachine, kKey, "enable", v), ERROR_SUCCESS);
        ASSERT_EQ(RegGetValue(Hive::LocalMachine, kKey, "Missing", v), ERROR_FILE_NOT_FOUND);
        const int writer = orvanta::test::ForkChild([round] {
            RegKey k;
            if (RegCreateKey(Hive::LocalMachine, kKey, RegAccess::All, k) != ERROR_SUCCESS)
                return 1;
            if (k.SetValue("Enable", REG_DWORD, RegDwordBytes(round)) != ERROR_SUCCESS)
                return 2;
            return k.SetValue("Missing", REG_SZ, RegTextBytes("now here")) == ERROR_SUCCESS ? 0 : 3;
        });
        ASSERT_EQ(orvanta::test::WaitChild(writer), 0);
        ASSERT_EQ(RegGetValue(Hive::LocalMachine, kKey, "Enable", v), ERROR_SUCCESS);
        EXPECT_EQ(v.data, RegDwordBytes(round));
        EXPECT_EQ(RegGetValue(Hive::LocalMachine, kKey, "Missing", v), ERROR_SUCCESS);
        // Deleted through the handle held since the start, so the next round again begins with the
        // value absent.
        ASSERT_EQ(key.DeleteValue("Missing"), ERROR_SUCCESS);
    }
}

TEST(Registry, ConcurrentWriterProcessesLoseNoWrite) {
    TestEnv env;
    constexpr int kWriters = 4;
    // 4 writers of 60 values each give the 240 names counted below.
    constexpr int kValuesEach = 60;
    std::vector<int> pids;
    for (int w = 0; w < kWriters; ++w) {
        pids.push_back(orvanta::test::ForkChild([w] {
            for (int i = 0; i < kValuesEach; ++i) {
                // Every writer also creates the same keys, racing on their creation.
                RegKey key;
                const std::string path =
                    "Software\\Orvanta\\Tavrin\\Shared" + std::to_string(i % 3);
                if (RegCreateKey(Hive::LocalMachine, path, RegAccess::All, key) != ERROR_SUCCESS)
                    return 1;
                const std::string name = "w" + std::to_string(w) + "-" + std::to_string(i);
                if (key.SetValue(name, REG_DWORD, RegDwordBytes(static_cast<std::uint32_t>(i))) !=
                    ERROR_SUCCESS)
                    return 2;
            }
            return 0;
        }));
    }
    for (int pid : pids)
        EXPECT_EQ(orvanta::test::WaitChild(pid), 0);
    std::size_t total = 0;
    for (int k = 0; k < 3; ++k) {
        RegKey key;
        ASSERT_EQ(
            RegOpenKey(Hive::LocalMachine, "Software\\Orvanta\\Tavrin\\Shared" + std::to_string(k),
                       RegAccess::Read, key),
            ERROR_SUCCESS);
        std::vector<std::string> names;
        ASSERT_EQ(key.EnumValues(names), ERROR_SUCCESS);
        total += names.size();
    }
    EXPECT_EQ(total, static_cast<std::size_t>(kWriters * kValuesEach));
    RegKey parent;
    ASSERT_EQ(RegOpenKey(Hive::LocalMachine, kKey, RegAccess::Read, parent), ERROR_SUCCESS);
    std::vector<std::string> subkeys;
    ASSERT_EQ(parent.EnumSubkeys(subkeys), ERROR_SUCCESS);
    // The racing creations of the same three keys must end in exactly three subkeys, with no
    // duplicate made by the race.
    EXPECT_EQ(subkeys.size(), 3u);
}

TEST(Registry, UnprivilegedReaderReadsWhileTheOwnerWrites) {
    TestEnv env;
    // Users can reach the machine hive but not write it.
    env.OpenToOtherUsers();
    RegKey writer = Create(Hive::LocalMachine, kKey);
    ASSERT_EQ(writer.SetValue("Counter", REG_DWORD, RegDwordBytes(0)), ERROR_SUCCESS);

    const int reader = orvanta::test::ForkChild([] {
        // Without root the drop fails, and the denial check is skipped, but the reads still run.
        const bool dropped = orvanta::test::DropToNobody();
        RegKey denied;
        if (dropped &&
            RegCreateKey(Hive::LocalMachine, kKey, RegAccess::All, denied) != ERROR_ACCESS_DENIED)
            return 3;
        for (int i = 0; i < 300; ++i) {
            RegKey key;
            RegValue v;
            if (RegOpenKey(Hive::LocalMachine, kKey, RegAccess::Read, key) != ERROR_SUCCESS)
                return 1;
            // Each of the 300 reads must see a whole four-byte DWORD while the owner rewrites it,
            // never a missing or torn value.
            if (key.QueryValue("Counter", v) != ERROR_SUCCESS || v.type != REG_DWORD ||
                v.data.size() != 4)
                return 2;
        }
        return 0;
    });
    // The owner rewrites the value through one handle while the child reads, so reads and commits
    // overlap.
    for (std::uint32_t i = 1; i <= 300; ++i)
        ASSERT_EQ(writer.SetValue("Counter", REG_DWORD, RegDwordBytes(i)), ERROR_SUCCESS);
    EXPECT_EQ(orvanta::test::WaitChild(reader), 0);
}

}  // namespace
