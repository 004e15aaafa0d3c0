// The channel's records as both ends build and check them.
#include "contract/channel/channel_protocol.h"

#include <gtest/gtest.h>

#include "contract/channel/client_writes.h"
#include "driver/profile.h"
#include "driver/registry_service.h"

namespace {

using namespace tavrin::channel;

// The capsule size works out as a 12-byte header, the payload rounded up to 8-byte blocks, and a
// 4-byte trailing zero: 0 gives 16, 1 gives 24, 24 gives 40 and 25 gives 48.
TEST(ChannelProtocol, CapsuleLayout) {
    EXPECT_EQ(CapsuleSize(0), 16u);
    EXPECT_EQ(CapsuleSize(1), 24u);
    EXPECT_EQ(CapsuleSize(24), 40u);
    EXPECT_EQ(CapsuleSize(25), 48u);
    // A request holds sequence, total size, inner code, input length and output capacity as 32-bit
    // fields at 0, 4, 8, 12 and 16, then the input from 20, then a 4-byte zero: 20 + 3 + 4 = 27.
    const auto request =
        BuildCapsuleRequest(7, kIoctlRegWrite, std::vector<std::uint8_t>{1, 2, 3}, 9);
    ASSERT_EQ(request.size(), 27u);
    EXPECT_EQ(GetU32(request, 0), 7u);
    EXPECT_EQ(GetU32(request, 4), 27u);
    EXPECT_EQ(GetU32(request, 8), kIoctlRegWrite);
    EXPECT_EQ(GetU32(request, 12), 3u);
    EXPECT_EQ(GetU32(request, 16), 9u);
    // The third input byte sits at 20 + 2.
    EXPECT_EQ(request[22], 3);
    auto capsule = BuildCapsule(request, 0xABCD);
    ASSERT_EQ(capsule.size(), CapsuleSize(27));
    EXPECT_EQ(GetU32(capsule, 0), 27u);
    // 27 payload bytes round up to 32, so 12 + 32 + 4 = 48 and the trailing zero starts at 44.
    EXPECT_EQ(GetU32(capsule, 4), 48u);
    EXPECT_EQ(GetU32(capsule, 8), 0xABCDu);
    EXPECT_EQ(CapsuleBlocks(capsule).size(), 32u);  // payload padded to whole blocks
    EXPECT_EQ(GetU32(capsule, 44), 0u);             // the unenciphered zero at the end
}

TEST(ChannelProtocol, CapsuleAndRequestParseWhatTheyBuild) {
    const std::vector<std::uint8_t> input = {1, 2, 3, 4, 5};
    // Five input bytes make a 29-byte request, which still fits in 32 bytes of blocks and a
    // 48-byte capsule.
    const auto request = BuildCapsuleRequest(41, kIoctlRegQuery, input, 300);
    const auto capsule = BuildCapsule(request, 0x1234);
    const auto header = ParseCapsule(capsule);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->payloadBytes, request.size());
    EXPECT_EQ(header->size, capsule.size());
    EXPECT_EQ(header->sessionId, 0x1234u);
    const auto parsed = ParseCapsuleRequest(CapsulePayload(capsule, *header));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->sequence, 41u);
    EXPECT_EQ(parsed->innerCode, kIoctlRegQuery);
    EXPECT_EQ(parsed->outCapacity, 300u);
    EXPECT_EQ(parsed->input, input);
    // A request with no input and all-zero fields still parses.
    EXPECT_TRUE(ParseCapsuleRequest(BuildCapsuleRequest(0, 1, {}, 0)));

    // Each case changes one field of a good record; the parse must refuse the result.
    struct Case {
        const char* what;
        std::size_t offset;
        std::uint32_t value;
    };
    // Copies the good record for each case, overwrites one 32-bit field, and expects the given
    // parser to refuse it; c.what names the case that failed.
    const auto refusesEach = [](const std::vector<std::uint8_t>& good,
                                std::initializer_list<Case> cases, const auto& parse) {
        for (const Case& c : cases) {
            auto bad = good;
            PutU32(bad, c.offset, c.value);
            EXPECT_FALSE(parse(bad)) << c.what;
        }
    };
    // 40 payload bytes cannot fit in 32 bytes of blocks, 56 disagrees with the 48-byte buffer, and
    // a non-zero word at 44 breaks the trailing zero.
    refusesEach(capsule,
                {{"payload length beyond the size", 0, 40},
                 {"declared size", 4, 56},
                 {"trailing zero", 44, 1}},
                [](std::span<const std::uint8_t> b) { return ParseCapsule(b); });
    // 15 bytes are below the 16-byte smallest capsule, while reading the header alone needs only
    // its 12 bytes.
    EXPECT_FALSE(ParseCapsule(std::span(capsule).first(15)));
    EXPECT_FALSE(ReadCapsuleHeader(std::span(capsule).first(11)));
    EXPECT_TRUE(ReadCapsuleHeader(std::span(capsule).first(12)));
    // For the 29-byte request: 30 disagrees with its length, an input length of 6 overruns by one
    // byte, 0xFFFFFFF0 checks that a huge length does not wrap the bounds sum, and offset 25 is
    // the trailing zero.
    refusesEach(request,
                {{"request size", 4, 30},
                 {"input length", 12, 6},
                 {"input length past the end", 12, 0xFFFFFFF0},
                 {"trailing zero", 25, 7}},
                [](std::span<const std::uint8_t> b) { return ParseCapsuleRequest(b); });
    // 23 bytes are one short of the 24-byte request with no input.
    EXPECT_FALSE(ParseCapsuleRequest(std::span(request).first(23)));
}

TEST(ChannelProtocolDeathTest, FieldsBeyondTheRecordStopTheProcess) {
    const std::vector<std::uint8_t> record(6, 0);
    EXPECT_EQ(GetU32(record, 2), 0u);
    EXPECT_DEATH(GetU32(record, 3), "outside 6 bytes");
    EXPECT_DEATH(GetU16(record, 5), "outside 6 bytes");
    // Zero minus two wraps to near the largest size_t, so offset plus width overflows; the bounds
    // check must still stop the process.
    EXPECT_DEATH(GetU32(record, std::size_t{0} - 2), "outside 6 bytes");
    std::vector<std::uint8_t> out(3, 0);
    EXPECT_DEATH(PutU32(out, 0, 1), "outside 3 bytes");
}

TEST(ChannelProtocol, RegistryRecordsRoundTrip) {
    const std::vector<std::uint8_t> data = {4, 0, 0, 0};
    const auto write =
        BuildRegWrite("Software\\Orvanta\\Tavrin", std::string_view("Enable"), 4, data);
    // The 32-bit field at 8 of a registry write holds the whole record's length.
    EXPECT_EQ(GetU32(write, 8), write.size());
    const auto parsed = ParseRegWrite(write, false);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->path, "Software\\Orvanta\\Tavrin");
    EXPECT_EQ(parsed->name, "Enable");
    EXPECT_EQ(parsed->data, data);

    const auto key = BuildRegWrite("Software\\Orvanta", std::nullopt, 0, {});
    // A key-only write carries no name and no data, so its length is the path's wire text plus 27
    // bytes.
    EXPECT_EQ(key.size(), WireText("Software\\Orvanta").size() + 27);
    ASSERT_TRUE(ParseRegWrite(key, true));
    // The second argument says whether a key request is expected; a nameless record is refused
    // when a value write is expected.
    EXPECT_FALSE(ParseRegWrite(key, false));  // a key request has no name

    const auto query = BuildRegQuery("Software\\Orvanta\\Tavrin", "PreviousInfo", 0);
    EXPECT_EQ(GetU32(query, 8), 15u);
    const auto q = ParseRegQuery(query);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->name, "PreviousInfo");
}

TEST(ChannelProtocol, InconsistentRecordsAreRefused) {
    const auto good = BuildRegWrite("Software\\Orvanta\\Tavrin", std::string_view("Enable"), 4,
                                    std::vector<std::uint8_t>{1, 0, 0, 0});
    // Header offsets: 8 record size, 12 path bytes, 16 name offset, 20 data bytes; the path starts
    // at 24, in two-byte units, so an odd byte count is refused.
    struct Case {
        const char* what;
        std::size_t offset;
        std::uint32_t value;
    } cases[] = {
        {"record size", 8, 1000},
        {"path bytes beyond the record", 12, 5000},
        {"name offset before the path end", 16, 2},
        {"data bytes", 20, 9},
        {"path bytes odd", 12, 47},
    };
    for (const auto& c : cases) {
        auto bad = good;
        PutU32(bad, c.offset, c.value);
        EXPECT_FALSE(ParseRegWrite(bad, false)) << c.what;
    }
    auto untagged = good;
    // The first byte is a tag the parser checks.
    untagged[0] = 'X';
    EXPECT_FALSE(ParseRegWrite(untagged, false));
    auto unterminated = good;
    // 24 + path bytes - 2 is the path's last two-byte unit, which must be zero.
    unterminated[24 + GetU32(good, 12) - 2] = 'x';  // the path's zero unit
    EXPECT_FALSE(ParseRegWrite(unterminated, false));
    // 20 bytes cannot hold the 24-byte header.
    EXPECT_FALSE(ParseRegWrite(std::span(good).first(20), false));
    auto query = BuildRegQuery("Software\\Orvanta", "x", 4);
    PutU32(query, 8, 3);  // less than the header of the reply
    EXPECT_FALSE(ParseRegQuery(query));
}

// The match ignores case and doubled separators but needs the key as a whole leading component, so
// a longer name, the key under another root, or the empty path is outside.
TEST(ChannelProtocol, OnlyTheProductKeyIsServed) {
    using tavrin::channel::InsideMakerKey;
    for (const char* path : {"Software\\Orvanta", "SOFTWARE\\orvanta\\Tavrin\\Case1",
                             "Software\\\\Orvanta\\x", "Software\\Wow6432Node\\Orvanta\\Tavrin"})
        EXPECT_TRUE(InsideMakerKey(path)) << path;
    for (const char* path : {"Software", "Software\\OrvantaX", "System\\Software\\Orvanta", "",
                             "Software\\Wow6432Node", "Orvanta\\Software"})
        EXPECT_FALSE(InsideMakerKey(path)) << path;
}

// The keys a client write may make, from the written path up to its product key, in the case
// they were written in; nothing for a path that is no notice state.
TEST(ChannelProtocol, StateKeyLineageRunsUpToTheProductKey) {
    using tavrin::channel::StateKeyLineage;
    using Lineage = std::vector<std::string>;
    // Each step drops one trailing component until the product key is reached, keeping the case
    // the path was written in.
    EXPECT_EQ(StateKeyLineage("Software\\Orvanta\\Tavrin\\12\\3\\0"),
              (Lineage{"Software\\Orvanta\\Tavrin\\12\\3\\0", "Software\\Orvanta\\Tavrin\\12\\3",
                       "Software\\Orvanta\\Tavrin\\12", "Software\\Orvanta\\Tavrin"}));
    // A doubled separator is collapsed in every returned path.
    EXPECT_EQ(StateKeyLineage("SOFTWARE\\\\Wow6432Node\\Orvanta\\Tavrin\\7"),
              (Lineage{"SOFTWARE\\Wow6432Node\\Orvanta\\Tavrin\\7",
                       "SOFTWARE\\Wow6432Node\\Orvanta\\Tavrin"}));
    EXPECT_EQ(StateKeyLineage("Software\\Orvanta\\Tavrin"), (Lineage{"Software\\Orvanta\\Tavrin"}));
    // The lineage is empty above the product key, for a non-numeric component, and four levels
    // below the key, while three numeric levels are accepted.
    for (const char* path : {"Software\\Orvanta", "Software\\Orvanta\\Tavrin\\x",
                             "Software\\Orvanta\\Tavrin\\1\\2\\3\\4"})
        EXPECT_TRUE(StateKeyLineage(path).empty()) << path;
}

// ParseProfile fills a fixed identity record by byte offset and a map of one-byte register values.
TEST(ChannelProtocol, ProfileBuildsTheIdentityRecordAndRegisters) {
    std::string error;
    const auto p = orvanta::driver::ParseProfile(R"({
        "identity": {"model": "AB12CDEFGHIJ", "longModel": "AB12CDEFGHIKLMN", "serialPrefix": "9QZXW",
                     "serialNumber": 7, "bios": "0120004100"},
        "batteries": [{"serial": 513, "year": 2014, "month": 7, "day": 23, "name": "PACK-A"},
                      {"present": false}]
    })",
                                                 error);
    ASSERT_TRUE(p) << error;
    EXPECT_EQ(std::string(p->identity.begin() + 40, p->identity.begin() + 52), "AB12CDEFGHIJ");
    // The long model's length, 15, followed at 96 by its last four characters.
    EXPECT_EQ(p->identity[95], 15);
    EXPECT_EQ(std::string(p->identity.begin() + 96, p->identity.begin() + 100), "KLMN");
    EXPECT_EQ(std::string(p->identity.begin() + 32, p->identity.begin() + 37), "9QZXW");
    EXPECT_EQ(p->identity[37], 7);
    EXPECT_EQ(p->identity[27], 0x01);
    EXPECT_EQ(p->identity[28], 0x20);
    EXPECT_EQ(p->identity[30], 'A');
    // Pack A on the M306K registers: serial 513 = 0x0201, date 2014-07-23 = 0x44F7.
    EXPECT_EQ(p->registers.at(0x9B), 0x02);
    EXPECT_EQ(p->registers.at(0x9A), 0x01);
    // The date word fits as (2014 - 1980) << 9 | 7 << 5 | 23 = 17408 + 224 + 23 = 0x44F7, stored
    // low byte first like the serial.
    EXPECT_EQ(p->registers.at(0x7B), 0x44);
    EXPECT_EQ(p->registers.at(0x7A), 0xF7);
    EXPECT_EQ(p->registers.at(0x8C), 'P');
    EXPECT_EQ(p->registers.at(0xDF), 0);  // pack B absent
    // A top level that is not an object, register 0x100 past 0xFF, and a 13-character battery name
    // each fail.
    EXPECT_FALSE(orvanta::driver::ParseProfile("[1]", error));
    EXPECT_FALSE(orvanta::driver::ParseProfile(R"({"registers": {"0x100": 1}})", error));
    EXPECT_FALSE(
        orvanta::driver::ParseProfile(R"({"batteries": [{"name": "THIRTEEN-CHAR"}]})", error));
}

}  // namespace
