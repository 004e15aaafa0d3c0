// The service's file checks on real programs signed at test time: every way a file can fail to
// be the maker's gives its own line and the "not trusted" line, and only the maker's good
// signature over every byte, with the maker's CompanyName, passes.
#include <fstream>
#include <functional>

#include "service/trust/version_info_check.h"
#include "service/trust/version_query.h"
#include "tests/integration/trust/trust_test_support.h"

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;
using trust::CVersionInfoCheck;

// Adds two ways of damaging a program after it is signed; the certificate maker, the log and the
// program builder come from TrustTest.
class SignatureTest : public TrustTest {
  public:
    // Flips the lowest bit of the byte at offset at, which must lie inside the file; seekp before
    // the put moves the shared stream back after the read.
    void FlipByte(const fs::path& file, std::streamoff at) {
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekg(at);
        const char c = static_cast<char>(f.get() ^ 0x01);
        f.seekp(at);
        f.put(c);
    }
    // Cuts the given number of bytes off the end; bytes must not exceed the file's size.
    void Truncate(const fs::path& file, std::uintmax_t bytes) {
        fs::resize_file(file, fs::file_size(file) - bytes);
    }
};

struct TrustCase {
    const char* name;
    // Makes the file under test.
    std::function<fs::path(SignatureTest&)> make;
    // Lines expected in this order; "%s" stands for the file's path.
    std::vector<std::string> lines;
};

// Replaces only the first "%s", which is all any expected line holds.
std::string WithPath(std::string line, const fs::path& file) {
    if (const auto at = line.find("%s"); at != std::string::npos)
        line.replace(at, 2, file.string());
    return line;
}

TEST_F(SignatureTest, OnlyTheMakersGoodSignatureIsTrusted) {
    // The usual single translation with the maker's strings.
    const auto maker = [] { return std::vector<NoteTranslation>{MakerStrings()}; };
    // A third argument names the certificate that issues this one, here mostly the test's root;
    // "stranger" hangs under its own authority instead.
    certs_.Make("other", {.commonName = "Other Company"}, "root");
    certs_.Make("lowercase", {.commonName = "orvanta corporation"}, "root");
    certs_.Make("expired",
                {.commonName = "Orvanta Corporation", .validFromDays = -60, .validUntilDays = -1},
                "root");
    certs_.Make("stranger-root", {.commonName = "Orvanta Test Root", .authority = true});
    certs_.Make("stranger", {.commonName = "Orvanta Corporation"}, "stranger-root");
    certs_.Make("selfsigned", {.commonName = "Orvanta Corporation"});
    certs_.Make("server", {.commonName = "Orvanta Corporation", .codeSigning = false}, "root");
    certs_.Make("banned", {.commonName = "Orvanta Corporation"}, "root");
    certs_.Make("former", {.commonName = "Kelvoran Electric Industrial Co., Ltd."}, "root");
    // A certificate copied into the trust folder's disallowed directory must be refused although
    // it chains to the trusted root.
    fs::create_directories(TrustFolder() / "disallowed");
    fs::copy_file(Work("pki/banned.pem"), TrustFolder() / "disallowed/banned.pem");

    const std::string notTrusted = "Target file is not trusted Orvanta file: %s";
    // Program's third argument names the signing certificate: an empty one leaves the file
    // unsigned, and none uses the signer under which "good" passes.
    const TrustCase cases[] = {
        {"maker's signature",
         [&](SignatureTest& t) { return t.Program("good", maker()); },
         {"The file \"%s\" is signed and the signature was verified.\n", "Signature Check OK.\n",
          "VerQueryValue(CompanyName): Orvanta Corporation\n", "KEI or Orvanta Check OK.\n"}},
        {"former company name in both places",
         [&](SignatureTest& t) {
             // The former company name is both the signer's and the CompanyName here, and the file
             // passes.
             return t.Program("former", {MakerStrings("Kelvoran Electric Industrial Co., Ltd.")},
                              "former");
         },
         {"Signature Check OK.\n", "KEI or Orvanta Check OK.\n"}},
        {"unsigned",
         [&](SignatureTest& t) { return t.Program("unsigned", maker(), ""); },
         {"The file \"%s\" is not signed.\n", notTrusted}},
        {"signer of another company",
         [&](SignatureTest& t) { return t.Program("other", maker(), "other"); },
         {"The file \"%s\" is signed, but the signer \"CN=Other Company,O=Test Makers\" is not "
          "the maker.\n",
          notTrusted}},
        {"signer's name differs only in case",
         [&](SignatureTest& t) { return t.Program("lowercase", maker(), "lowercase"); },
         {"The file \"%s\" is signed, but the signer \"CN=orvanta corporation,O=Test Makers\" is "
          "not the maker.\n",
          notTrusted}},
        {"expired signer",
         [&](SignatureTest& t) { return t.Program("expired", maker(), "expired"); },
         {"Error is: 0x800b0101.\n", notTrusted}},
        {"signer of an authority the machine does not trust",
         [&](SignatureTest& t) { return t.Program("stranger", maker(), "stranger"); },
         {"The signature is present, but not trusted.\n", notTrusted}},
        {"self-signed signer",
         [&](SignatureTest& t) { return t.Program("selfsigned", maker(), "selfsigned"); },
         {"The signature is present, but not trusted.\n", notTrusted}},
        {"signer not for code signing",
         [&](SignatureTest& t) { return t.Program("server", maker(), "server"); },
         {"Error is: 0x800b0110.\n", notTrusted}},
        {"signer in the disallowed list",
         [&](SignatureTest& t) { return t.Program("banned", maker(), "banned"); },
         {"The signature is present, but specifically disallowed.\n", notTrusted}},
        {"a byte of the program changed after signing",
         [&](SignatureTest& t) {
             // A byte of the program itself is changed after signing, so the signature no longer
             // matches its contents.
             const fs::path f = t.Program("changed", maker());
             t.FlipByte(f, 4096);
             return f;
         },
         {"Error is: 0x80096010.\n", notTrusted}},
        {"a truncated trailer",
         [&](SignatureTest& t) {
             // Losing the last 3 bytes cuts into the trailer at the end of the file, which the
             // check reports as an unknown error.
             const fs::path f = t.Program("truncated", maker());
             t.Truncate(f, 3);
             return f;
         },
         {"An unknown error occurred trying to verify the signature of the \"%s\" file.\n",
          notTrusted}},
        {"a damaged signature",
         [&](SignatureTest& t) {
             // The first byte of the DER, where its outer SEQUENCE begins.
             const fs::path f = t.Program("damaged", maker());
             const std::string whole = ReadFile(f);
             // The last 8 bytes are read as a little-endian length of the DER, which then starts
             // 16 bytes plus that length before the end; a 20000-byte file with length 1500 flips
             // byte 18484.
             std::uint64_t length = 0;
             for (std::size_t i = 0; i < 8; ++i)
                 length |= std::uint64_t{static_cast<unsigned char>(whole[whole.size() - 8 + i])}
                           << (8 * i);
             t.FlipByte(f, static_cast<std::streamoff>(whole.size() - 16 - length));
             return f;
         },
         {"An unknown error occurred trying to verify the signature of the \"%s\" file.\n",
          notTrusted}},
        {"the maker's CompanyName in the first translation, another in the last",
         [&](SignatureTest& t) {
             // A second translation with its own language, codepage and CompanyName; its place
             // decides the outcome, since the last translation with the name counts.
             NoteTranslation other = MakerStrings("Other Company");
             other.language = "0411";
             other.codepage = "03a4";
             return t.Program("two-names", {MakerStrings(), other});
         },
         {"Signature Check OK.\n", "VerQueryValue(CompanyName): Orvanta Corporation\n",
          "VerQueryValue(CompanyName): Other Company\n", notTrusted}},
        {"another CompanyName first, the maker's last",
         [&](SignatureTest& t) {
             NoteTranslation other = MakerStrings("Other Company");
             other.language = "0411";
             other.codepage = "03a4";
             return t.Program("two-names-maker-last", {other, MakerStrings()});
         },
         {"Signature Check OK.\n", "VerQueryValue(CompanyName): Orvanta Corporation\n",
          "KEI or Orvanta Check OK.\n"}},
        {"CompanyName differs only in case",
         [&](SignatureTest& t) {
             // CompanyName is compared with case, like the signer's name.
             return t.Program("company-case", {MakerStrings("Orvanta corporation")});
         },
         {"Signature Check OK.\n", "VerQueryValue(CompanyName): Orvanta corporation\n",
          notTrusted}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = c.make(*this);
        // Only messages logged after this point belong to this case.
        const auto before = log_.Messages().size();
        const bool trusted = CVersionInfoCheck().IsTrustedFile(file);
        std::vector<std::string> lines;
        for (const auto& line : c.lines)
            lines.push_back(WithPath(line, file));
        // A case expects trust exactly when its last expected line is not the not-trusted line.
        const bool expectTrusted = lines.back() != WithPath(notTrusted, file);
        EXPECT_EQ(trusted, expectTrusted);
        auto messages = log_.Messages();
        messages.erase(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(before));
        // Each search starts at the previous match, so the expected lines must appear in the log
        // in this order.
        auto at = messages.begin();
        for (const auto& line : lines) {
            at = std::find(at, messages.end(), line);
            EXPECT_NE(at, messages.end()) << "missing: " << line << "\n" << LogText();
        }
        // The OK line appears exactly when the file is trusted, so a file that fails later must
        // not have logged it.
        const bool okLogged = std::find(messages.begin(), messages.end(),
                                        "KEI or Orvanta Check OK.\n") != messages.end();
        EXPECT_EQ(okLogged, expectTrusted);
    }
}

TEST_F(SignatureTest, FailedChecksAlsoLogTheErrorEntry) {
    certs_.Make("expired",
                {.commonName = "Orvanta Corporation", .validFromDays = -60, .validUntilDays = -1},
                "root");
    const fs::path file = Program("expired", {MakerStrings()}, "expired");
    // An expired signer fails VerifyFileSignature alone; besides the short error line, some
    // message must begin with "errorcode=0x800b0101(", which rfind at 0 tests.
    EXPECT_FALSE(CVersionInfoCheck().VerifyFileSignature(file));
    EXPECT_TRUE(LoggedInOrder({"Error is: 0x800b0101.\n"})) << LogText();
    const auto messages = log_.Messages();
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
        return m.rfind("errorcode=0x800b0101(", 0) == 0;
    })) << LogText();
}

TEST_F(SignatureTest, AFingerprintInTheDisallowedListRefusesItsCertificate) {
    const fs::path file = Program("good", {MakerStrings()});
    ASSERT_TRUE(CVersionInfoCheck().VerifyFileSignature(file));
    // The fingerprint as an administrator copies it from "tksign show".
    const RunResult shown = Tksign({"show", file.string()});
    // 13 skips "SHA-256:" and its five spaces; 95 characters are the 32 bytes of a SHA-256 digest
    // as two hex digits each, with one separator between them.
    const auto at = shown.output.find("SHA-256:     ");
    ASSERT_NE(at, std::string::npos) << shown.output;
    const std::string fingerprint = shown.output.substr(at + 13, 95);
    fs::create_directories(TrustFolder() / "disallowed");
    // A text file with a comment line and the fingerprint is enough to disallow the signer,
    // without the certificate file itself.
    std::ofstream(TrustFolder() / "disallowed/revoked.txt") << "# revoked signer\n"
                                                            << fingerprint << "\n";
    EXPECT_FALSE(CVersionInfoCheck().VerifyFileSignature(file));
    EXPECT_TRUE(Logged("The signature is present, but specifically disallowed.\n")) << LogText();
}

TEST_F(SignatureTest, QueryVersionStringTakesTheLastTranslationThatFits) {
    NoteTranslation japanese = MakerStrings("Orvanta Corporation", "2.0.0.0");
    japanese.language = "0411";
    japanese.codepage = "03A4";
    NoteTranslation empty;
    empty.language = "0407";
    const fs::path file = Program("notes", {MakerStrings(), japanese, empty}, "");
    std::string text;
    ASSERT_TRUE(trust::QueryVersionString("FileVersion", file, text, 260));
    EXPECT_EQ(text, "2.0.0.0");
    EXPECT_TRUE(LoggedInOrder({"VerQueryValue(FileVersion): 1.0.0.0\n",
                               "VerQueryValue(FileVersion): 2.0.0.0\n",
                               "VerQueryValue(FileVersion)  failed.\n"}))
        << LogText();

    // A value that does not fit with its terminating zero is not taken.
    text.clear();
    // Both versions are 7 characters and need 8 with the zero, so a size of 7 takes neither and
    // leaves text empty.
    EXPECT_FALSE(trust::QueryVersionString("FileVersion", file, text, 7));
    EXPECT_TRUE(text.empty());

    // No note at all: false without a line; a note without translations has its own line.
    const auto before = log_.Messages().size();
    // root.pem has no version note, so the query fails without logging anything.
    EXPECT_FALSE(trust::QueryVersionString("FileVersion", Work("pki/root.pem"), text, 260));
    EXPECT_EQ(log_.Messages().size(), before);
    // A program made with no translations has a note but no Translation entry, which gets its own
    // failed line.
    const fs::path bare = Program("bare", {}, "");
    EXPECT_FALSE(trust::QueryVersionString("FileVersion", bare, text, 260));
    EXPECT_TRUE(Logged("VerQueryValue(Translation)  failed.\n")) << LogText();
}

}  // namespace
}  // namespace orvanta::test
