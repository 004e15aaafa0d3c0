// The driver channel against the real platform daemon.
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>

#include "client/machine/channel/misc_common.h"
#include "client/machine/channel/misc_reg.h"
#include "contract/channel/channel_handshake.h"
#include "contract/channel/channel_protocol.h"
#include "contract/channel/channel_secrets.h"
#include "contract/crypto/blowfish.h"
#include "contract/crypto/modexp.h"
#include "driver/channel_server.h"
#include "platform/device.h"
#include "platform/paths.h"
#include "platform/random.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "tests/integration/channel/socket_relay.h"
#include "tests/support/platform_daemon.h"

namespace {

using namespace MiscCommon;
using orvanta::test::PlatformDaemon;
using orvanta::test::SocketRelay;
using orvanta::test::TestEnv;
namespace ch = tavrin::channel;

// Registry path the tests write to through the channel. The daemon accepts client writes only
// under this key (see WritesOutsideTheProductKeyAreRefused), and Hklm reads the same path straight
// from the machine hive to see what really landed.
constexpr char kKey[] = "Software\\Orvanta\\Tavrin";

std::string Profile(const std::string& extra = "") {
    return R"({"driverVersion": "1.0.8.0", "sessionSupport": true)" + extra + "}";
}

// Points the registered device at another socket (a relay in front of the daemon).
void RepointDevice(const std::string& path) {
    // The interface record has the interface GUID twice: as the class subkey and inside the
    // instance part. It must match the record the daemon registered, or RegOpenKey fails. An
    // ASSERT in this void helper only returns from the helper, so the calling test goes on and
    // fails later instead.
    const std::string iface = std::string(platform::kDeviceClassesKey) + "\\" +
                              ch::kPlatformInterfaceGuid + "\\##?#ROOT#ORVANTAPLATFORM#0000#" +
                              ch::kPlatformInterfaceGuid + "\\#";
    // Opened with full access because SetValue below writes into the key.
    platform::RegKey key;
    ASSERT_EQ(
        platform::RegOpenKey(platform::Hive::LocalMachine, iface, platform::RegAccess::All, key),
        platform::ERROR_SUCCESS);
    // The client opens whatever socket path SymbolicLink names, so overwriting it reroutes every
    // later Open through the relay.
    ASSERT_EQ(key.SetValue("SymbolicLink", platform::REG_SZ, platform::RegTextBytes(path)),
              platform::ERROR_SUCCESS);
}

// Reads past the channel, straight from the machine hive. It returns nullopt when either the key
// or the value is missing, so EXPECT_FALSE(Hklm(...)) proves that nothing was stored.
std::optional<platform::RegValue> Hklm(const std::string& path, const char* name) {
    platform::RegKey key;
    platform::RegValue v;
    if (platform::RegOpenKey(platform::Hive::LocalMachine, path, platform::RegAccess::Read, key) !=
            platform::ERROR_SUCCESS ||
        key.QueryValue(name, v) != platform::ERROR_SUCCESS)
        return std::nullopt;
    return v;
}

// Plain byte-sequence search, used on relay captures to check whether UTF-16LE text crossed the
// wire in the clear.
bool Contains(const std::vector<std::uint8_t>& haystack, const std::vector<std::uint8_t>& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
           haystack.end();
}

// A misc packet asking for the controller kind (in 8, out 9).
std::vector<std::uint8_t> EcTypePacket() {
    // Byte 2 is the input length (8) and byte 4 the output length (9); the 9 bytes match the size
    // the tests pass to CallMiscFunction. After a call, byte 0 carries the status and byte 8 the
    // answer. With "ecType": 3 in the profile, packet[8] reads 3.
    return {0x1A, 0x02, 8, 0, 9, 0, 0, 0, 0};
}

// The handshake as anyone holding the provisioning file can run it on a raw handle, phase by phase.
class RawHandshake {
  public:
    // Each instance draws its own 20-byte secret x_ (five 32-bit words) and nonce. So two
    // RawHandshake objects on one handle are distinct handshakes, and a refused one can later be
    // rerun with the same values. The public value 2^x mod the group prime goes at
    // kPublicValueOffset after the "Ini1" tag. Random bytes fill everything from kNonceOffset to
    // the end.
    explicit RawHandshake(platform::DeviceHandle& handle) : handle_(handle) {
        EXPECT_TRUE(
            platform::FillRandom(std::span(reinterpret_cast<std::uint8_t*>(x_.data()), 20)));
        tavrin::crypto::DhNumber X{};
        tavrin::crypto::pow2mod(X, x_, tavrin::crypto::kOakleyGroup2Prime);
        const auto xBytes = tavrin::crypto::DhNumberToBytes(X);
        std::memcpy(request1_.data(), "Ini1", 4);
        std::copy(xBytes.begin(), xBytes.end(), request1_.begin() + ch::kPublicValueOffset);
        EXPECT_TRUE(platform::FillRandom(std::span(request1_).subspan(ch::kNonceOffset)));
    }
    // The phase's result: ERROR_SUCCESS or the daemon's refusal.
    std::uint32_t Phase1() {
        // The output capacity is kPhase1Bytes, the size of reply1_. The session id is taken from
        // the reply's first four bytes and tags the later phases.
        std::vector<std::uint8_t> reply;
        if (!handle_.IoControl(ch::kIoctlHandshake, request1_, ch::kPhase1Bytes, reply))
            return platform::GetLastError();
        std::copy(reply.begin(), reply.end(), reply1_.begin());
        session_ = ch::GetU32(reply1_, 0);
        return platform::ERROR_SUCCESS;
    }
    std::uint32_t Phase2() {
        // The proof key depends on the pre-shared key and both whole phase-1 messages. A handshake
        // whose phase 1 was replaced on the daemon side therefore fails here with
        // ERROR_ACCESS_DENIED (see AHandleCannotPileUpHandshakesOrSessions).
        const auto secrets = ch::LoadChannelSecrets(platform::ChannelKeyPath());
        const auto k1 = ch::HandshakeKey(secrets->preSharedKey, request1_, reply1_);
        const auto proof = ch::HandshakeProof(k1, ClientPublic(), DriverPublic());
        // Phase messages after the first have the same layout: a four-letter tag, the session id
        // at offset 4, then the payload.
        std::vector<std::uint8_t> request{'I', 'n', 'i', '2', 0, 0, 0, 0};
        ch::PutU32(request, 4, session_);
        request.insert(request.end(), proof.begin(), proof.end());
        return Call(request, ch::kPhase2ReplyBytes);
    }
    std::uint32_t Phase3() {
        // The key-encryption key is derived from the driver's public value and this side's secret
        // x_. The fresh random session key travels enciphered with Blowfish under that key.
        ch::ChannelKey kek;
        tavrin::crypto::BlowfishContext kekCipher;
        std::array<std::uint8_t, ch::kSessionKeyBytes> key{};
        EXPECT_TRUE(platform::FillRandom(key));
        EXPECT_TRUE(ch::KeyEncryptionKey(DriverPublic(), x_, kek));
        EXPECT_TRUE(tavrin::crypto::BlowfishInitialize(&kekCipher, kek));
        EXPECT_TRUE(tavrin::crypto::BlowfishEncipherBlocks(&kekCipher, key));
        std::vector<std::uint8_t> request{'I', 'n', 'i', '3', 0, 0, 0, 0};
        ch::PutU32(request, 4, session_);
        request.insert(request.end(), key.begin(), key.end());
        return Call(request, ch::kPhase3ReplyBytes);
    }
    // Runs the phases in order and returns the first refusal unchanged. A quota refusal at phase 1
    // therefore comes back as ERROR_NOT_ENOUGH_QUOTA without phases 2 and 3 being tried.
    std::uint32_t All() {
        std::uint32_t e = Phase1();
        if (e == platform::ERROR_SUCCESS)
            e = Phase2();
        return e == platform::ERROR_SUCCESS ? Phase3() : e;
    }
    // Zero until Phase1 has succeeded.
    std::uint32_t session() const { return session_; }

  private:
    // Both public values sit at the same offset, kDhBytes long: the client's in its own phase-1
    // request, the driver's in the phase-1 reply.
    ch::PublicValue ClientPublic() const {
        return ch::PublicValue(request1_.data() + ch::kPublicValueOffset, tavrin::crypto::kDhBytes);
    }
    ch::PublicValue DriverPublic() const {
        return ch::PublicValue(reply1_.data() + ch::kPublicValueOffset, tavrin::crypto::kDhBytes);
    }
    // The reply bytes are dropped; only success or the daemon's error code matters to the phases
    // that use this.
    std::uint32_t Call(const std::vector<std::uint8_t>& request, std::uint32_t outCapacity) {
        std::vector<std::uint8_t> reply;
        return handle_.IoControl(ch::kIoctlHandshake, request, outCapacity, reply)
                   ? platform::ERROR_SUCCESS
                   : platform::GetLastError();
    }

    // Borrowed handle: it must outlive this object, and every phase goes through it, so all
    // sessions made here count against the same handle.
    platform::DeviceHandle& handle_;
    // Private exponent, kept for Phase3's key-encryption key.
    std::array<std::uint32_t, 5> x_{};
    std::array<std::uint8_t, ch::kPhase1Bytes> request1_{};
    std::array<std::uint8_t, ch::kPhase1Bytes> reply1_{};
    std::uint32_t session_ = 0;
};

// Each test gets its own TestEnv and starts its own daemon, so hives, sockets and key files do not
// carry over between tests.
class ChannelTest : public ::testing::Test {
  protected:
    // A recording relay in front of the daemon, with the device pointed at it.
    std::unique_ptr<SocketRelay> Relay(const PlatformDaemon& daemon) {
        // The relay socket lives inside the test's own root.
        const std::string path = (env_.root() / "relay.sock").string();
        auto relay = std::make_unique<SocketRelay>(path, daemon.socketPath());
        RepointDevice(path);
        // The caller must keep the returned relay alive while the client talks through it, since
        // the device now points at its socket.
        return relay;
    }
    TestEnv env_;
};

TEST_F(ChannelTest, SessionModeRegistryRequestsLandInTheMachineHive) {
    PlatformDaemon daemon(env_, Profile());
    ASSERT_TRUE(daemon.started()) << daemon.Log();
    CMiscCommon channel;
    ASSERT_EQ(channel.Open(), MISC_SUCCESS) << channel.LastErrorText();
    // With sessionSupport on, Open completes the handshake itself and the channel holds a nonzero
    // session id.
    EXPECT_TRUE(channel.Encrypting());
    EXPECT_TRUE(channel.HasSession());
    EXPECT_NE(channel.SessionId(), 0u);

    CMiscReg reg(&channel);
    EXPECT_TRUE(reg.SetDword(kKey, "Enable", 0));
    EXPECT_TRUE(reg.SetQword(kKey, "A-ID", 14072300513ull));
    const auto url = platform::RegTextBytes("https://h/u.exe", false);
    EXPECT_TRUE(
        reg.SetString(kKey, "UpdateModuleUrl", url.data(), static_cast<std::uint32_t>(url.size())));
    EXPECT_FALSE(reg.KeyExists("Software\\Orvanta\\Tavrin\\12"));
    EXPECT_TRUE(reg.CreateKey("Software\\Orvanta\\Tavrin\\12"));
    EXPECT_TRUE(reg.KeyExists("Software\\Orvanta\\Tavrin\\12"));
    std::uint32_t value = 99;
    EXPECT_TRUE(reg.QueryDword(kKey, "Enable", &value));
    EXPECT_EQ(value, 0u);
    // A-ID was written as a QWORD, so a DWORD query of it fails. It still counts toward the
    // sequence below.
    EXPECT_FALSE(reg.QueryDword(kKey, "A-ID", &value));  // not a REG_DWORD

    EXPECT_EQ(Hklm(kKey, "Enable")->data, platform::RegDwordBytes(0));
    EXPECT_EQ(Hklm(kKey, "A-ID")->type, platform::REG_QWORD);
    EXPECT_EQ(Hklm(kKey, "UpdateModuleUrl")->data, url);  // no terminating zero, as written
    // Eight answered requests in this test: three writes, KeyExists, CreateKey, KeyExists, and two
    // DWORD queries. The failing A-ID query and the KeyExists answered false are both included.
    EXPECT_EQ(channel.Sequence(), 8u);                    // every request that got an answer counts
}

TEST_F(ChannelTest, QueryRegistryReportsSizesAndTooSmallBuffers) {
    PlatformDaemon daemon(env_, Profile());
    ASSERT_TRUE(daemon.started());
    CMiscCommon channel;
    ASSERT_EQ(channel.Open(), MISC_SUCCESS);
    const char kCase[] = "Software\\Orvanta\\Tavrin\\12";  // where the client keeps it
    const auto text = platform::RegTextBytes("previous info text");
    ASSERT_EQ(channel.SetRegistry(kCase, "PreviousInfo", platform::REG_SZ, text.data(),
                                  static_cast<std::uint32_t>(text.size())),
              MISC_SUCCESS);

    std::uint32_t type = 0;
    std::uint32_t size = 0;
    // A null buffer asks only for the type and the size the data needs.
    EXPECT_EQ(channel.QueryRegistry(kCase, "PreviousInfo", &type, nullptr, &size), MISC_SUCCESS);
    EXPECT_EQ(size, text.size());
    EXPECT_EQ(type, platform::REG_SZ);

    std::vector<std::uint8_t> small(10, 0xEE);
    size = static_cast<std::uint32_t>(small.size());
    type = 0;
    // With a 10-byte buffer the call returns MISC_MORE_DATA and rewrites size to the full length,
    // so a caller can retry with the right room.
    EXPECT_EQ(channel.QueryRegistry(kCase, "PreviousInfo", &type, small.data(), &size),
              MISC_MORE_DATA);
    EXPECT_EQ(size, text.size());
    EXPECT_EQ(type, platform::REG_SZ);

    std::vector<std::uint8_t> room(100, 0);
    size = static_cast<std::uint32_t>(room.size());
    EXPECT_EQ(channel.QueryRegistry(kCase, "PreviousInfo", &type, room.data(), &size),
              MISC_SUCCESS);
    // On success size becomes the stored length, not the buffer's 100 bytes.
    EXPECT_EQ(std::vector<std::uint8_t>(room.begin(), room.begin() + size), text);

    CMiscReg reg(&channel);
    size = static_cast<std::uint32_t>(room.size());
    EXPECT_TRUE(reg.QueryPreviousInfo(kCase, room.data(), &size));
    // A missing value is a plain failure, distinct from the too-small-buffer case above.
    EXPECT_EQ(channel.QueryRegistry(kKey, "Missing", &type, room.data(), &size), MISC_FAILED);
    // A null path is caught in the client before anything is sent, and the reason is kept in
    // LastErrorText.
    EXPECT_EQ(channel.QueryRegistry(nullptr, "x", &type, nullptr, &size), MISC_INVALID_ARGUMENT);
    EXPECT_EQ(channel.LastErrorText(),
              "MiscCommon::CMiscCommon::QueryRegistry: lpPath or lpName is NULL");
}

TEST_F(ChannelTest, PlainModeSendsSessionIdZeroUnenciphered) {
    PlatformDaemon daemon(env_, R"({"sessionSupport": false})");
    ASSERT_TRUE(daemon.started());
    auto relayOwner = Relay(daemon);
    SocketRelay& relay = *relayOwner;
    ASSERT_TRUE(relay.ok());

    CMiscCommon channel;
    ASSERT_EQ(channel.Open(), MISC_SUCCESS);
    EXPECT_FALSE(channel.Encrypting());
    EXPECT_FALSE(channel.HasSession());
    CMiscReg reg(&channel);
    EXPECT_TRUE(reg.SetDword(kKey, "A-Capacity", 1));
    std::uint32_t v = 0;
    EXPECT_TRUE(reg.QueryDword(kKey, "A-Capacity", &v));
    EXPECT_EQ(v, 1u);

    const auto requests = relay.Requests();
    // The probe is the handshake request that Open sends first; in plain mode the daemon refuses
    // it, and the client goes on without a session.
    ASSERT_EQ(requests.size(), 3u);  // the probe, then two capsules
    EXPECT_EQ(SocketRelay::U32(requests[0], 4), ch::kIoctlHandshake);
    EXPECT_EQ(SocketRelay::U32(relay.Replies()[0], 8), 50u);  // ERROR_NOT_SUPPORTED
    const auto& capsule = requests[1];
    EXPECT_EQ(SocketRelay::U32(capsule, 4), ch::kIoctlCapsule);
    // Request frames carry the code at 4, the input length at 8 and the output capacity at 12, and
    // the input starts at 16. Capsule fields are therefore read at 16 plus their own offset.
    EXPECT_EQ(SocketRelay::U32(capsule, 16 + 8), 0u);                       // session id 0
    EXPECT_EQ(SocketRelay::U32(capsule, 16 + 12 + 8), ch::kIoctlRegWrite);  // readable inner code
    // Without a session the registry path crosses the socket as readable UTF-16LE, the opposite of
    // the session-mode check below.
    EXPECT_TRUE(Contains(relay.AllBytes(), platform::ToUtf16LeBytes("Orvanta", false)));
}

TEST_F(ChannelTest, SessionModeCarriesNoPlaintextAndRefusesAReplayedCapsule) {
    PlatformDaemon daemon(env_, Profile());
    ASSERT_TRUE(daemon.started());
    auto relayOwner = Relay(daemon);
    SocketRelay& relay = *relayOwner;

    CMiscCommon channel;
    ASSERT_EQ(channel.Open(), MISC_SUCCESS);
    CMiscReg reg(&channel);
    ASSERT_TRUE(reg.SetDword(kKey, "A-Capacity", 5));
    // Neither the key name nor the value name appears anywhere in the captured traffic once a
    // session enciphers the capsules.
    EXPECT_FALSE(Contains(relay.AllBytes(), platform::ToUtf16LeBytes("Orvanta", false)));
    EXPECT_FALSE(Contains(relay.AllBytes(), platform::ToUtf16LeBytes("A-Capacity", false)));

    // The same capsule once more, as someone on the socket would replay it.
    ASSERT_TRUE(reg.SetDword(kKey, "A-Capacity", 6));
    const auto replayed = relay.ReplayLast();
    ASSERT_GE(replayed.size(), 16u);
    EXPECT_EQ(SocketRelay::U32(replayed, 4), 0u);  // refused
    EXPECT_EQ(SocketRelay::U32(replayed, 8), 5u);  // ERROR_ACCESS_DENIED
    EXPECT_EQ(SocketRelay::U32(replayed, 12), 0u);
    // The channel itself goes on in step.
    std::uint32_t v = 0;
    // The client's own next capsule is still accepted after the refused replay, so the replay did
    // not move the session's expected sequence.
    EXPECT_TRUE(reg.QueryDword(kKey, "A-Capacity", &v));
    EXPECT_EQ(v, 6u);
}

TEST_F(ChannelTest, CapsuleSizesOnTheWire) {
    PlatformDaemon daemon(env_, Profile());
    ASSERT_TRUE(daemon.started());
    auto relayOwner = Relay(daemon);
    SocketRelay& relay = *relayOwner;
    CMiscCommon channel;
    ASSERT_EQ(channel.Open(), MISC_SUCCESS);

    std::uint32_t returned = 7;
    // Even an empty request with no output resets returned to 0 (it was 7).
    channel.EncapsuledDeviceIoControl(0x222999, nullptr, 0, nullptr, 0, &returned);
    auto frame = relay.Requests().back();
    // Capsule overhead is 16 bytes each way: 24 + 16 = 40 for the request, and 0 + 16 = 16 of
    // reply room for no output.
    EXPECT_EQ(SocketRelay::U32(frame, 8), 40u);   // a 24-byte request in a 40-byte capsule
    EXPECT_EQ(SocketRelay::U32(frame, 12), 16u);  // room for an empty reply capsule
    EXPECT_EQ(returned, 0u);

    const std::uint32_t one = 1;
    ASSERT_EQ(channel.SetRegistry(kKey, "A-Capacity", platform::REG_DWORD,
                                  reinterpret_cast<const std::uint8_t*>(&one), 4),
              MISC_SUCCESS);
    EXPECT_EQ(SocketRelay::U32(relay.Replies().back(), 12), 16u);  // the reply capsule of no output
    // A null input with a nonzero length is refused in the client, which sets
    // ERROR_INVALID_PARAMETER as the last error.
    EXPECT_FALSE(channel.EncapsuledDeviceIoControl(0x222944, nullptr, 4, nullptr, 0, &returned));
    EXPECT_EQ(channel.LastErrorText(),
              "MiscCommon::CMiscCommon::EncapsuledDeviceIoControl: Invalid Argument(s).");
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_INVALID_PARAMETER);
}

TEST_F(ChannelTest, ShortReplyFailsAndStillAdvancesTheSequence) {
    // The fault makes the daemon answer with 11 bytes, fewer than the 16 an empty reply capsule
    // takes.
    PlatformDaemon daemon(env_, Profile(R"(, "faults": {"capsuleReplyBytes": 11})"));
    ASSERT_TRUE(daemon.started());
    CMiscCommon channel;
    ASSERT_EQ(channel.Open(), MISC_SUCCESS);
    const auto packet = EcTypePacket();
    std::vector<std::uint8_t> out(9, 0);
    std::uint32_t returned = 0;
    EXPECT_FALSE(channel.EncapsuledDeviceIoControl(ch::kIoctlMiscFunction, packet.data(), 8,
                                                   out.data(), 9, &returned));
    EXPECT_EQ(channel.LastErrorText(),
              "MiscCommon::CMiscCommon::EncapsuledDeviceIoControl: Invalid structure returned. "
              "size = 11");
    // The request was sent and answered, so the sequence moves to 1 although the call failed; the
    // client stays in step with the daemon.
    EXPECT_EQ(channel.Sequence(), 1u);
}

TEST_F(ChannelTest, WrongDriverProofFailsAuthenticationAndClosesTheSession) {
    PlatformDaemon daemon(env_, Profile(R"(, "faults": {"wrongPhase2Proof": true})"));
    ASSERT_TRUE(daemon.started());
    CMiscCommon channel;
    // A bad phase-2 proof makes Open report MISC_NO_DEVICE, yet the handle stays open without a
    // session.
    EXPECT_EQ(channel.Open(), MISC_NO_DEVICE);
    EXPECT_EQ(channel.LastErrorText(),
              "MiscCommon::CMiscCommon::_Initialize: Driver Authentication Failed.");
    EXPECT_FALSE(channel.HasSession());
    EXPECT_TRUE(channel.IsOpen());
    // Capsules need a session in encrypted mode.
    CMiscReg reg(&channel);
    EXPECT_FALSE(reg.SetDword(kKey, "A-Capacity", 1));
    std::uint32_t returned = 0;
    std::uint8_t out[4];
    EXPECT_FALSE(
        channel.EncapsuledDeviceIoControl(ch::kIoctlRegKeyExists, out, 4, out, 4, &returned));
    EXPECT_EQ(channel.LastErrorText(),
              "MiscCommon::CMiscCommon::EncapsuledDeviceIoControl: Session Not Initialized.");
    // The log shows that the handshake reached the daemon and that the client then closed the
    // half-made session itself.
    const std::string log = daemon.Log();
    const auto at = log.find("handshake Ini1 on handle");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.find("session "), std::string::npos);
    EXPECT_NE(log.find("closed by the client"), std::string::npos) << log;
}

TEST_F(ChannelTest, OldDriverVersionIsOpenedButNeverUsed) {
    PlatformDaemon daemon(env_, R"({"driverVersion": "1.0.7.99"})");
    ASSERT_TRUE(daemon.started());
    CMiscCommon channel;
    EXPECT_EQ(channel.Open(), MISC_SUCCESS);
    EXPECT_FALSE(channel.VersionSupported());
    // The version is read even though it is not supported, and kept as four numbers.
    EXPECT_EQ((channel.Version()), (std::array<std::uint32_t, 4>{1, 0, 7, 99}));
    auto packet = EcTypePacket();
    EXPECT_EQ(channel.CallMiscFunction(packet.data(), 9), MISC_UNSUPPORTED_VERSION);
    EXPECT_EQ(channel.SetRegistry(kKey, "a", 4, packet.data(), 4), MISC_UNSUPPORTED_VERSION);
    std::uint32_t size = 0;
    EXPECT_EQ(channel.QueryRegistry(kKey, "a", nullptr, nullptr, &size), MISC_UNSUPPORTED_VERSION);
    bool exists = false;
    EXPECT_EQ(channel.RegKeyExists(kKey, &exists), MISC_UNSUPPORTED_VERSION);
    EXPECT_EQ(channel.CreateRegKey(kKey), MISC_UNSUPPORTED_VERSION);
    std::uint32_t returned = 0;
    EXPECT_FALSE(channel.EncapsuledDeviceIoControl(ch::kIoctlRegKeyExists, packet.data(), 4,
                                                   packet.data(), 4, &returned));
    // Sequence 0 and the daemon log below show that the client refused every call locally and
    // never started a handshake.
    EXPECT_EQ(channel.Sequence(), 0u);
    EXPECT_EQ(daemon.Log().find("handshake"), std::string::npos);
    EXPECT_EQ(daemon.Log().find("capsule"), std::string::npos);
}

TEST_F(ChannelTest, BusyMiscFunctionIsRetriedOnceAfter100Milliseconds) {
    // The fault makes the daemon answer busy to the next two misc requests.
    PlatformDaemon daemon(env_, Profile(R"(, "ecType": 3, "faults": {"miscBusyAnswers": 2})"));
    ASSERT_TRUE(daemon.started());
    CMiscCommon channel;
    ASSERT_EQ(channel.Open(), MISC_SUCCESS);
    auto packet = EcTypePacket();
    const auto start = std::chrono::steady_clock::now();
    // First send busy, a wait of at least 100 ms, one resend also busy. The second busy answer is
    // handed back as success with the busy status in byte 0, and both sends count toward Sequence
    // 2.
    EXPECT_EQ(channel.CallMiscFunction(packet.data(), 9), MISC_SUCCESS);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_EQ(packet[0], ch::kMiscStatusBusy);  // handed to the caller after the one retry
    EXPECT_EQ(channel.Sequence(), 2u);
    EXPECT_TRUE(channel.LastErrorText().empty());
    // Both busy answers were used up by those two sends: the next call is answered.
    packet = EcTypePacket();
    EXPECT_EQ(channel.CallMiscFunction(packet.data(), 9), MISC_SUCCESS);
    EXPECT_EQ(packet[0], 0);
    EXPECT_EQ(packet[8], 3);
    // A null packet and a zero size are both refused before sending; the later error text replaces
    // the earlier one.
    EXPECT_EQ(channel.CallMiscFunction(nullptr, 9), MISC_INVALID_ARGUMENT);
    EXPECT_EQ(channel.CallMiscFunction(packet.data(), 0), MISC_INVALID_ARGUMENT);
    EXPECT_EQ(channel.LastErrorText(),
              "MiscCommon::CMiscCommon::CallMiscFunction: sizePacket is '0'");
    std::vector<std::uint8_t> lying = {0x1A, 0x02, 200, 0, 9,
                                       0,    0,    0,   0};  // claims 200 input bytes
    // The packet claims 200 input bytes but holds 9, so the client refuses it rather than read
    // past it.
    EXPECT_EQ(channel.CallMiscFunction(lying.data(), 9), MISC_INVALID_ARGUMENT);
}

TEST_F(ChannelTest, TwoChannelsHaveIndependentSessionsAndSequences) {
    PlatformDaemon daemon(env_, Profile());
    ASSERT_TRUE(daemon.started());
    CMiscCommon first;
    // Built without a channel, CMiscReg owns one; Channel() reaches it.
    CMiscReg second;  // creates a channel of its own
    ASSERT_EQ(first.Open(), MISC_SUCCESS);
    ASSERT_EQ(second.Open(), MISC_SUCCESS);
    EXPECT_NE(first.SessionId(), second.Channel()->SessionId());
    CMiscReg onFirst(&first);
    EXPECT_TRUE(onFirst.SetDword(kKey, "A-Capacity", 1));
    EXPECT_TRUE(onFirst.SetDword(kKey, "A-Capacity", 2));
    EXPECT_TRUE(second.SetDword(kKey, "B-Capacity", 3));
    // Sequences are per channel: two capsules on the first, one on the second.
    EXPECT_EQ(first.Sequence(), 2u);
    EXPECT_EQ(second.Channel()->Sequence(), 1u);

    // Closing ends the session; opening again makes a new one.
    const std::uint32_t old = first.SessionId();
    first.Close();
    EXPECT_FALSE(first.IsOpen());
    EXPECT_EQ(first.SessionId(), 0u);
    auto packet = EcTypePacket();
    // After Close the handle is gone, so calls fail with MISC_NO_HANDLE, not an unsupported
    // version.
    EXPECT_EQ(first.CallMiscFunction(packet.data(), 9), MISC_NO_HANDLE);
    EXPECT_EQ(first.LastErrorText(), "MiscCommon::CMiscCommon::CallMiscFunction: _hDevice is NULL");
    ASSERT_EQ(first.Open(), MISC_SUCCESS);
    EXPECT_NE(first.SessionId(), old);
    // onFirst still points at first, so it goes on working after the reopen, now through the new
    // session.
    EXPECT_TRUE(onFirst.SetDword(kKey, "A-Capacity", 4));
    std::uint32_t v = 0;
    // Both channels write one machine hive, so the second channel reads the value that first's new
    // session wrote.
    EXPECT_TRUE(second.QueryDword(kKey, "A-Capacity", &v));
    EXPECT_EQ(v, 4u);
}

TEST_F(ChannelTest, WritesOutsideTheProductKeyAreRefused) {
    PlatformDaemon daemon(env_, Profile());
    ASSERT_TRUE(daemon.started());
    CMiscReg reg;
    ASSERT_EQ(reg.Open(), MISC_SUCCESS) << reg.Channel()->LastErrorText();
    for (const char* path : {"SYSTEM\\CurrentControlSet\\Services\\evil", "Software\\OrvantaEvil",
                             "Software", "Software\\Microsoft\\Windows\\CurrentVersion\\Run"}) {
        EXPECT_FALSE(reg.SetDword(path, "x", 1)) << path;
        EXPECT_FALSE(reg.CreateKey(path)) << path;
        EXPECT_FALSE(reg.KeyExists(path)) << path;
        // Hklm confirms that nothing reached the hive, not only that the client reported failure.
        EXPECT_FALSE(Hklm(path, "x")) << path;
    }
    // Differences in case, a WOW6432Node segment and a doubled backslash still count as the
    // product key.
    EXPECT_TRUE(reg.SetDword("software\\WOW6432NODE\\orvanta\\Tavrin", "A-Capacity", 1));
    EXPECT_TRUE(reg.SetDword("Software\\\\Orvanta\\Tavrin", "B-Capacity", 1));
    // Paths and names over 259 characters never reach the driver.
    EXPECT_FALSE(reg.SetDword(kKey, std::string(260, 'n').c_str(), 1));
    // Refusals are logged with their reason, which the rate-limit check below relies on.
    EXPECT_NE(daemon.Log().find("refused: write outside the product key"), std::string::npos);
}

// Any user can open the channel, so the daemon takes from clients only what the client writes:
// an administrator's settings stay out of every user's reach.
TEST_F(ChannelTest, OnlyWhatTheClientWritesIsAccepted) {
    PlatformDaemon daemon(env_, Profile());
    ASSERT_TRUE(daemon.started());
    CMiscReg reg;
    ASSERT_EQ(reg.Open(), MISC_SUCCESS) << reg.Channel()->LastErrorText();
    const std::string caseKey = std::string(kKey) + "\\12";
    // A pack key under the case key; "close" is accepted here but refused on the case key itself.
    const std::string packKey = caseKey + "\\7\\14072300513";
    const auto text = platform::ToUtf16LeBytes("https://evil.example/feed.xml", true);
    const auto setText = [&](const std::string& path, const char* name) {
        return reg.SetString(path.c_str(), name, text.data(),
                             static_cast<std::uint32_t>(text.size()));
    };
    // What the client writes.
    EXPECT_TRUE(setText(kKey, "UpdateModuleUrl"));
    EXPECT_TRUE(reg.SetDword(kKey, "Enable", 0));
    EXPECT_TRUE(setText(kKey, "B-Name"));
    EXPECT_TRUE(reg.SetQword(kKey, "A-ID", 14072300513ull));
    EXPECT_TRUE(reg.CreateKey(packKey.c_str()));
    EXPECT_TRUE(reg.SetDword(caseKey.c_str(), "SendAgreement", 1));
    EXPECT_TRUE(setText(caseKey, "PreviousInfo"));
    EXPECT_TRUE(reg.SetDword(packKey.c_str(), "close", 1));
    // Anything else, including the right names with the wrong type or place.
    for (const char* name : {"RSSURL", "OverrideModel"})
        EXPECT_FALSE(setText(kKey, name)) << name;
    for (const char* name : {"IgnoreSSLErrors", "DebugLogMain", "SkipWait", "read"})
        EXPECT_FALSE(reg.SetDword(kKey, name, 1)) << name;
    // Enable is accepted only as 0, so the value is checked as well as the name and type.
    EXPECT_FALSE(reg.SetDword(kKey, "Enable", 1));
    // A-Capacity is a DWORD everywhere else; as a QWORD it is refused.
    EXPECT_FALSE(reg.SetQword(kKey, "A-Capacity", 1));
    EXPECT_FALSE(reg.SetDword(caseKey.c_str(), "close", 1));
    EXPECT_FALSE(reg.CreateKey((std::string(kKey) + "\\Policies").c_str()));
    EXPECT_FALSE(reg.CreateKey("Software\\Orvanta\\Other"));
    // Neither refused name appears in the hive.
    EXPECT_FALSE(Hklm(kKey, "RSSURL"));
    EXPECT_FALSE(Hklm(kKey, "IgnoreSSLErrors"));
    EXPECT_NE(
        daemon.Log().find("refused: write of \"RSSURL\" (type 1) at Software\\Orvanta\\Tavrin: "
                          "not a value the client writes"),
        std::string::npos)
        << daemon.Log();

    // A user who keeps sending refused requests gets a few lines a minute into the log, not one
    // each.
    for (int i = 0; i < 40; ++i)
        reg.SetDword(kKey, "DebugLogMain", 1);
    std::size_t lines = 0;
    // Moving at one past each hit counts every occurrence, including those on later lines.
    for (std::size_t at = 0; (at = daemon.Log().find("refused:", at)) != std::string::npos; ++at)
        ++lines;
    // 11 refusals above plus the 40 in the loop make 51 refused requests, and the log holds 10
    // lines for them.
    EXPECT_EQ(lines, 10u);
}

// One handle holds at most one unfinished handshake and a few sessions, however often it asks.
TEST_F(ChannelTest, AHandleCannotPileUpHandshakesOrSessions) {
    PlatformDaemon daemon(env_, Profile());
    ASSERT_TRUE(daemon.started());
    // A raw handle with no client logic, so the test drives each handshake phase itself.
    auto handle = platform::DeviceHandle::Open(daemon.socketPath());
    ASSERT_TRUE(handle.valid());

    // A new phase 1 replaces the handle's unfinished handshake.
    RawHandshake first(handle);
    ASSERT_EQ(first.Phase1(), platform::ERROR_SUCCESS);
    RawHandshake second(handle);
    ASSERT_EQ(second.Phase1(), platform::ERROR_SUCCESS);
    // The second phase 1 replaced the first's pending handshake, so the first one's phase 2 is
    // denied.
    EXPECT_EQ(first.Phase2(), platform::ERROR_ACCESS_DENIED);
    EXPECT_EQ(second.Phase2(), platform::ERROR_SUCCESS);
    EXPECT_EQ(second.Phase3(), platform::ERROR_SUCCESS);

    std::vector<std::uint32_t> sessions{second.session()};
    // The first session from second counts toward the bound, so only kMaxSessionsPerHandle - 1
    // more are made.
    while (sessions.size() < orvanta::driver::ChannelServer::kMaxSessionsPerHandle) {
        RawHandshake next(handle);
        ASSERT_EQ(next.All(), platform::ERROR_SUCCESS);
        sessions.push_back(next.session());
    }
    RawHandshake refused(handle);
    // At the bound a new handshake is refused at phase 1 with a quota error, before any session id
    // is given out.
    EXPECT_EQ(refused.Phase1(), platform::ERROR_NOT_ENOUGH_QUOTA);
    // Other handles are not held back, and a closed session makes room again.
    CMiscCommon other;
    // The bound is per handle: a fresh channel on a new handle opens normally.
    EXPECT_EQ(other.Open(), MISC_SUCCESS) << other.LastErrorText();
    std::vector<std::uint8_t> id(4), reply;
    ch::PutU32(id, 0, sessions.front());
    // Closing takes the session id as four input bytes and needs no output room.
    ASSERT_TRUE(handle.IoControl(ch::kIoctlCloseSession, id, 0, reply));
    // The refused object reruns all three phases with its same secret and nonce, and now succeeds
    // because one session was closed.
    EXPECT_EQ(refused.All(), platform::ERROR_SUCCESS);
}

TEST_F(ChannelTest, NoDeviceAndMissingKey) {
    CMiscCommon channel;
    // No daemon has registered the device yet, so enumeration finds nothing.
    EXPECT_EQ(channel.Open(), MISC_NO_DEVICE);
    EXPECT_EQ(channel.LastErrorText(),
              "MiscCommon::CMiscCommon::OpenDriver: SetupDiEnumDeviceInterfaces failed.");
    auto packet = EcTypePacket();
    EXPECT_EQ(channel.CallMiscFunction(packet.data(), 9),
              MISC_UNSUPPORTED_VERSION);  // no version read yet

    PlatformDaemon daemon(env_, Profile());
    ASSERT_TRUE(daemon.started());
    // Stop leaves the socket unserved; RegisterDevice below marks the records present again with
    // the dead socket's path.
    daemon.Stop();  // the records say present, but nobody serves the socket
    ASSERT_EQ(platform::RegisterDevice(
                  {ch::kPlatformInterfaceGuid, "ROOT\\ORVANTAPLATFORM\\0000", "d", "d",
                   "{4d36e97d-e325-11ce-bfc1-08002be10318}", "1.0.8.0", "p", daemon.socketPath()},
                  true),
              platform::ERROR_SUCCESS);
    CMiscCommon again;
    // The device is found but the open fails, which the client reports as MISC_OPEN_FAILED, not
    // MISC_NO_DEVICE.
    EXPECT_EQ(again.Open(), MISC_OPEN_FAILED);
    EXPECT_EQ(again.LastErrorText(), "MiscCommon::CMiscCommon::OpenDriver: CreateFile failed.");
}

TEST_F(ChannelTest, TheKeyNeverReachesTheDaemonLog) {
    PlatformDaemon daemon(env_, Profile());
    ASSERT_TRUE(daemon.started());
    CMiscCommon channel;
    ASSERT_EQ(channel.Open(), MISC_SUCCESS);
    channel.Close();
    daemon.Stop();
    const std::string key = orvanta::test::ReadFile(platform::ChannelKeyPath());
    const auto at = key.find("psk=");
    ASSERT_NE(at, std::string::npos);
    // The 32 characters after "psk=" in the key file are searched for in the whole daemon log.
    const std::string psk = key.substr(at + 4, 32);
    const std::string log = daemon.Log();
    EXPECT_EQ(log.find(psk), std::string::npos);
    EXPECT_NE(log.find("stopped"), std::string::npos);
    // At exit the device is no longer present.
    std::vector<platform::DeviceInterface> present;
    ASSERT_EQ(platform::EnumeratePresentInterfaces(ch::kPlatformInterfaceGuid, present),
              platform::ERROR_SUCCESS);
    // Once the daemon has stopped, enumeration finds no present interface for the GUID.
    EXPECT_TRUE(present.empty());
}

// Makes getrandom fail with ENOSYS for the rest of this process, as a kernel without it or a
// sandbox that forbids it would.
bool DenyGetrandom() {
    // Loads the syscall number and compares it with getrandom. On a match it falls through to the
    // errno return, and on no match it jumps over that to allow.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getrandom, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    // PR_SET_NO_NEW_PRIVS must be set before an unprivileged process may install a seccomp filter.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Without a random source the driver cannot pick a session id or a nonce: the handshake is
// refused at once instead of waiting for a word that never comes.
TEST(ChannelServerRandom, AFailingRandomSourceRefusesTheHandshake) {
    std::array<std::uint8_t, ch::kPhase1Bytes> request{};
    // A minimal phase-1 request: the tag and one nonzero byte in the public value.
    std::memcpy(request.data(), "Ini1", 4);
    request[ch::kPublicValueOffset] = 2;
    // The filter cannot be removed, so it is installed in a forked child and the test process
    // keeps its random source.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(20);  // a server that spins for its word is ended by the alarm
        // Exit codes tell the cases apart: 3 if the filter could not be installed, 4 if FillRandom
        // still worked, 1 for a wrong reply, 0 for the expected refusal. _exit skips the child's
        // atexit handlers and stdio flushing.
        if (!DenyGetrandom())
            ::_exit(3);
        std::uint8_t probe[4];
        if (platform::FillRandom(probe))
            ::_exit(4);
        orvanta::driver::ChannelServer server(ch::ChannelSecrets{}, true, false);
        const auto reply = server.Handshake(1, request, ch::kPhase1Bytes);
        ::_exit(!reply.success && reply.error == platform::ERROR_GEN_FAILURE &&
                        server.SessionCount() == 0
                    ? 0
                    : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // An alarm ends the child by signal, so a child that did not exit normally means the server
    // never answered within 20 seconds.
    ASSERT_TRUE(WIFEXITED(status)) << "the server did not answer (signal "
                                   << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << ")";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
