// tksign as the maker and an administrator use it: a real process on real programs, and
// signatures that other CMS tools make and check from the format alone.
#include <sys/stat.h>

#include <fstream>

#include "tests/integration/trust/trust_test_support.h"

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;

class TksignTest : public TrustTest {
  protected:
    std::string Pki(const std::string& file) const { return Work("pki/" + file).string(); }
    static RunResult Openssl(std::vector<std::string> args) {
        args.insert(args.begin(), "/usr/bin/openssl");
        return orvanta::test::Run(args);
    }
};

// Walks one program through sign with --out, verify, show, re-sign with a second certificate, and
// strip, each step running the built tksign binary on the same signed copy, so the steps depend on
// their order.
TEST_F(TksignTest, SignVerifyShowAndStripAsTheReadmeShows) {
    const fs::path release = Program("Tavrin", {MakerStrings()}, "");
    const std::string original = ReadFile(release);
    ::chmod(release.c_str(), 0750);

    // The input was given mode 0750 just before, so the stat check below can show that the signed
    // copy carries the same permission bits.
    const fs::path signedCopy = Work("Tavrin.signed");
    RunResult r = Tksign({"sign", "--cert", Pki("maker.pem"), "--key", Pki("maker.key"), "--out",
                          signedCopy.string(), release.string()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(ReadFile(release), original);  // --out leaves the input alone
    // The signature is appended, so the first original.size() bytes of the signed copy must be the
    // unchanged program.
    EXPECT_EQ(ReadFile(signedCopy).substr(0, original.size()), original);
    struct stat st {};
    ASSERT_EQ(::stat(signedCopy.c_str(), &st), 0);
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file
    // type bits of st_mode.
    EXPECT_EQ(st.st_mode & 07777, 0750u);

    r = Tksign({"verify", signedCopy.string()});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // The whole output is compared, so any extra line or changed wording from verify fails here.
    EXPECT_EQ(r.output, "The file \"" + signedCopy.string() +
                            "\" is signed and the signature was verified.\nSignature Check "
                            "OK.\nKEI or Orvanta Check OK.\n");

    // The signed program still runs as before.
    EXPECT_EQ(orvanta::test::Run({signedCopy.string(), "query"}).output,
              orvanta::test::Run({release.string(), "query"}).output);

    r = Tksign({"show", signedCopy.string()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("Signer:      CN=Orvanta Corporation,O=Test Makers\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("Issuer:      CN=Orvanta Test Root,O=Test Makers\n"),
              std::string::npos);
    EXPECT_NE(r.output.find("Valid from:  "), std::string::npos);
    EXPECT_NE(r.output.find("Valid until: "), std::string::npos);
    const RunResult fp =
        Openssl({"x509", "-noout", "-fingerprint", "-sha256", "-in", Pki("maker.pem")});
    // openssl prints a label, then '=', then the SHA-256 fingerprint as colon-separated hex pairs;
    // 95 characters are 32 pairs plus 31 colons (32*2+31), and show must print the fingerprint in
    // the same form.
    const std::string hex = fp.output.substr(fp.output.find('=') + 1, 95);
    EXPECT_NE(r.output.find("SHA-256:     " + hex + "\n"), std::string::npos)
        << r.output << fp.output;

    // Signing again replaces the signature; stripping gives back the program byte for byte.
    certs_.Make("other", {.commonName = "Other Company"}, "root");
    // Signing without --out rewrites signedCopy in place; the new certificate comes from the same
    // test root, and verify then answers with exit code 1 and a not-trusted-file message, distinct
    // from the unsigned message checked after strip.
    ASSERT_EQ(
        Tksign({"sign", "--cert", Pki("other.pem"), "--key", Pki("other.key"), signedCopy.string()})
            .exitCode,
        0);
    EXPECT_NE(Tksign({"show", signedCopy.string()}).output.find("CN=Other Company"),
              std::string::npos);
    r = Tksign({"verify", signedCopy.string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("Target file is not trusted Orvanta file: " + signedCopy.string()),
              std::string::npos)
        << r.output;
    // strip drops the appended signature and trailer and gives back exactly the bytes from before
    // the first sign; verify then reports the file unsigned and show exits 1.
    ASSERT_EQ(Tksign({"strip", signedCopy.string()}).exitCode, 0);
    EXPECT_EQ(ReadFile(signedCopy), original);
    r = Tksign({"verify", signedCopy.string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("is not signed."), std::string::npos) << r.output;
    EXPECT_EQ(Tksign({"show", signedCopy.string()}).exitCode, 1);
}

// Every bad sign call must exit non-zero and leave the release byte for byte as it was; the file
// is compared after each case, so damage done by one case cannot be hidden by a later one.
TEST_F(TksignTest, RefusesWhatItCannotSignAndLeavesTheFileAlone) {
    const fs::path release = Program("Tavrin", {MakerStrings()}, "");
    const std::string original = ReadFile(release);
    certs_.Make("other", {.commonName = "Other Company"}, "root");
    // Failing argument lists: a key that belongs to another certificate, a certificate path that
    // does not exist, no --key, and no target file.
    const struct {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"key of another certificate",
         {"sign", "--cert", Pki("maker.pem"), "--key", Pki("other.key"), release.string()}},
        {"missing certificate file",
         {"sign", "--cert", Pki("none.pem"), "--key", Pki("maker.key"), release.string()}},
        {"no key given", {"sign", "--cert", Pki("maker.pem"), release.string()}},
        {"no file given", {"sign", "--cert", Pki("maker.pem"), "--key", Pki("maker.key")}},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE attaches the case name to any failure inside this iteration.
        SCOPED_TRACE(c.name);
        const RunResult r = Tksign(c.args);
        EXPECT_NE(r.exitCode, 0) << r.output;
        EXPECT_EQ(ReadFile(release), original);
    }
    // Without anchors nothing verifies.
    Sign(release, "maker");
    // Removing the trust folder deletes the root anchor the fixture copied there, so a signature
    // from the maker's certificate is found but no longer trusted.
    fs::remove_all(TrustFolder());
    const RunResult r = Tksign({"verify", release.string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("The signature is present, but not trusted.\n"), std::string::npos);
}

// Other tools work from the format alone: the DER CMS before a 16-byte trailer of "ORVSIG01" and
// the signature's length (u64, little-endian).
TEST_F(TksignTest, SignaturesAreDetachedCmsThatOpensslMakesAndChecks) {
    const fs::path release = Program("Tavrin", {MakerStrings()}, "");
    const std::string program = ReadFile(release);
    Sign(release, "maker");
    const std::string whole = ReadFile(release);
    // The file must be larger than the program plus the 16-byte trailer, that is, it must hold a
    // non-empty signature.
    ASSERT_GT(whole.size(), program.size() + 16);
    const std::string trailer = whole.substr(whole.size() - 16);
    EXPECT_EQ(trailer.substr(0, 8), "ORVSIG01");
    // Reads the little-endian u64 from trailer bytes 8 to 15, starting at the most significant
    // byte (index 7) and shifting left; bytes 10 05 00 00 00 00 00 00 (hex) give 0x0510 = 1296.
    std::uint64_t length = 0;
    for (int i = 7; i >= 0; --i)
        length = length << 8 | static_cast<unsigned char>(trailer[8 + static_cast<std::size_t>(i)]);
    // Program, signature and trailer must account for every byte of the file, with nothing between
    // or after them.
    EXPECT_EQ(program.size() + length + 16, whole.size());
    // The file is split into the detached DER signature and the content so openssl can check them
    // against root.pem; -binary stops openssl translating line endings, and -purpose any accepts
    // the signer certificate for any purpose.
    std::ofstream(Work("sig.der"), std::ios::binary) << whole.substr(program.size(), length);
    std::ofstream(Work("content"), std::ios::binary) << program;
    RunResult r = Openssl({"cms", "-verify", "-binary", "-inform", "DER", "-in",
                           Work("sig.der").string(), "-content", Work("content").string(),
                           "-CAfile", Pki("root.pem"), "-purpose", "any", "-out", "/dev/null"});
    EXPECT_EQ(r.exitCode, 0) << r.output;

    // The other direction: openssl makes a detached SHA-256 signature over the same content,
    // -nosmimecap leaves out the SMIMECapabilities attribute, and the trailer is then built by
    // hand for tksign to accept.
    r = Openssl({"cms", "-sign", "-binary", "-md", "sha256", "-nosmimecap", "-in",
                 Work("content").string(), "-signer", Pki("maker.pem"), "-inkey", Pki("maker.key"),
                 "-outform", "DER", "-out", Work("theirs.der").string()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string theirs = ReadFile(Work("theirs.der"));
    std::string theirTrailer = "ORVSIG01";
    // Appends the signature length as 8 bytes, lowest byte first, the same layout the decoder
    // above reads.
    for (int i = 0; i < 8; ++i)
        theirTrailer += static_cast<char>((theirs.size() >> (8 * i)) & 0xFF);
    std::ofstream(Work("theirs"), std::ios::binary) << program << theirs << theirTrailer;
    r = Tksign({"verify", Work("theirs").string()});
    EXPECT_EQ(r.exitCode, 0) << r.output;
}

}  // namespace
}  // namespace orvanta::test
