// Fuzzes the platform daemon's request parsing as a hostile local user reaches it: the input is
// the byte stream one handle sends, cut into device frames the way the daemon reads them, and
// each request goes through the daemon's dispatch. The first byte picks the machine: with
// session support (the handshake records) or in plain mode (capsules and the registry records
// inside them, which need no session key there). Beyond not crashing, every input keeps these
// properties:
// - a reply never carries more bytes than the request's output capacity;
// - an unknown code is refused;
// - a handle's sessions stay within their bound however many handshakes it starts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>

#include "contract/channel/channel_protocol.h"
#include "driver/channel_server.h"
#include "driver/platform_driver.h"
#include "platform/device_server.h"

namespace {

namespace ch = tavrin::channel;
using orvanta::driver::PlatformDriver;

void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

tavrin::channel::ChannelSecrets Secrets() {
    tavrin::channel::ChannelSecrets secrets;
    for (std::size_t i = 0; i < secrets.preSharedKey.size(); ++i)
        secrets.preSharedKey[i] = static_cast<std::uint8_t>(i * 7 + 1);
    for (std::size_t i = 0; i < secrets.confirmation.size(); ++i)
        secrets.confirmation[i] = static_cast<std::uint8_t>(i + 0x40);
    return secrets;
}

orvanta::driver::MachineProfile Profile(bool sessions) {
    orvanta::driver::MachineProfile profile;
    profile.sessionSupport = sessions;
    profile.batteries[0].present = true;
    profile.batteries[0].name = "PACK";
    profile.batteries[0].lot = "LOT1";
    return profile;
}

struct Daemon {
    orvanta::DiagLog log{"fuzz_daemon"};  // no output switched on
    PlatformDriver sessions{Profile(true), Secrets(), log};
    PlatformDriver plain{Profile(false), Secrets(), log};
};

Daemon* gDaemon = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The registry requests reach a hive of the fuzzer's own.
    char folder[] = "/tmp/fuzz_daemon.XXXXXX";
    if (::mkdtemp(folder) == nullptr)
        std::abort();
    ::setenv("ORVANTA_SYSROOT", folder, 1);
    static Daemon daemon;
    gDaemon = &daemon;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    PlatformDriver& driver = (data[0] & 1) ? gDaemon->plain : gDaemon->sessions;
    std::span<const std::uint8_t> rest(data + 1, size - 1);
    constexpr std::uint64_t kHandle = 1;
    while (rest.size() >= platform::kIoRequestHeadBytes) {
        const auto head = platform::ParseIoRequestHead(rest.first<platform::kIoRequestHeadBytes>());
        rest = rest.subspan(platform::kIoRequestHeadBytes);
        if (!head)
            break;  // the daemon drops such a handle
        platform::IoRequest request;
        request.code = head->code;
        request.outCapacity = head->outCapacity;
        const std::size_t n = std::min<std::size_t>(head->inputLength, rest.size());
        request.input.assign(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(n));
        rest = rest.subspan(n);
        if (!head->wellFormed)
            continue;  // answered ERROR_INVALID_PARAMETER before any dispatch
        const platform::IoReply reply = driver.Handle(kHandle, request);
        Check(reply.output.size() <= request.outCapacity);
        if (request.code != ch::kIoctlHandshake && request.code != ch::kIoctlCloseSession &&
            request.code != ch::kIoctlCapsule && request.code != ch::kIoctlIdentity)
            Check(!reply.success && reply.error == platform::ERROR_INVALID_FUNCTION);
        Check(driver.SessionCount() <= orvanta::driver::ChannelServer::kMaxSessionsPerHandle + 1);
    }
    driver.ConnectionClosed(kHandle);
    Check(driver.SessionCount() == 0);
    return 0;
}
