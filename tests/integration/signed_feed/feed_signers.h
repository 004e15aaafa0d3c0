#pragma once
// The signers of the signed-feed tests, made at test time: the maker's code signer under a test
// root that the machine trusts, another company under the same root, and a signer with the
// maker's name under a root the machine does not know. Signatures are made by the real tksign.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/test_certificates.h"
#include "tests/support/test_env.h"

namespace orvanta::test {

class FeedSigners {
  public:
    // Makes the certificates in folder and trusts the root in sysroot's trust folder.
    FeedSigners(const std::filesystem::path& folder, const std::filesystem::path& sysroot)
        : folder_(folder), certs_(folder) {
        certs_.Make("root", {.commonName = "Orvanta Test Root", .authority = true});
        certs_.Make("maker", {.commonName = "Orvanta Corporation"}, "root");
        certs_.Make("other", {.commonName = "Other Company"}, "root");
        certs_.Make("rogue-root", {.commonName = "Unknown Root", .authority = true});
        certs_.Make("rogue", {.commonName = "Orvanta Corporation"}, "rogue-root");
        const auto trust = sysroot / "etc/orvanta/trust";
        std::filesystem::create_directories(trust);
        std::filesystem::copy_file(Pem("root"), trust / "root.pem",
                                   std::filesystem::copy_options::overwrite_existing);
    }

    std::string Pem(const std::string& name) const { return (folder_ / (name + ".pem")).string(); }
    std::string Key(const std::string& name) const { return (folder_ / (name + ".key")).string(); }

    // tksign's detached signature of content by the named signer.
    std::string Sign(const std::string& content, const std::string& signer) const {
        const auto file = folder_ / "to-sign";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
        const auto sig = folder_ / "to-sign.sig";
        std::filesystem::remove(sig);
        const RunResult r = Tksign(
            {"sign", "--detached", "--cert", Pem(signer), "--key", Key(signer), file.string()});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return ReadFile(sig);
    }

    static RunResult Tksign(std::vector<std::string> args) {
        args.insert(args.begin(), BuiltProgram("tools/tksign/tksign").string());
        return Run(args);
    }

  private:
    std::filesystem::path folder_;
    TestCertificates certs_;
};

}  // namespace orvanta::test
