// The maker's side of a signed feed: tksign's detached signature is CMS that openssl checks, a
// signature openssl makes from the command line alone passes tksign, and tavrin-feedcheck tells
// whether a feed would pass on machines that require the signature.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/integration/signed_feed/feed_signers.h"
#include "tests/support/feed_test_support.h"
#include "tests/support/test_env.h"

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh TestEnv and a FeedSigners whose certificates sit under the env root and
// whose test root is copied into the env's trust folder; signers_ and feed_ are built from env_,
// so env_ must stay declared before them.
class SigningToolsTest : public ::testing::Test {
  protected:
    // Copies the fixture feed into the env and keeps its bytes in original_, so tests can sign
    // exactly that content and later check that signing did not touch the file.
    void SetUp() override {
        fs::copy_file(feed_test::FixturePath("complete.xml"), feed_);
        original_ = ReadFile(feed_);
    }
    // Path under the env root, used for signatures and case files written beside the feed.
    std::string At(const std::string& name) const { return (env_.root() / name).string(); }
    // Runs whatever openssl the PATH finds, with args after the program name.
    static RunResult Openssl(std::vector<std::string> args) {
        args.insert(args.begin(), "openssl");
        return orvanta::test::Run(args);
    }
    // Runs the built tavrin-feedcheck; its exit code is 0 when the feed passes, 1 when refused and
    // 2 for a command line it rejects, as the checks below expect.
    static RunResult Feedcheck(std::vector<std::string> args) {
        args.insert(args.begin(), BuiltProgram("tools/feedcheck/tavrin-feedcheck").string());
        return orvanta::test::Run(args);
    }
    // The folder FeedSigners trusts root.pem in; a disallowed subfolder beneath it marks signers
    // that are refused even under a trusted root.
    fs::path TrustFolder() const { return env_.sysroot() / "etc/orvanta/trust"; }

    TestEnv env_;
    FeedSigners signers_{env_.root() / "pki", env_.sysroot()};
    const fs::path feed_ = env_.root() / "feed.xml";
    std::string original_;
};

TEST_F(SigningToolsTest, DetachedSignaturesAreCmsThatOpensslMakesAndChecks) {
    // tksign writes the detached signature beside its input, with ".sig" appended to the name.
    RunResult r = FeedSigners::Tksign({"sign", "--detached", "--cert", signers_.Pem("maker"),
                                       "--key", signers_.Key("maker"), feed_.string()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(ReadFile(feed_), original_);  // the feed keeps its bytes
    const fs::path sig = At("feed.xml.sig");
    ASSERT_TRUE(fs::exists(sig));

    r = FeedSigners::Tksign({"verify", "--detached", feed_.string(), sig.string()});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, "The file \"" + feed_.string() +
                            "\" is signed and the signature was verified.\nSignature Check OK.\n");
    // -binary keeps the bytes as they are for the digest, and -purpose any stops openssl from
    // refusing the signer certificate over its key usage.
    r = Openssl({"cms", "-verify", "-binary", "-inform", "DER", "-in", sig.string(), "-content",
                 feed_.string(), "-CAfile", signers_.Pem("root"), "-purpose", "any", "-out",
                 "/dev/null"});
    EXPECT_EQ(r.exitCode, 0) << r.output;

    // Made with nothing but the openssl command line, as a publishing pipeline might.
    r = Openssl({"cms", "-sign", "-binary", "-in", feed_.string(), "-signer", signers_.Pem("maker"),
                 "-inkey", signers_.Key("maker"), "-outform", "DER", "-out", At("theirs.sig")});
    // The signature openssl made from the maker's certificate and key alone, in DER, must pass
    // tksign just as tksign's own does.
    ASSERT_EQ(r.exitCode, 0) << r.output;
    r = FeedSigners::Tksign({"verify", "--detached", feed_.string(), At("theirs.sig")});
    EXPECT_EQ(r.exitCode, 0) << r.output;
}

TEST_F(SigningToolsTest, VerifyRefusesWhatAClientRefuses) {
    // One good signature of the unchanged feed, reused by the cases that change the content, the
    // trust or the bytes after it.
    const std::string good = signers_.Sign(original_, "maker");
    const struct {
        const char* name;
        std::string content;
        std::string signature;
        bool disallowMaker;
        const char* reason;
    } cases[] = {
        {"changed after signing", original_ + " ", good, false,
         "the signature does not match the signed bytes"},
        {"another company", original_, signers_.Sign(original_, "other"), false,
         "the signer is not the maker"},
        {"an untrusted root", original_, signers_.Sign(original_, "rogue"), false,
         "unable to get local issuer certificate"},
        {"a disallowed signer", original_, good, true, "the signer is disallowed"},
        {"an empty signature file", original_, "", false, "the signature file is empty"},
        {"a program's appended signature format", original_,
         good + "ORVSIG01" + std::string(8, '\0'), false,
         "the signature is not a detached CMS SignedData"},
    };
    // Every case rewrites both files with truncation, so nothing is left over from the case
    // before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(At("case.xml"), std::ios::binary | std::ios::trunc) << c.content;
        std::ofstream(At("case.xml.sig"), std::ios::binary | std::ios::trunc) << c.signature;
        // Cleared before every case, so only the case with disallowMaker set sees the maker's
        // certificate in the disallowed folder.
        fs::remove_all(TrustFolder() / "disallowed");
        if (c.disallowMaker) {
            fs::create_directories(TrustFolder() / "disallowed");
            fs::copy_file(signers_.Pem("maker"), TrustFolder() / "disallowed/maker.pem");
        }
        const RunResult r =
            FeedSigners::Tksign({"verify", "--detached", At("case.xml"), At("case.xml.sig")});
        // A refusal exits with 1 and prints the reason after "reason: " and a line naming the file
        // that is not trusted.
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_NE(r.output.find(std::string("reason: ") + c.reason), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("Target file is not trusted Orvanta file: " + At("case.xml")),
                  std::string::npos);
    }
}

TEST_F(SigningToolsTest, FeedcheckTellsWhetherTheFeedWouldPass) {
    const std::string sig = At("feed.xml.sig");
    std::ofstream(sig, std::ios::binary) << signers_.Sign(original_, "maker");

    // This machine's trust folder, or the one given.
    for (const std::vector<std::string>& trust :
         {std::vector<std::string>{},
          std::vector<std::string>{"--trust", TrustFolder().string()}}) {
        // An empty trust list leaves feedcheck to use the machine's own trust folder; the second
        // run names the same folder with --trust.
        std::vector<std::string> args{feed_.string(), "--signature", sig};
        args.insert(args.end(), trust.begin(), trust.end());
        const RunResult r = Feedcheck(args);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find("signature: passes on machines with RequireSignedFeed (signer "
                                "CN=Orvanta Corporation,O=Test Makers)"),
                  std::string::npos)
            << r.output;
    }

    // A trust folder without the maker's root, and a feed changed after signing.
    fs::create_directories(At("empty-trust"));
    // The empty folder holds no root, so the maker's chain cannot be built.
    RunResult r = Feedcheck({feed_.string(), "--signature", sig, "--trust", At("empty-trust")});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("signature: REFUSED on machines with RequireSignedFeed: unable to get "
                            "local issuer certificate"),
              std::string::npos)
        << r.output;
    // One appended newline changes the signed bytes; this run uses the machine's trust, so only
    // the content is at fault.
    std::ofstream(feed_, std::ios::binary | std::ios::app) << "\n";
    r = Feedcheck({feed_.string(), "--signature", sig, "--json"});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    // The JSON still names the signer while refusing, since the signer is read from the signature,
    // not from the changed bytes.
    const auto doc = nlohmann::json::parse(r.output);
    EXPECT_FALSE(doc["ok"].get<bool>());
    EXPECT_FALSE(doc["signature"]["passes"].get<bool>());
    EXPECT_EQ(doc["signature"]["reason"], "the signature does not match the signed bytes");
    EXPECT_EQ(doc["signature"]["signer"], "CN=Orvanta Corporation,O=Test Makers");

    // --signature with no path after it is a usage error, exit code 2, kept apart from a refused
    // feed's 1.
    EXPECT_EQ(Feedcheck({feed_.string(), "--signature"}).exitCode, 2);
}

}  // namespace
}  // namespace orvanta::test
