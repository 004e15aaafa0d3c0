/*
 * Checks GetPreinVersion, which reads the first four lines of the version document and joins them
 * with spaces. It then parses a version such as V1.20 L12 A M05.03 into major, minor, level,
 * letter, M number and M sub. It returns whether the file could be read within its length limit.
 * It leaves the output unchanged when the file is missing or too long, or when it holds no
 * version.
 */
#include "client/machine/versions/prein_version.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "tests/support/versions_test_support.h"

namespace tavrin {
namespace {

using orvanta::test::TestEnv;
using versions_test::LogCapture;

// Letter is printed as a number so that a zero letter still shows.
std::string Show(const CVoxaVersion& v) {
    return std::to_string(v.Major) + "," + std::to_string(v.Minor) + "," + std::to_string(v.Level) +
           "," + std::to_string(int(v.Letter)) + "," + std::to_string(v.MNumber) + "," +
           std::to_string(v.MSub);
}

// Values that no case expects, so an output left unchanged is visible.
const CVoxaVersion kSentinel{77, 77, 77, 'Q', 77, 77};

void WriteVersionDoc(const std::string& content) {
    const auto path = platform::VersionDocPath();
    std::filesystem::create_directories(path.parent_path());
    // Binary mode keeps the "\r\n" of the CR LF case exactly as written.
    std::ofstream(path, std::ios::binary) << content;
}

struct Case {
    const char* name;
    std::string content;
    // readable is the expected return value; it stays true when the file is read but holds no
    // version.
    bool readable;
    std::optional<CVoxaVersion> version;  // nullopt: left as it was
};

TEST(GetPreinVersion, VersionFileTable) {
    const std::string line90(90, '-');
    // 251 + 8 = 259 characters are read, but 252 + 8 = 260 are refused. The four long lines total
    // 9 + 3 * 91 = 282 characters and the single line is over 1000, so both are refused although
    // their version comes first.
    const std::vector<Case> cases = {
        {"first line", "V2.00L10 M00\n", true, CVoxaVersion{2, 0, 10, 0, 0, 0}},
        {"third line", "Orvanta recovery image\nBuild 2024-05\nPREIN V1.20 L12 A M05.03\n", true,
         CVoxaVersion{1, 20, 12, 'A', 5, 3}},
        {"fourth line, no line feed", "a\nb\nc\nV3.01L02", true, CVoxaVersion{3, 1, 2, 0, 0, 0}},
        {"fifth line is not read", "a\nb\nc\nd\nV3.01L02\n", true, std::nullopt},
        {"no version", "Orvanta recovery image\n", true, std::nullopt},
        {"empty file", "", true, std::nullopt},
        // Line ends join the lines with a space, so a version may run over into the next line.
        {"M part on the next line", "V2.00L10\nM05\n", true, CVoxaVersion{2, 0, 10, 0, 5, 0}},
        {"CR LF line ends", "Image\r\nV3.10L02\r\nM07\r\n", true, CVoxaVersion{3, 10, 2, 0, 7, 0}},
        {"259 characters", std::string(251, 'x') + "V3.01L02", true,
         CVoxaVersion{3, 1, 2, 0, 0, 0}},
        {"260 characters", std::string(252, 'x') + "V3.01L02", false, std::nullopt},
        {"four long lines", "V1.00L01\n" + line90 + "\n" + line90 + "\n" + line90 + "\n", false,
         std::nullopt},
        {"one long line", "V1.00L01 " + std::string(1000, 'y') + "\n", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnv env;
        WriteVersionDoc(c.content);
        LogCapture log;
        CVoxaVersion v = kSentinel;
        EXPECT_EQ(GetPreinVersion(v), c.readable);
        EXPECT_EQ(Show(v), Show(c.version.value_or(kSentinel)));
        const auto messages = log.Messages();
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages[0], "GetPreinVersion");
        // A file that is read logs the parse as the second message; a refused one ends with the
        // too-long message.
        if (c.readable) {
            ASSERT_GE(messages.size(), 2u);
            EXPECT_EQ(messages[1].rfind("VoxaVersion fromStringA: ", 0), 0u) << messages[1];
        } else {
            EXPECT_EQ(messages.back(), "GetPreinVersion: version file too long");
        }
    }
}

TEST(GetPreinVersion, MissingFileOrFolderIsNotAvailable) {
    TestEnv env;
    LogCapture log;
    CVoxaVersion v = kSentinel;
    EXPECT_FALSE(GetPreinVersion(v));
    // A directory at the file's path counts as missing too, and neither attempt logs more than the
    // entry line.
    std::filesystem::create_directories(platform::VersionDocPath());
    EXPECT_FALSE(GetPreinVersion(v));
    EXPECT_EQ(Show(v), Show(kSentinel));
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{"GetPreinVersion", "GetPreinVersion"}));
}

}  // namespace
}  // namespace tavrin
