#pragma once
// A machine for the selection tests: a temporary system root and home, an application context
// with a PC_INFO built in code, and the client's log captured for its messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/context/app_context.h"
#include "client/core/context_adapters.h"
#include "common/log.h"
#include "tests/support/test_env.h"
#include "tests/support/versions_test_support.h"

namespace selection_test {

class SelectionFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        // No language unless a test sets one.
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"})
            env_.Set(name, std::nullopt);
        auto& pc = ctx_.pcInfo;
        pc.szModel = "AB-12CDEFGH";
        pc.szSerialNo = "4K012345H";
        pc.BiosVersion = {2, 0, 10, 0, 0, 0};
        pc.EcVersion = {1, 5, 0, 0, 0, 0};
        pc.Battery[0] = {14072300513ull, 48000, "PA3534U-1BRS", "3K1X", true};
        pc.Battery[1] = {15010100001ull, 62000, "PABAS0241", "7Q2Z", false};
    }
    // A kept record as the reader leaves it: an id, a case and fTarget set.
    static tavrin::RSS_ITEM Item(std::uint32_t id, std::uint32_t caseId = 1) {
        tavrin::RSS_ITEM item;
        item.dwId = id;
        item.dwCaseId = caseId;
        item.fTarget = true;
        return item;
    }

    // Walks a feed of one item from the start; whether it applies.
    bool Applies(const tavrin::RSS_ITEM& item) {
        ctx_.pItems.clear();
        ctx_.pItems.push_back(item);
        ctx_.nCurrentItem = -1;
        return tavrin::GetNextItem(&ctx_) != nullptr;
    }

    // The ids a whole walk returns.
    std::vector<std::uint32_t> Walk() {
        std::vector<std::uint32_t> ids;
        ctx_.nCurrentItem = -1;
        while (const tavrin::RSS_ITEM* item = tavrin::GetNextItem(&ctx_))
            ids.push_back(item->dwId);
        return ids;
    }

    std::vector<std::string> Messages() const { return log_.Messages(); }
    bool Logged(const std::string& message) const {
        const auto m = Messages();
        return std::find(m.begin(), m.end(), message) != m.end();
    }
    // Messages from the first one equal to from, at most count of them.
    std::vector<std::string> MessagesFrom(const std::string& from, std::size_t count) const {
        const auto m = Messages();
        auto it = std::find(m.begin(), m.end(), from);
        std::vector<std::string> out;
        for (; it != m.end() && out.size() < count; ++it)
            out.push_back(*it);
        return out;
    }

    orvanta::test::TestEnv env_;
    versions_test::LogCapture log_;  // the client log, in a temporary file
    tavrin::APP_CONTEXT ctx_;
};

}  // namespace selection_test
