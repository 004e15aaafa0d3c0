// Form filling, fill values, placeholders, lot estimates and the machine head and tail, on the
// in-memory page.
#include "client/window/form_fill.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/form_fill_cases.h"
#include "tests/support/log_capture.h"
#include "tests/support/memory_document.h"

namespace tavrin {
namespace {

using orvanta::test::FillById;
using orvanta::test::FillByName;
using orvanta::test::FormFillMachine;

// An identifier as the machine data builds it: year, month and day digits, then a serial.
std::uint64_t MadeOn(std::uint64_t year, std::uint64_t month, std::uint64_t day) {
    // Each part is shifted past the digits below it: MadeOn(14, 7, 23) is 14000000000 + 70000000 +
    // 2300000 + 12345 = 14072312345, the pack A id the placeholder test expects.
    return year * 1000000000ULL + month * 10000000ULL + day * 100000ULL + 12345ULL;
}

// The machine of the form cases with an item of revision A, case 501, id 7, closed.
struct Machine {
    // context.pCurrentItem points at this object's own item, so a Machine is used where it is
    // built; a copy's context would still point at the original's item.
    Machine() {
        item.dwCaseId = 501;
        item.dwId = 7;
        item.dwClose = 1;
        item.wEstimatedBatteryLotRevision = 'A';
        context.pcInfo = FormFillMachine();
        context.pCurrentItem = &item;
    }
    RSS_ITEM item;
    APP_CONTEXT context;
};

TEST(FormFillTest, FillsTheFormCasesOnTheInMemoryPage) {
    // Runs the shared form cases with a factory that makes in-memory pages.
    orvanta::test::RunFormFillCases(orvanta::test::MemoryDocumentFactory());
}

TEST(FormFillTest, LogsEachStepOfTheFilling) {
    orvanta::test::LogCapture log;
    Machine m;
    // The first rule's address does not match the page, but the second's does. Inside it, the
    // missing form id is skipped. The hidden input has no immediate value, so GetFillValue fails
    // there. The select is searched by option value "2".
    m.item.pAutoFills = {
        orvanta::test::AutoFill("/other", {}),
        orvanta::test::AutoFill("/support/form",
                                {{"missing", {}},
                                 {"f",
                                  {FillById("t", kElementText, kDataSerial),
                                   FillByName("n", kElementHidden, kDataImmediate),
                                   FillById("s", kElementSelect, kDataImmediate, "2")}}})};
    orvanta::test::MemoryDocument document(
        "<form id=\"f\"><input id=\"t\"><input name=\"n\">"
        "<select id=\"s\"><option>1</option><option>2</option></select></form>",
        "http://host/support/form.html#top");
    DoFillForm(&document, &m.context, "http://host/support/form.html#top");
    // The log is compared whole, so any added, dropped or reordered message in DoFillForm breaks
    // this test.
    EXPECT_EQ(log.Messages(),
              (std::vector<std::string>{
                  "DoFillForm entered.", "auto-fill tk:address = /other", "Address not match.",
                  "auto-fill tk:address = /support/form", "fill-form tk:id = missing",
                  "id not found.", "fill-form tk:id = f", "Searching INPUT elements.", "INPUT id=t",
                  "Matched", "INPUT name=n", "Matched", "GetFillValue failed", "SELECT id=s",
                  "Matched", "Searching select for value 2", "Found at index = 1"}));
}

// Out-of-range parts come out as '-': year 32, day 99, and every part of the largest identifier. A
// nonzero revision letter is appended as a fourth character.
TEST(FormFillTest, EstimatesTheLotFromTheIdentifier) {
    const struct {
        char revision;
        std::uint64_t identifier;
        const char* lot;
    } cases[] = {
        {'A', MadeOn(14, 7, 23), "E7PA"},
        {0, MadeOn(14, 7, 23), "E7P"},
        {'B', MadeOn(32, 1, 1), "-11B"},
        // Each end of the code table's runs, around the letters left out.
        {0, MadeOn(9, 10, 17), "9AH"},
        {0, MadeOn(18, 22, 23), "JNP"},
        {0, MadeOn(24, 26, 27), "RTV"},
        {0, MadeOn(31, 0, 99), "Z0-"},
        {0, 0, "000"},
        {'Z', std::numeric_limits<std::uint64_t>::max(), "---Z"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EstimateBatteryLot(c.revision, c.identifier), c.lot) << c.identifier;
}

// A lot beginning with '!', alone or as "!9x", is replaced by the estimate from the identifier;
// any other lot, empty included, is given as it is. Only kDataImmediate returns the immediate
// value. Unknown types 0 and 9 give nothing even when one is supplied.
TEST(FormFillTest, GivesTheValueOfEachDataType) {
    const struct {
        std::uint32_t dataType;
        char revision;
        std::string lot;
        std::optional<std::string> immediate;
        std::optional<std::string> value;
    } cases[] = {
        {kDataImmediate, 'A', "!", "typed", "typed"},
        {kDataImmediate, 'A', "!", std::nullopt, std::nullopt},
        {kDataBatteryName, 'A', "!", "typed", "PACK-A"},
        {kDataBatteryLot, 'A', "!", std::nullopt, "!"},
        {kDataEstimatedBatteryLot, 'A', "!", std::nullopt, "E7PA"},
        {kDataEstimatedBatteryLot, 0, "!", std::nullopt, "E7P"},
        {kDataEstimatedBatteryLot, 0, "!9x", std::nullopt, "E7P"},
        {kDataEstimatedBatteryLot, 'A', "3C1", std::nullopt, "3C1"},
        {kDataEstimatedBatteryLot, 'A', "", std::nullopt, ""},
        {kDataMachine, 'A', "!", std::nullopt, "AB-12XYZ"},
        {kDataMachineHead, 'A', "!", std::nullopt, "AB-12"},
        {kDataMachineTail, 'A', "!", std::nullopt, "XYZ"},
        {kDataSerial, 'A', "!", "typed", "SN0042"},
        {0, 'A', "!", "typed", std::nullopt},
        {9, 'A', "!", "typed", std::nullopt},
    };
    for (const auto& c : cases) {
        Machine m;
        // Each case sets only the revision and pack A's lot on a fresh Machine, so no case sees
        // another's changes.
        m.item.wEstimatedBatteryLotRevision = c.revision;
        m.context.pcInfo.Battery[0].batteryLot = c.lot;
        EXPECT_EQ(GetFillValue(&m.context, c.dataType, c.immediate), c.value)
            << "type " << c.dataType << " lot " << c.lot;
    }
}

TEST(FormFillTest, ReplacesTheFirstOccurrenceOfEachPlaceholder) {
    // Copied into slot 1 to show that the cached values of an absent pack B are still given, with
    // the id zero-padded to 11 digits as 00000012345.
    const BATTERY_INFO cachedPackB{12345, 30000, "PACK-B", "3C1", false};
    // With pack B absent and never cached, its fields give '-', and an id of 0 gives '-' too.
    // Without a revision letter the estimated-lot placeholder gives the raw lot "!", whereas
    // GetFillValue still estimates E7P.
    const struct {
        const char* name;
        std::function<void(Machine&)> setup;
        std::string text;
        std::string expected;
    } cases[] = {
        {"every placeholder, pack B absent and never cached", nullptr,
         "c=|case-id|&i=|item-id|&m=|machine|&s=|serial|&ae=|a-battery-exist|&be=|b-battery-exist|"
         "&an=|a-battery-name|&bn=|b-battery-name|&ai=|a-battery-id|&bi=|b-battery-id|"
         "&ac=|a-battery-capacity|&bc=|b-battery-capacity|&al=|a-battery-lot|&bl=|b-battery-lot|"
         "&ael=|a-estimated-battery-lot|&bel=|b-estimated-battery-lot|&cs=|close-state|&x=|other|",
         "c=501&i=7&m=AB-12XYZ&s=SN0042&ae=1&be=2&an=PACK-A&bn=-&ai=14072312345&bi=-&ac=45000&bc=-"
         "&al=!&bl=-&ael=E7PA&bel=-&cs=1&x=|other|"},
        {"pack B absent but cached", [&](Machine& m) { m.context.pcInfo.Battery[1] = cachedPackB; },
         "|b-battery-exist|,|b-battery-name|,|b-battery-lot|,|b-battery-id|,|b-battery-capacity|,"
         "|b-estimated-battery-lot|",
         "2,PACK-B,3C1,00000012345,30000,3C1"},
        {"an unreadable lot without a revision letter",
         [](Machine& m) { m.item.wEstimatedBatteryLotRevision = 0; }, "|a-estimated-battery-lot|",
         "!"},
        {"an identifier of 0", [](Machine& m) { m.context.pcInfo.Battery[0].batteryId = 0; },
         "|a-battery-id|", "-"},
        {"only the first occurrence", nullptr, "|serial|/|serial|", "SN0042/|serial|"},
        {"values go in as they are, and later searches start from the beginning",
         [](Machine& m) { m.context.pcInfo.szSerialNo = "a b&|a-battery-name|"; },
         "s=|serial|&n=|a-battery-name|", "s=a b&PACK-A&n=|a-battery-name|"},
    };
    // Each kind of placeholder is searched from the text's beginning. A serial value that holds a
    // later placeholder therefore has it filled, while the original occurrence stays, and unknown
    // names such as |other| are left alone.
    for (const auto& c : cases) {
        Machine m;
        if (c.setup)
            c.setup(m);
        std::string text = c.text;
        ReplacePlaceholders(&m.context, text);
        EXPECT_EQ(text, c.expected) << c.name;
    }
}

// The head runs to the end of the first digit run and the tail is the rest; with no digit, or
// nothing after the digits, both are empty. Each part keeps at most 19 characters: 20 H and a
// digit give 19 H, and 25 T give 19 T.
TEST(FormFillTest, SplitsTheModelAfterItsFirstDigits) {
    const struct {
        std::string model;
        std::string head;
        std::string tail;
    } cases[] = {
        {"AB-12XYZ", "AB-12", "XYZ"},
        {"ABC", "", ""},
        {"AB-12", "", ""},
        {"", "", ""},
        {"12AB3", "12", "AB3"},
        {std::string(20, 'H') + "1-T", std::string(19, 'H'), "-T"},
        {"A1" + std::string(25, 'T'), "A1", std::string(19, 'T')},
        // The cut counts characters, not bytes.
        {"A1\u00e9" + std::string(20, 'T'), "A1", "\u00e9" + std::string(18, 'T')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MachineHead(c.model), c.head) << c.model;
        EXPECT_EQ(MachineTail(c.model), c.tail) << c.model;
    }
}

}  // namespace
}  // namespace tavrin
