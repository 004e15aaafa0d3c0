#pragma once
// What the signature benchmarks share: a throw-away folder with a test root that the machine
// (ORVANTA_SYSROOT in the folder) trusts and the maker's code signer under it, tksign, and the
// anchor's command line, "openssl cms -verify" with that root as its only authority.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_certificates.h"
#include "tests/support/test_env.h"

namespace orvanta::bench {

class SigningBench {
  public:
    explicit SigningBench(const std::string& name) {
        std::string folder = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
        if (mkdtemp(folder.data()) == nullptr)
            return;
        folder_ = folder;
        test::TestCertificates certs(folder_ / "pki");
        certs.Make("root", {.commonName = "Orvanta Bench Root", .authority = true});
        certs.Make("maker", {.commonName = "Orvanta Corporation"}, "root");
        std::filesystem::create_directories(At("sysroot/etc/orvanta/trust"));
        std::filesystem::copy_file(At("pki/root.pem"), At("sysroot/etc/orvanta/trust/root.pem"));
        setenv("ORVANTA_SYSROOT", At("sysroot").c_str(), 1);
    }
    ~SigningBench() {
        std::error_code ec;
        if (!folder_.empty())
            std::filesystem::remove_all(folder_, ec);
    }
    SigningBench(const SigningBench&) = delete;
    SigningBench& operator=(const SigningBench&) = delete;

    bool ok() const { return !folder_.empty(); }
    std::string At(const std::string& name) const { return (folder_ / name).string(); }

    // tksign with the maker's certificate and key; false, with its output shown, when it fails.
    bool Tksign(const std::vector<std::string>& args) const {
        std::vector<std::string> argv{test::BuiltProgram("tools/tksign/tksign").string(),
                                      "sign",
                                      "--cert",
                                      At("pki/maker.pem"),
                                      "--key",
                                      At("pki/maker.key")};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto run = test::Run(argv);
        if (run.exitCode != 0)
            std::fprintf(stderr, "%s", run.output.c_str());
        return run.exitCode == 0;
    }

    // The anchor: a DER detached signature over content checked by the openssl command.
    std::vector<std::string> OpensslVerify(const std::string& openssl, const std::string& signature,
                                           const std::string& content) const {
        return {openssl,    "cms",     "-verify",  "-binary",  "-inform", "DER",
                "-in",      signature, "-content", content,    "-CAfile", At("pki/root.pem"),
                "-purpose", "any",     "-out",     "/dev/null"};
    }

  private:
    std::filesystem::path folder_;
};

}  // namespace orvanta::bench
