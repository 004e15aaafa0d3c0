#pragma once
// A test of the HTTP client against the fixture server: a throw-away machine whose trusted roots
// are the fixture's authority, no proxy unless the test sets one, short time-outs, and the
// process-wide log written to a file the test reads back.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/http_session.h"
#include "tests/support/http_fixture.h"
#include "tests/support/test_env.h"

namespace orvanta::test {

class HttpTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The messages of the log file, one per call, without the line's prefix and CR LF.
    std::vector<std::string> LogMessages() const;
    // Whether a message was logged exactly so.
    bool Logged(const std::string& message) const;
    // The messages so far, for failure output.
    std::string LogText() const;

    std::filesystem::path Work(const std::string& name) const { return env_.root() / name; }

    TestEnv env_;
    std::unique_ptr<HttpFixture> server_;
    // The client's calls here take these in place of its own.
    HttpTimeouts timeouts_{.connect = std::chrono::milliseconds(2000),
                           .send = std::chrono::milliseconds(1000),
                           .receive = std::chrono::milliseconds(1000)};
};

}  // namespace orvanta::test
