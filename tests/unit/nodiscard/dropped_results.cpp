// Calls of platform, common and contract functions that can fail. Built as it stands, every
// result is used; with DROPPED=n the n-th call drops its result, which must not build (the test
// beside this file compiles each case).
#include <array>
#include <cstdint>
#include <span>

#include "common/http_time.h"
#include "contract/channel/channel_protocol.h"
#include "contract/signature/mapped_file.h"
#include "platform/browser.h"
#include "platform/mutex.h"
#include "platform/random.h"
#include "platform/registry.h"

#ifndef DROPPED
#define DROPPED 0
#endif

// Counts the results it used.
#define USE(call) used += (call) ? 1 : 0

int UseEveryResult() {
    int used = 0;
    std::array<std::uint8_t, 4> bytes{};
    platform::RegKey key;
#if DROPPED == 1
    platform::FillRandom(bytes);
#else
    USE(platform::FillRandom(bytes));
#endif
#if DROPPED == 2
    platform::NamedMutex::Create("OrvantaProbeMutex");
#else
    USE(platform::NamedMutex::Create("OrvantaProbeMutex"));
#endif
#if DROPPED == 3
    platform::RegOpenKey(platform::Hive::CurrentUser, "Software", platform::RegAccess::Read, key);
#else
    USE(platform::RegOpenKey(platform::Hive::CurrentUser, "Software", platform::RegAccess::Read,
                             key));
#endif
#if DROPPED == 4
    orvanta::ParseHttpDate("Thu, 17 Dec 2026 10:00:00 GMT");
#else
    USE(orvanta::ParseHttpDate("Thu, 17 Dec 2026 10:00:00 GMT"));
#endif
#if DROPPED == 5
    orvanta::trust::MappedFile::Open("/etc/hostname");
#else
    USE(orvanta::trust::MappedFile::Open("/etc/hostname"));
#endif
#if DROPPED == 6
    tavrin::channel::ParseCapsuleRequest(std::span<const std::uint8_t>(bytes));
#else
    USE(tavrin::channel::ParseCapsuleRequest(std::span<const std::uint8_t>(bytes)));
#endif
    return used;
}

// Through the interface, as every caller holds a browser: GCC checks results of non-virtual calls
// only.
int UseBrowserResult(platform::Browser& browser) {
    int used = 0;
#if DROPPED == 7
    browser.Navigate("about:blank");
#else
    USE(browser.Navigate("about:blank"));
#endif
    return used;
}
