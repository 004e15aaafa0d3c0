// The pieces of the trust check that need no machine: the signed file's layout, FileVersion
// order, and the 260-unit limit of the update paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contract/signature/signed_file.h"
#include "service/trust/file_version.h"
#include "service/trust/update_paths.h"

namespace {

using namespace orvanta::trust;

// Copies each character as one byte, so an escape such as \x7f reaches the layout parser
// unchanged.
std::vector<std::uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// Appends MakeTrailer(announced) after the program and the signature. announced is the signature
// length the trailer claims and need not match the real signature, which lets the cases below
// build damaged files.
std::vector<std::uint8_t> SignedBytes(const std::string& program, const std::string& signature,
                                      std::uint64_t announced) {
    auto bytes = Bytes(program + signature);
    const auto trailer = MakeTrailer(announced);
    bytes.insert(bytes.end(), trailer.begin(), trailer.end());
    return bytes;
}

TEST(SignedLayout, SplitsProgramSignatureAndTrailer) {
    const auto bytes = SignedBytes(
        "\x7f"
        "ELF program",
        "DER", 3);
    // That is 12 program bytes (\x7f plus eleven), 3 signature bytes and a 16-byte trailer made of
    // 8 magic bytes and then the 8-byte length.
    ASSERT_EQ(bytes.size(), 12u + 3u + 16u);
    const SignedLayout layout = ParseSignedLayout(bytes);
    EXPECT_EQ(layout.state, SignedLayoutState::Signed);
    EXPECT_EQ(std::string(layout.program.begin(), layout.program.end()),
              "\x7f"
              "ELF program");
    EXPECT_EQ(std::string(layout.signature.begin(), layout.signature.end()), "DER");
    // Little-endian length after the magic.
    EXPECT_EQ(std::string(bytes.end() - 16, bytes.end() - 8), "ORVSIG01");
    // The first length byte holds the low byte of the announced length, 3.
    EXPECT_EQ(bytes[bytes.size() - 8], 3);
}

TEST(SignedLayout, TellsUnsignedFromDamaged) {
    const auto good = SignedBytes("program", "DER", 3);
    // Input with no trailer to read is Unsigned: empty, under 16 bytes, or 100 bytes with no
    // magic. A trailer whose length is zero, cannot fit, or has been cut short is Malformed. For
    // example, announcing 5 leaves too little room, since only 4 bytes ("p" plus "DER") stand
    // before the trailer. An empty program with a fitting signature is still Signed.
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        SignedLayoutState state;
    } cases[] = {
        {"empty", {}, SignedLayoutState::Unsigned},
        {"shorter than a trailer", Bytes("ORVSIG0"), SignedLayoutState::Unsigned},
        {"plain program", Bytes(std::string(100, 'x')), SignedLayoutState::Unsigned},
        {"length beyond the file", SignedBytes("p", "DER", 5), SignedLayoutState::Malformed},
        {"length zero", SignedBytes("program", "", 0), SignedLayoutState::Malformed},
        {"huge length", SignedBytes("program", "DER", ~std::uint64_t{0}),
         SignedLayoutState::Malformed},
        {"signature is the whole file", SignedBytes("", "DER", 3), SignedLayoutState::Signed},
        {"trailer lost three bytes", {good.begin(), good.end() - 3}, SignedLayoutState::Malformed},
        {"trailer lost its length", {good.begin(), good.end() - 8}, SignedLayoutState::Malformed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SignedLayout layout = ParseSignedLayout(c.bytes);
        EXPECT_EQ(layout.state, c.state);
        // An unsigned input comes back whole as the program, at its full size.
        if (c.state == SignedLayoutState::Unsigned) {
            EXPECT_EQ(layout.program.size(), c.bytes.size());
        }
    }
}

// A version has up to four dot-separated decimal fields, each at most 65535, and missing fields
// read as zero. The bad list rejects empty fields, a fifth field, 65536, non-digits, a leading
// space and a sign.
TEST(FileVersion, ParsesAndOrdersFieldByField) {
    EXPECT_EQ(ParseFileVersion("1.2.3.4"), (FileVersion{1, 2, 3, 4}));
    EXPECT_EQ(ParseFileVersion("7"), (FileVersion{7, 0, 0, 0}));
    EXPECT_EQ(ParseFileVersion("65535.0"), (FileVersion{65535, 0, 0, 0}));
    for (const char* bad : {"", ".", "1.", ".1", "1..2", "1.2.3.4.5", "65536", "1.x", " 1", "-1"})
        EXPECT_FALSE(ParseFileVersion(bad)) << bad;
    EXPECT_LT(*ParseFileVersion("1.9.0.0"), *ParseFileVersion("1.10.0.0"));
    EXPECT_LT(*ParseFileVersion("1.0"), *ParseFileVersion("1.0.0.1"));
    EXPECT_EQ(*ParseFileVersion("1.0"), *ParseFileVersion("1.0.0.0"));
}

TEST(UpdatePaths, EachPathMustFit260UnitsWithItsZero) {
    // "/Tavrin" makes 259 units, which fit; the longer names do not.
    const std::string folder = "/" + std::string(251, 'f');
    // The folder is 1 + 251 = 252 units. Adding "/Tavrin" gives 259, and the terminating zero
    // makes 260. "/TKUpdObs" would give 261.
    const UpdatePaths paths(folder);
    ASSERT_TRUE(paths.InstalledClientPath());
    EXPECT_EQ(paths.InstalledClientPath()->string().size(), 259u);
    EXPECT_FALSE(paths.PreDownloadedClientPath());
    EXPECT_FALSE(paths.DownloadPath());
    EXPECT_FALSE(paths.UpdateObserverPath());
    // With 259 passed in, the same 259-unit path is refused.
    EXPECT_FALSE(paths.InstalledClientPath(259));

    const UpdatePaths service("/opt/orvanta/tavrin");
    // Each name joins the folder with a slash. The pre-downloaded client and the download sit in
    // an update subfolder, and the download ends in an underscore.
    EXPECT_EQ(*service.InstalledClientPath(), "/opt/orvanta/tavrin/Tavrin");
    EXPECT_EQ(*service.PreDownloadedClientPath(), "/opt/orvanta/tavrin/update/Tavrin");
    EXPECT_EQ(*service.DownloadPath(), "/opt/orvanta/tavrin/update/Tavrin_");
    EXPECT_EQ(*service.UpdateObserverPath(), "/opt/orvanta/tavrin/TKUpdObs");
    // Characters count as UTF-16 units, not bytes: 258 units in 507 bytes fit.
    std::string accented = "/";
    // Each \xc3\xa9 pair is two UTF-8 bytes but one UTF-16 unit, so 1 + 250 units of folder plus 7
    // of "/Tavrin" make 258.
    for (int i = 0; i < 250; ++i)
        accented += "\xc3\xa9";
    const UpdatePaths wide(accented);
    EXPECT_TRUE(wide.InstalledClientPath());
}

}  // namespace
