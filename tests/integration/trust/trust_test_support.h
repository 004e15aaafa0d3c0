#pragma once
// A machine for the trust tests: a temporary system root whose trust folder holds a test
// authority, the maker's signer and other certificates made at test time, signed copies of a
// real built program, and the process log read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_env.h"
#include "tests/support/version_note_program.h"

namespace orvanta::test {

class TrustTest : public ::testing::Test {
  public:
    TrustTest();

    // A copy of tkreg named name in the work folder with the given version note, signed by the
    // named certificate through tksign (unsigned when signer is empty).
    std::filesystem::path Program(const std::string& name, const std::vector<NoteTranslation>& note,
                                  const std::string& signer = "maker");
    // Signs a file in place with a certificate made before.
    void Sign(const std::filesystem::path& file, const std::string& signer);
    RunResult Tksign(const std::vector<std::string>& args) const;

    std::filesystem::path Work(const std::string& name) const { return env_.root() / name; }
    std::filesystem::path TrustFolder() const { return env_.sysroot() / "etc/orvanta/trust"; }
    // Whether the messages, in order, contain these lines in this order.
    bool LoggedInOrder(const std::vector<std::string>& lines) const;
    bool Logged(const std::string& line) const { return LoggedInOrder({line}); }
    std::string LogText() const;

    TestEnv env_;
    TestCertificates certs_;
    LogCapture log_;
};

}  // namespace orvanta::test
