/*
 * Checks LoadFileResource. The manual page must equal the HTML file in the source tree byte for
 * byte and carry the ids, classes and script the client relies on. An id the program does not
 * carry gives empty bytes.
 */
#include "client/resources/file_resources.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace {

using namespace tavrin::resources;

// Each byte becomes one char without any decoding, so the comparisons below are byte for byte.
std::string AsText(std::span<const std::uint8_t> bytes) {
    return std::string(bytes.begin(), bytes.end());
}

TEST(FileResources, TheManualPageIsTheFileOfTheSourceTree) {
    const std::string source =
        orvanta::test::ReadFile(std::filesystem::path(ORVANTA_SOURCE_DIR) /
                                "client/resources/manual/send_info_setting_manual.html");
    ASSERT_FALSE(source.empty());
    EXPECT_EQ(AsText(LoadFileResource(IDR_SEND_INFO_SETTING_MANUAL)), source);
}

TEST(FileResources, TheManualPageUsesThePageContract) {
    const std::string page = AsText(LoadFileResource(IDR_SEND_INFO_SETTING_MANUAL));
    for (const char* part :
         {"id=\"tavrin_chk_read\"", "function OnDocumentComplete()", "\"hide_before_read\"",
          "\"hide_after_read\"", "class=\"hide_before_read\"", "class=\"hide_after_read\"",
          "checked = true", "</html>"})
        EXPECT_NE(page.find(part), std::string::npos) << part;
    // The id appears on exactly one element, so the client finds the box the page means.
    const auto first = page.find("id=\"tavrin_chk_read\"");
    // A search that starts one past the first hit would find a second copy of the id if there were
    // one.
    EXPECT_EQ(page.find("id=\"tavrin_chk_read\"", first + 1), std::string::npos);
}

TEST(FileResources, AnIdTheProgramDoesNotCarryIsEmpty) {
    for (const std::uint32_t id : {0u, 107u, 130u, 139u, 141u})
        EXPECT_TRUE(LoadFileResource(id).empty()) << id;
}

}  // namespace
